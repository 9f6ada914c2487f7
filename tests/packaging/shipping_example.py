#!/usr/bin/python3
"""Follows docs/shipping.md as a vendor does, with the guide's own commands,
in a copy of this source tree: the parts in one folder (guide_parts.py),
docs/product.cmake pointing at them, then

  cmake --preset product --fresh -C SHIP/product.cmake
  cmake --build --preset product --target package msi manifests

The example's timestamp server is replaced by an RFC 3161 authority of
this test's own on the loopback address, which it starts and always stops.

Checks: the ZIP holds the signed launcher under the example's name and the
runtime linked from the Windows JDK, its maker-signed javaw.exe branded and
signed with the vendor's key; the installer is signed with that key, and
each of the three signatures carries a timestamp that verifies; the installer
installs per machine, registers the example's document types and carries its Add/Remove Programs
links; the package manager's manifests (target manifests) describe the installer and the ZIP with
the installer's own product code, upgrade code and scope, the packages' SHA-256 and the example's
addresses.

Then the next release as the guide describes it: only productVersion
edited, and a build alone is refused, since the folder still holds the old
values; the guide's two commands again give packages of the new version,
whose manifests' addresses (patterns in the file) name the new version and
the built files' own names. Then the product renamed: the build folder's
launcher output holds the new name only. Last, the ARM64 product from the
same file in a build folder of its own (the Windows AArch64 JDK given on
the command line): its packages are named -windows-arm64, its manifests say
arm64, its runtime is for ARM64, and its installer has a product code of
its own and the x64 one's upgrade code, so that Windows Installer sees two
products of which installing one replaces the other.

Usage: shipping_example.py --source DIR --work DIR --javaw FILE
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import struct
import sys
import urllib.parse
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "sbom"))
sys.path.insert(0, str(HERE.parent / "signing"))
import bill_check  # noqa: E402
import guide_parts  # noqa: E402
import signing_support  # noqa: E402


def run(command, what, cwd, expect_success=True):
    result = subprocess.run([str(part) for part in command], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH=""))
    if expect_success and result.returncode != 0:
        sys.exit("%s failed:\n%s" % (what, result.stdout[-6000:]))
    return result


def signature_failure(path: Path, what: str, ca: Path, timestamp_ca: Path):
    """Why `path`'s signature does not verify against the vendor's CA with a
    timestamp from the authority `timestamp_ca` verifies, or None."""
    report = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", timestamp_ca, "-in", path],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if report.returncode != 0:
        return "%s is not signed with the vendor's key:\n%s" % (what, report.stdout[-2000:])
    if "Timestamp Server Signature verification: ok" not in report.stdout:
        return "%s carries no timestamp that verifies:\n%s" % (what, report.stdout[-2000:])
    return None


def manifest_failures(text: str, build: Path, installer: Path, package: Path, properties: str,
                      architecture: str) -> list:
    """What the manifests in build/manifests say that differs from the
    packages and the example (read back with PyYAML; the fields' format is
    checked in tests/deployment)."""
    import yaml

    identifier = guide_parts.example_value(text, "TOBRILUNEX_MANIFEST_ID")
    folder = build / "manifests"
    names = sorted(path.name for path in folder.iterdir()) if folder.is_dir() else []
    expected = sorted([identifier + ".yaml", identifier + ".locale.en-US.yaml", identifier + ".installer.yaml"])
    if names != expected:
        return ["the manifests target wrote %s, not %s" % (names, expected)]
    own = dict(line.rstrip("\r").split("\t", 1) for line in properties.splitlines()[3:] if "\t" in line)
    manifest = yaml.safe_load((folder / (identifier + ".installer.yaml")).read_text(encoding="utf-8"))
    locale = yaml.safe_load((folder / (identifier + ".locale.en-US.yaml")).read_text(encoding="utf-8"))
    failures = []

    def expect(what, found, wanted):
        if found != wanted:
            failures.append("the manifests' %s is %r, the package's %r" % (what, found, wanted))

    expect("identifier", manifest.get("PackageIdentifier"), identifier)
    expect("version", manifest.get("PackageVersion"), own["ProductVersion"])
    installers = {entry["InstallerType"]: entry for entry in manifest.get("Installers", [])}
    expect("installer types", sorted(installers), ["msi", "zip"])
    msi, archive = installers.get("msi", {}), installers.get("zip", {})
    expect("installer's product code", msi.get("ProductCode"), own["ProductCode"])
    entry = (msi.get("AppsAndFeaturesEntries") or [{}])[0]
    expect("installer's upgrade code", entry.get("UpgradeCode"), own["UpgradeCode"])
    expect("installer's scope", msi.get("Scope"), "machine" if own.get("ALLUSERS") == "1" else "user")
    for what, entry, path, setting in (("installer", msi, installer, "TOBRILUNEX_MANIFEST_MSI_URL"),
                                       ("ZIP", archive, package, "TOBRILUNEX_MANIFEST_ZIP_URL")):
        expect(what + "'s SHA-256", entry.get("InstallerSha256"), hashlib.sha256(path.read_bytes()).hexdigest().upper())
        # The file's pattern, made with this package's version and its own file name.
        address = guide_parts.example_value(text, setting).replace("{version}", own["ProductVersion"])
        address = address.replace("{file}", urllib.parse.quote(path.name, safe=""))
        expect(what + "'s address", entry.get("InstallerUrl"), address)
        expect(what + "'s architecture", entry.get("Architecture"), architecture)
    expect("publisher", locale.get("Publisher"), guide_parts.example_value(text, "makerName"))
    expect("name", locale.get("PackageName"), guide_parts.example_value(text, "appName"))
    expect("licence", locale.get("License"), guide_parts.example_value(text, "TOBRILUNEX_MANIFEST_LICENSE"))
    expect("publisher's page", locale.get("PublisherUrl"), guide_parts.example_value(text, "TOBRILUNEX_MSI_ABOUT_URL"))
    return failures


def copy_source(source: Path, copy: Path):
    """The files of the checkout (tracked, and new ones not ignored): what a
    vendor's clone holds, without this build's own folders."""
    listing = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listing.returncode != 0:  # not a checkout: the tree without its build folders
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns(".git", "build", "node_modules", "out"))
        return
    listed = listing.stdout.decode("utf-8").split("\0")
    for name in filter(None, listed):
        if (source / name).is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, copy / name)


def guide_commands(tree: Path, settings: Path):
    run(["cmake", "--preset", "product", "--fresh", "-C", settings], "the guide's configure command", tree)
    run(["cmake", "--build", "--preset", "product", "--target", "package", "msi", "manifests", "--parallel",
         str(os.cpu_count() or 2)], "the guide's build command", tree)


def arm64_commands(tree: Path, settings: Path, jdk: Path) -> Path:
    """The guide's commands for the ARM64 product, in a build folder of its own."""
    build = tree / "build" / "product-arm64"
    run(["cmake", "--preset", "product", "-B", build, "--fresh", "-C", settings, "-DTOBRILUNEX_RUNTIME_JDK=%s" % jdk],
        "the guide's configure command for ARM64", tree)
    run(["cmake", "--build", build, "--target", "package", "msi", "manifests", "--parallel",
         str(os.cpu_count() or 2)], "the guide's build command for ARM64", tree)
    return build


def pe_machine(data: bytes) -> int:
    return struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0]


def check_product(build: Path, text: str, ship: Path, failures: list, architecture="x64"):
    app_name = guide_parts.example_value(text, "appName")
    version = guide_parts.example_value(text, "productVersion")
    stem = "%s-%s-windows-%s" % (app_name, version, architecture)
    package, installer = build / (stem + ".zip"), build / (stem + ".msi")
    ca = ship / guide_parts.under_ship(text, "TOBRILUNEX_SIGN_CA_FILE")
    timestamp_ca = Path(guide_parts.example_value(text, "TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE"))
    if not package.exists() or not installer.exists():
        sys.exit("the build made no %s.zip and .msi: %s" % (stem, sorted(p.name for p in build.iterdir())))
    with zipfile.ZipFile(package) as archive:
        top = "%s-%s/" % (app_name, version)
        names = archive.namelist()
        for name in (app_name + ".exe", "runtime/bin/javaw.exe"):
            extracted = build / ("extracted-" + Path(name).name)
            extracted.write_bytes(archive.read(top + name))
            failures += filter(None, [signature_failure(extracted, name + " in the ZIP", ca, timestamp_ca)])
        machine = pe_machine(archive.read(top + "runtime/bin/javaw.exe"))
        if machine != {"x64": 0x8664, "arm64": 0xAA64}[architecture]:
            failures.append("the %s product's javaw.exe is for the machine %#x" % (architecture, machine))
        release = archive.read(top + "runtime/release").decode("utf-8")
        if "java.desktop" not in release:
            failures.append("the runtime linked from the JDK lacks java.desktop:\n" + release)
        if top + "app/" + guide_parts.example_value(text, "jarName") not in names:
            failures.append("the ZIP holds no app/%s" % guide_parts.example_value(text, "jarName"))
    failures += filter(None, [signature_failure(installer, "the installer", ca, timestamp_ca)])
    properties = run(["msiinfo", "export", installer, "Property"], "reading the installer's properties", build).stdout
    if not re.search(r"^ALLUSERS\t1\r?$", properties, re.M):
        failures.append("the installer does not install per machine (no ALLUSERS=1)")
    if not re.search(r"^ProductVersion\t%s\r?$" % re.escape(version), properties, re.M):
        failures.append("the installer's ProductVersion is not %s" % version)
    registry = run(["msiinfo", "export", installer, "Registry"], "reading the installer's registry table", build).stdout
    for extension in re.findall(r"\.(\w+)=", guide_parts.example_value(text, "TOBRILUNEX_MSI_FILE_TYPES")):
        if extension not in registry:
            failures.append("the installer registers no .%s documents" % extension)
    for setting, name in (("TOBRILUNEX_MSI_ABOUT_URL", "ARPURLINFOABOUT"), ("TOBRILUNEX_MSI_HELP_URL", "ARPHELPLINK"),
                          ("TOBRILUNEX_MSI_CONTACT", "ARPCONTACT")):
        if not re.search(r"^%s\t%s\r?$" % (name, re.escape(guide_parts.example_value(text, setting))), properties,
                         re.M):
            failures.append("the installer's %s is not the example's %s" % (name, setting))
    failures += manifest_failures(text, build, installer, package, properties, architecture)
    # Each package's bill of materials: valid, and hashing the files exactly
    # as the package holds them (signed).
    exe_name, jar_name = app_name + ".exe", guide_parts.example_value(text, "jarName")
    failures += bill_check.problems(package, bill_check.zip_files(package, top.rstrip("/"), exe_name, jar_name))
    failures += bill_check.problems(installer, bill_check.installer_files(installer, exe_name, jar_name))
    launchers = sorted(p.name for p in (build / "launcher").glob("*.exe"))
    if launchers != [app_name + ".exe"]:
        failures.append("the build folder's launcher output holds %s, not %s.exe alone" % (launchers, app_name))
    return stem, dict(line.rstrip("\r").split("\t", 1) for line in properties.splitlines()[3:] if "\t" in line)


def follow_the_guide(tree: Path, settings: Path, ship: Path):
    build = tree / "build" / "product"

    failures = []
    guide_commands(tree, settings)
    first, _ = check_product(build, settings.read_text(encoding="utf-8"), ship, failures)

    # The next release: productVersion alone changed, as the guide says.
    text = settings.read_text(encoding="utf-8")
    text = text.replace('set(productVersion "4.2.0"', 'set(productVersion "4.3.0"', 1)
    if "4.3.0" not in text:
        sys.exit("docs/product.cmake no longer sets productVersion \"4.2.0\"")
    settings.write_text(text, encoding="utf-8")
    alone = run(["cmake", "--build", "--preset", "product", "--target", "package"], "a build alone", tree,
                expect_success=False)
    said = " ".join(alone.stdout.split())
    if alone.returncode == 0 or "has changed since this build folder was configured" not in said:
        failures.append("a build after the product file changed went on with the old values:\n" + alone.stdout[-3000:])
    elif "--fresh -C \"%s\"" % settings not in said:
        failures.append("the refused build does not name the product file in its command:\n" + alone.stdout[-3000:])
    guide_commands(tree, settings)
    second, x64_properties = check_product(build, text, ship, failures)
    if second == first:
        failures.append("the edited file built %s again" % first)

    # The product renamed.
    text = text.replace('set(appName "Acme Studio"', 'set(appName "Acme Draw"', 1)
    if "Acme Draw" not in text:
        sys.exit("docs/product.cmake no longer sets appName \"Acme Studio\"")
    renamed_settings = settings.with_name("renamed.cmake")
    renamed_settings.write_text(text, encoding="utf-8")
    guide_commands(tree, renamed_settings)
    renamed, _ = check_product(build, text, ship, failures)

    # The ARM64 product from the same file (before the rename), beside the x64 one.
    jdk = guide_parts.make_arm64_jdk(tree, ship)
    arm64_build = arm64_commands(tree, settings, jdk)
    arm64, arm64_properties = check_product(arm64_build, settings.read_text(encoding="utf-8"), ship, failures,
                                            architecture="arm64")
    if arm64 != second.replace("-windows-x64", "-windows-arm64"):
        failures.append("the ARM64 product's packages are %s, the x64 one's %s" % (arm64, second))
    if arm64_properties.get("ProductCode") == x64_properties.get("ProductCode"):
        failures.append("the ARM64 installer has the x64 one's product code %s: one product to Windows Installer "
                        "with two sets of files" % x64_properties.get("ProductCode"))
    if arm64_properties.get("UpgradeCode") != x64_properties.get("UpgradeCode"):
        failures.append("the ARM64 installer's upgrade code %s is not the x64 one's %s, so neither replaces the other"
                        % (arm64_properties.get("UpgradeCode"), x64_properties.get("UpgradeCode")))

    if failures:
        sys.exit("\n".join(failures))
    print("docs/shipping.md's commands build %s, then %s, %s when renamed and %s for ARM64"
          % (first, second, renamed, arm64))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--work", "--javaw"):
        parser.add_argument(name, required=True, type=Path)
    options = parser.parse_args()
    work = options.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    tree = work / "launcher"
    copy_source(options.source.resolve(), tree)
    ship = work / "ship folder"
    authority = signing_support.make_material(work / "timestamp authority")
    with signing_support.TimestampServer(authority) as server:
        follow_the_guide(tree, guide_parts.make_parts(tree, ship, options.javaw.resolve(), server.url, authority.ca),
                         ship)


if __name__ == "__main__":
    main()
