"""Builds the signed launcher and installer as a user would, in build
folders of its own: configured with signing settings and the product's
parts, built with the `msi` target, checked with the `verify` target.

- Two signed builds in fresh folders are byte for byte the same, and their
  signing time is the last commit's (SOURCE_DATE_EPOCH unset).
- Without its signature the signed executable is the unsigned one this
  build makes; the unsigned one is kept beside it.
- The signed executable passes the image checks, and the ZIP holds it.
- The runtime's javaw.exe, signed by its maker (another CA), is packed
  branded and signed with the product's key: it verifies against the
  product's CA, and the ZIP and the installer hold the same file.
- The installer is signed (verified against the CA), holds the signed
  executable, and two signed builds give the same installer and the same
  ZIP.
- Two package builds at once in one build folder both succeed, and the
  ZIP is there throughout.
- Bad settings fail the build, naming the setting, with no executable
  left; SOURCE_DATE_EPOCH then sets the signing time of a rebuild.
- Configuring a signed build without a timestamp server warns that its
  signatures end with the certificate, naming TOBRILUNEX_SIGN_TIMESTAMP_URL.
- With a timestamp server (a local RFC 3161 authority), the launcher,
  javaw.exe and the installer each carry a timestamp that verifies.
- With TOBRILUNEX_SIGN_COMMAND (sign_service_stub.py standing in for a
  signing service's tool, its API key given as <env:NAME>), a service that
  fails, one that leaves the files unsigned and one that signs with a
  certificate no CA vouches for each fail the build with no executable,
  ZIP or installer left; the service that signs gives a launcher, a
  javaw.exe and an installer that verify against the CA. The API key is
  in no build's output and in no file of the build folder.

Leaves result.json in --work for the tests under Wine: the signed and the
unsigned executable, the CA file, the ZIP and the maker's javaw.exe.

Usage: signed_build.py --source DIR --work DIR --unsigned-exe FILE --javaw FILE
    --product product.json --toolchain FILE --image-test FILE
    [--cache NAME=VALUE ...]
The product's settings come from the build's product.json, so that the
signed builds make what the build under test was set to.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import signing_support as support

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)
    return condition


def configure(options, folder, settings, environment=None):
    command = ["cmake", "-S", options.source, "-B", folder, "--toolchain", options.toolchain,
               *("-D" + s for s in options.cache), *("-D%s=%s" % item for item in settings.items())]
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, **(environment or {})))


def build(folder, *targets):
    return subprocess.run(["cmake", "--build", folder, "--target", *(targets or ["launcher"]), "--parallel",
                           str(os.cpu_count() or 2)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


# The configure warning of a signed build without a timestamp server.
NO_TIMESTAMP = "Signing without a timestamp: TOBRILUNEX_SIGN_TIMESTAMP_URL is empty"


def warns_of_no_timestamp(run):
    return NO_TIMESTAMP in " ".join(run.stdout.split())


def must(run, what):
    if run.returncode != 0:
        sys.exit("%s failed:\n%s" % (what, run.stdout))
    return run


def signing_time(exe):
    report = subprocess.run(["osslsigncode", "verify", "-in", exe], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True).stdout
    match = re.search(r"Signing time: (.*GMT)", report)
    if not match:
        return None
    return int(datetime.datetime.strptime(match.group(1), "%b %d %H:%M:%S %Y GMT")
               .replace(tzinfo=datetime.timezone.utc).timestamp())


def commit_time(source):
    run = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    return int(run.stdout) if run.returncode == 0 and run.stdout.strip().isdigit() else 315532800


def check_signing_service(options, work, material, parts):
    secret = "sk-live-Qx7-%s" % os.getpid()
    account = work / "service account"
    shutil.copytree(material.folder, account)
    support_dir = Path(__file__).resolve().parent
    sys.path.insert(0, str(support_dir))
    import sign_service_stub

    sign_service_stub.write_api_key(account, secret)
    folder = work / "service"
    environment = {"SOURCE_DATE_EPOCH": "", "SIGNING_SERVICE_KEY": secret}

    def settings(mode):
        command = [sys.executable, str(support_dir / "sign_service_stub.py"), "--account", str(account),
                   "--api-key", "<env:SIGNING_SERVICE_KEY>", "--mode", mode, "<file>"]
        return {"TOBRILUNEX_SIGN_COMMAND": ";".join(command), "TOBRILUNEX_SIGN_CA_FILE": material.ca,
                "TOBRILUNEX_PACKAGE_JAR": parts / "builder.jar", "TOBRILUNEX_PACKAGE_RUNTIME": parts / "runtime"}

    def build_everything():
        return subprocess.run(["cmake", "--build", folder, "--target", "package", "msi", "--parallel",
                               str(os.cpu_count() or 2)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env=dict(os.environ, **environment))

    outputs = []
    for mode, message in (("fail", "TOBRILUNEX_SIGN_COMMAND failed"),
                          ("unsigned", "left the file unchanged, unsigned"),
                          ("untrusted", "does not check out against the CA certificates")):
        configured = must(configure(options, folder, settings(mode), environment),
                          "configuring with a service that is %s" % mode)
        check(not warns_of_no_timestamp(configured), "a build signed by a service's tool is warned of no timestamp")
        run = build_everything()
        outputs.append(run.stdout)
        check(run.returncode != 0, "the build with a service that is %s succeeded" % mode)
        check(message in " ".join(run.stdout.split()), "the build with a service that is %s does not say %r:\n%s"
              % (mode, message, run.stdout[-3000:]))
        left = [path.name for path in folder.glob("*") if path.suffix in (".zip", ".msi")]
        left += [str(path) for path in (folder / "launcher" / "link" / "launcher.exe",) if path.exists()]
        check(not left, "a refused signing (%s) left packages or the launcher: %s" % (mode, left))

    must(configure(options, folder, settings("sign"), environment), "configuring with the signing service")
    run = build_everything()
    outputs.append(run.stdout)
    if check(run.returncode == 0, "the build signed by the service failed:\n" + run.stdout[-3000:]):
        signed = {"launcher": folder / "launcher" / "link" / "launcher.exe"}
        files = work / "service files"
        files.mkdir()
        with zipfile.ZipFile(next(folder.glob("*.zip"))) as archive:
            name = next(name for name in archive.namelist() if name.endswith("/runtime/bin/javaw.exe"))
            signed["javaw.exe"] = files / "javaw.exe"
            signed["javaw.exe"].write_bytes(archive.read(name))
        signed["installer"] = next(folder.glob("*.msi"))
        for kind, path in signed.items():
            verify = subprocess.run(["osslsigncode", "verify", "-CAfile", material.ca, "-in", path],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            check(verify.returncode == 0 and "Tobrilunex Test signer" in verify.stdout,
                  "the %s signed by the service does not verify against the CA:\n%s" % (kind, verify.stdout))
    check(all(secret not in output for output in outputs), "a build's output shows the service's API key")
    holding = [str(path) for path in folder.rglob("*") if path.is_file() and secret.encode() in path.read_bytes()]
    check(not holding, "files of the build folder hold the service's API key: %s" % holding)


def check_timestamped_build(options, work, material, settings):
    """A signed build with a timestamp server (a local RFC 3161 authority):
    the launcher, javaw.exe and the installer each carry a timestamp that
    osslsigncode verifies against the authority's CA, and the build's
    `verify` target passes. (A timestamped signature differs from build to
    build: the authority's token has its own time and serial number.)"""
    folder = work / "stamped"
    with support.TimestampServer(material) as authority:
        stamped = dict(settings, TOBRILUNEX_SIGN_TIMESTAMP_URL=authority.url,
                       TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE=material.ca)
        configured = must(configure(options, folder, stamped, {"SOURCE_DATE_EPOCH": ""}),
                          "configuring a build with a timestamp server")
        check(not warns_of_no_timestamp(configured), "a build with a timestamp server is warned of none:\n"
              + configured.stdout)
        run = build(folder, "package", "msi")
        if not check(run.returncode == 0, "the timestamped build failed:\n" + run.stdout[-3000:]):
            return
        check(authority.requests >= 3, "the authority stamped %d signatures, not the launcher's, javaw.exe's and "
              "the installer's" % authority.requests)
        run = build(folder, "verify")
        check(run.returncode == 0, "the verify target fails on the timestamped launcher:\n" + run.stdout)
    files = {"launcher": folder / "launcher" / "link" / "launcher.exe", "installer": next(folder.glob("*.msi"), None)}
    zips = list(folder.glob("*.zip"))
    if check(len(zips) == 1 and files["installer"], "the timestamped build made no ZIP or no installer"):
        with zipfile.ZipFile(zips[0]) as archive:
            name = next(name for name in archive.namelist() if name.endswith("/runtime/bin/javaw.exe"))
            files["javaw.exe"] = work / "stamped javaw.exe"
            files["javaw.exe"].write_bytes(archive.read(name))
    for kind, path in files.items():
        if path is None:
            continue
        report = subprocess.run(["osslsigncode", "verify", "-CAfile", material.ca, "-TSA-CAfile", material.ca,
                                 "-in", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(report.returncode == 0 and "Timestamp Server Signature verification: ok" in report.stdout,
              "the %s carries no timestamp that verifies:\n%s" % (kind, report.stdout))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--work", "--unsigned-exe", "--javaw", "--product", "--toolchain", "--image-test"):
        parser.add_argument(name, required=True)
    parser.add_argument("--cache", action="append", default=[])
    options = parser.parse_args()
    product = json.loads(Path(options.product).read_text(encoding="utf-8"))
    options.cache += ["%s=%s" % (name, product[name]) for name in (
        "appName", "jarName", "makerName", "legalNotice", "fileDescription", "productVersion", "fileVersionTweak",
        "iconSource")]

    work = Path(options.work)
    shutil.rmtree(work, ignore_errors=True)
    material = support.make_material(work / "keys")
    # The product's parts: a runtime whose javaw.exe its maker signed, with a
    # key of the maker's own.
    maker = support.make_material(work / "maker keys")
    parts = work / "parts"
    (parts / "runtime" / "bin").mkdir(parents=True)
    makers_javaw = parts / "runtime" / "bin" / "javaw.exe"
    support.sign_as(maker, options.javaw, makers_javaw)
    (parts / "runtime" / "release").write_text('IMPLEMENTOR="Stand-in"\nJAVA_VERSION="21.0.5"\nMODULES="java.base"\n')
    # A jar the configuration accepts: a ZIP that names its Main-Class.
    with zipfile.ZipFile(parts / "builder.jar", "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n")
    settings = {"TOBRILUNEX_SIGN_CERT": material.chain, "TOBRILUNEX_SIGN_KEY": material.encrypted_key,
                "TOBRILUNEX_SIGN_PASSWORD_FILE": material.key_passphrase, "TOBRILUNEX_SIGN_CA_FILE": material.ca,
                "TOBRILUNEX_PACKAGE_JAR": parts / "builder.jar", "TOBRILUNEX_PACKAGE_RUNTIME": parts / "runtime"}
    # The signing time must come from the commit, not from the calling shell.
    plain = {"SOURCE_DATE_EPOCH": ""}

    folders = [work / "a", work / "b"]
    for folder in folders:
        configured = must(configure(options, folder, settings, plain), "configuring a signed build in %s" % folder)
        check(warns_of_no_timestamp(configured) and "docs/signing.md" in configured.stdout,
              "configuring a signed build without a timestamp server does not warn of it:\n" + configured.stdout)
        # One command: the launcher, signed, and the installer around it.
        run = must(build(folder, "msi"), "the signed installer's build in %s" % folder)
        check("Signed " in run.stdout, "the build did not say it signed the launcher")
        check(material.key_passphrase.read_text().strip() not in run.stdout, "the build log shows the key's passphrase")
    # The linker's file, signed in place, and its copy under the product's name.
    signed = [folder / "launcher" / "link" / "launcher.exe" for folder in folders]
    named = [folder / "launcher" / product["exeName"] for folder in folders]
    unsigned = folders[0] / "launcher" / "unsigned" / "launcher.exe"
    for link, copy in zip(signed, named):
        check(copy.exists() and copy.read_bytes() == link.read_bytes(),
              "%s is not the signed %s" % (copy, link))

    run = build(folders[0], "verify")
    check(run.returncode == 0 and "verified against" in run.stdout, "the verify target fails:\n" + run.stdout)
    check(signed[0].read_bytes() == signed[1].read_bytes(), "two signed builds of the same commit differ")
    check(signing_time(signed[0]) == commit_time(options.source),
          "the signing time %s is not the last commit's %s" % (signing_time(signed[0]), commit_time(options.source)))
    check(unsigned.read_bytes() == Path(options.unsigned_exe).read_bytes(),
          "the unsigned executable of a signed build is not the one an unsigned build makes")
    stripped = work / "stripped.exe"
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed[0], "-out", stripped], check=True,
                   stdout=subprocess.DEVNULL)
    check(stripped.read_bytes() == unsigned.read_bytes(), "without its signature the signed executable differs")

    images = subprocess.run([sys.executable, options.image_test, "--product", str(folders[0] / "product.json"),
                             "--build-folder", options.source, "--build-folder", str(folders[0])],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(images.returncode == 0, "the signed executable fails the image checks:\n" + images.stdout)

    # The ZIP packs what the build made: the signed executable, and the
    # maker's javaw.exe branded and signed with the product's key.
    zip_name = product["packageFileName"] + ".zip"
    packs = [build(folder, "package") for folder in folders]
    zips = [folder / zip_name for folder in folders]
    branded = work / "branded-javaw.exe"
    if check(all(run.returncode == 0 for run in packs) and all(path.exists() for path in zips),
             "the package target made no ZIP:\n" + packs[0].stdout + packs[1].stdout):
        with zipfile.ZipFile(zips[0]) as archive:
            exes = [name for name in archive.namelist() if name.endswith("/" + product["exeName"])]
            check(len(exes) == 1 and archive.read(exes[0]) == signed[0].read_bytes(),
                  "the ZIP does not hold the signed executable")
            branded.write_bytes(archive.read(product["packageFolder"] + "/runtime/bin/javaw.exe"))
        check(zips[0].read_bytes() == zips[1].read_bytes(), "two signed builds give different ZIPs")
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", material.ca, "-in", branded],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(verify.returncode == 0, "the packed javaw.exe does not verify against the product's CA:\n"
              + verify.stdout)
        maker_verify = subprocess.run(["osslsigncode", "verify", "-CAfile", maker.ca, "-in", branded],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(maker_verify.returncode != 0, "the packed javaw.exe still verifies against its maker's CA")
        check(makers_javaw.read_bytes() != branded.read_bytes(), "javaw.exe was packed unchanged")

    # Two signed builds of the package at once in one build folder (both
    # sign javaw.exe in its work folder): both end well, taking turns, and
    # the ZIP is there throughout and then the one a single build makes.
    if zips[0].exists():
        before = zips[0].read_bytes()
        command = ["cmake", "--build", folders[0], "--target", "package"]
        builds = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                  for _ in range(2)]
        missing = 0
        while any(process.poll() is None for process in builds):
            missing += not zips[0].exists()
            time.sleep(0.002)
        for process in builds:
            output = process.communicate()[0]
            check(process.returncode == 0, "one of two package builds at once in one folder failed:\n" + output[-3000:])
        check(not missing, "the ZIP was missing %d time(s) while two builds packed at once" % missing)
        check(zips[0].read_bytes() == before, "two package builds at once left another ZIP than one build makes")

    # The installer is signed last, around the signed executable.
    installers = [list(folder.glob("*.msi")) for folder in folders]
    if check(all(len(found) == 1 for found in installers), "the msi target made no single installer: %s" % installers):
        installer = installers[0][0]
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", material.ca, "-in", installer],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(verify.returncode == 0, "the installer's signature does not verify:\n" + verify.stdout)
        files = work / "installed"
        files.mkdir()
        subprocess.run(["msiextract", "-C", files, installer], check=True, stdout=subprocess.DEVNULL)
        held = list(files.rglob(product["exeName"]))
        check(len(held) == 1 and held[0].read_bytes() == signed[0].read_bytes(),
              "the installer's %s is not the signed executable (files of that name in it: %s)"
              % (product["exeName"], [str(path.relative_to(files)) for path in held]))
        programs = list(files.rglob("javaw.exe"))
        check(len(programs) == 1 and branded.exists() and programs[0].read_bytes() == branded.read_bytes(),
              "the installer's javaw.exe is not the ZIP's")
        check(installer.read_bytes() == installers[1][0].read_bytes(),
              "two signed installers of the same commit differ")

    # A wrong passphrase: the build fails naming the setting, and no
    # executable is left where the signed one belongs.
    second = folders[1]
    must(configure(options, second, dict(settings, TOBRILUNEX_SIGN_PASSWORD_FILE=material.wrong_password), plain),
         "configuring with a wrong passphrase")
    run = build(second)
    message = " ".join(run.stdout.split())
    check(run.returncode != 0, "the build with a wrong passphrase succeeded")
    check("TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the passphrase" in message,
          "the failed build does not name TOBRILUNEX_SIGN_PASSWORD_FILE:\n" + run.stdout)
    for path in (signed[1], named[1]):
        check(not path.exists(), "a failed signing left an executable at %s" % path)
    check(not list(signed[1].parent.glob("*.signing")), "a failed signing left its temporary folder")

    # Mended, with SOURCE_DATE_EPOCH: the next build signs again, at that time.
    must(configure(options, second, settings, {"SOURCE_DATE_EPOCH": "1234567890"}), "configuring again")
    must(build(second), "the build after mending the settings")
    check(signing_time(named[1]) == 1234567890, "SOURCE_DATE_EPOCH did not set the signing time")

    check_signing_service(options, work, material, parts)
    check_timestamped_build(options, work, material, settings)

    (work / "result.json").write_text(json.dumps({"signed": str(named[0]), "unsigned": str(unsigned),
                                                  "ca": str(material.ca), "zip": str(zips[0]),
                                                  "makers_javaw": str(makers_javaw)}))
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("signed builds: verified, reproducible, packed; bad settings refused")


if __name__ == "__main__":
    main()
