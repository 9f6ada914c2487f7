"""Builds the test products of the update tests once per test run (the
CTest fixture tobrilunex_update_products): a product with update settings,
versions 1.0.0 and 2.0.0, each configured and built in a build folder of
its own as a vendor builds it (`update_feed`, which builds the signed ZIP
and the signed per-user installer and writes the feed beside them), plus
the per-machine installer of each version from the same build's script.

The feed's and the packages' addresses are http:// on a loopback address
and port chosen here (a random 127.x.y.z, where no other program listens);
the tests serve them from a server of their own there (update_server.py).
The times: version 1 is released two days before the run, version 2 a day
later; the feeds are valid now, and a test that needs a later "now" (an
expired feed) gives it to the updater (TOBRILUNEX_UPDATE_TEST_NOW, which
only moves the clock forward).

Also made here, for the attacks: a second update key (the feed signed by
another key) and a second code-signing key (a package by another
publisher), each with the repository's own scripts.

Writes WORK/products.json (read by update_products.load()).

Usage: build_products.py --source DIR --work DIR --toolchain FILE --javaw FILE
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import time
import zipfile
from pathlib import Path

APP_NAME = "Updatable Product"
MAKER_NAME = "Feed Test Works"
# The archive's name in these products, whatever the build they are tested in
# calls its own.
JAR_NAME = "updatable.jar"
VERSIONS = ("1.0.0", "2.0.0")
# Version 1 released two days before this run, version 2 a day later: the
# updater's test clock only ever moves its "now" forward from the real one,
# so the feeds must be valid now (they are for 30 days).
_BASE = (int(time.time()) // 86400 - 2) * 86400
RELEASED = {"1.0.0": _BASE, "2.0.0": _BASE + 86400}


def run(command, what, **kwargs):
    result = subprocess.run([str(c) for c in command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (what, result.stdout[-6000:]))
    return result.stdout


def loopback_address():
    """A random loopback address and a port free on it."""
    rng = random.SystemRandom()
    for _ in range(50):
        host = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(1, 255))
        with socket.socket() as probe:
            try:
                probe.bind((host, 0))
            except OSError:
                continue
            return host, probe.getsockname()[1]
    raise SystemExit("no free loopback address")


def make_parts(folder: Path, version: str, javaw: Path):
    """The archive and the runtime of a version; they tell the versions apart."""
    runtime = folder / "runtime"
    (runtime / "bin").mkdir(parents=True)
    (runtime / "lib").mkdir()
    shutil.copyfile(javaw, runtime / "bin" / "javaw.exe")
    (runtime / "lib" / "modules").write_text("module image %s" % version)
    (runtime / "lib" / ("only-in-%s.txt" % version)).write_text(version)
    (runtime / "release").write_text('JAVA_VERSION="21.0.5"\n')
    # A jar the configuration accepts (it names its Main-Class), with the
    # version in its comment.
    jar = folder / "builder.jar"
    with zipfile.ZipFile(jar, "w") as archive:
        archive.comment = ("archive %s" % version).encode()
        archive.writestr(zipfile.ZipInfo("META-INF/MANIFEST.MF", (2026, 1, 1, 0, 0, 0)),
                         "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n")
    return jar, runtime


def build_version(options, work: Path, version: str, keys: Path, address):
    host, port = address
    parts = work / ("parts-" + version)
    jar, runtime = make_parts(parts, version, Path(options.javaw))
    build = work / ("build-" + version)
    settings = {
        "CMAKE_BUILD_TYPE": "MinSizeRel",
        "appName": APP_NAME,
        "jarName": JAR_NAME,
        "makerName": MAKER_NAME,
        "productVersion": version,
        "TOBRILUNEX_PACKAGE_JAR": jar,
        "TOBRILUNEX_PACKAGE_RUNTIME": runtime,
        "TOBRILUNEX_SIGN_PKCS12": keys / "signer.p12",
        "TOBRILUNEX_SIGN_PASSWORD_FILE": keys / "signer.pass",
        "TOBRILUNEX_SIGN_CA_FILE": keys / "root.pem",
        # The certificate was made a moment ago: signing at the fixed
        # release time would sign before it is valid.
        "TOBRILUNEX_SIGN_TIME": str(int(time.time())),
        "TOBRILUNEX_MSI_SCOPE": "perUser",
        "TOBRILUNEX_UPDATE_URL": "http://%s:%d/feed" % (host, port),
        "TOBRILUNEX_UPDATE_PACKAGE_URL": "http://%s:%d/{version}/{file}" % (host, port),
        "TOBRILUNEX_UPDATE_KEY": keys / "update.key",
        "TOBRILUNEX_UPDATE_VALID_DAYS": "30",
    }
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(RELEASED[version]))
    run(["cmake", "-S", options.source, "-B", build, "--toolchain", options.toolchain,
         *("-D%s=%s" % item for item in settings.items())], "configuring %s" % version, env=environment)
    run(["cmake", "--build", build, "--target", "update_feed", "--parallel", "4"], "building %s" % version,
        env=environment)
    product = json.loads((build / "product.json").read_text(encoding="utf-8"))
    base = "%s-%s-windows-x64" % (APP_NAME, version)
    # The per-machine installer of the same version, by the build's own script.
    machine = build / "per-machine" / (base + ".msi")
    run(["cmake", "-DsettingsFile=%s" % (build / "packaging" / "installer.settings.cmake"), "-Dscope=perMachine",
         "-DinstallerOutput=%s" % machine, "-DinstallerWork=%s" % (build / "per-machine" / "work"),
         "-P", Path(options.source) / "cmake" / "scripts" / "installer_build.cmake"],
        "building the per-machine installer of %s" % version, env=environment)
    return {
        "build": str(build),
        "zip": str(build / (base + ".zip")),
        "msi-user": str(build / (base + ".msi")),
        "msi-machine": str(machine),
        "feed": str(build / (base + ".feed")),
        "released": RELEASED[version],
        "jar": str(jar),
        "launcher_name": product["exeName"],
        "package_folder": "%s-%s" % (APP_NAME, version),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--javaw", required=True)
    options = parser.parse_args()
    work = Path(options.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    keys, other = work / "keys", work / "other-publisher"
    scripts = Path(options.source) / "scripts"
    run(["bash", scripts / "make_test_key.sh", keys, MAKER_NAME], "making the code-signing key")
    run(["bash", scripts / "make_test_key.sh", other, "Someone Else Ltd"], "making another publisher's key")
    for name in ("update", "other"):
        run(["bash", scripts / "make_update_key.sh", keys, name], "making the update key %s" % name)
    address = loopback_address()
    with concurrent.futures.ThreadPoolExecutor(len(VERSIONS)) as pool:
        futures = {version: pool.submit(build_version, options, work, version, keys, address) for version in VERSIONS}
        versions = {version: future.result() for version, future in futures.items()}
    # The product as the build's own feed names it (the installer's upgrade code).
    feed_lines = Path(versions["1.0.0"]["feed"]).read_text(encoding="utf-8").splitlines()
    product = next(line.split(" ", 1)[1] for line in feed_lines if line.startswith("product "))
    products = {
        "app_name": APP_NAME,
        "jar_name": JAR_NAME,
        "maker_name": MAKER_NAME,
        "host": address[0],
        "port": address[1],
        "product": product,
        "versions": versions,
        "update_key": str(keys / "update.key"),
        "other_update_key": str(keys / "other.key"),
        "signer_p12": str(keys / "signer.p12"),
        "signer_pass": str(keys / "signer.pass"),
        "other_p12": str(other / "signer.p12"),
        "other_pass": str(other / "signer.pass"),
        "feed_writer": str(Path(options.source) / "tools" / "update_feed" / "write_feed.py"),
    }
    (work / "products.json").write_text(json.dumps(products, indent=2), encoding="utf-8")
    print("built the update test products in %s (served at %s:%d)" % (work, *address))
    return 0


if __name__ == "__main__":
    sys.exit(main())
