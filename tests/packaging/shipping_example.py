#!/usr/bin/python3
"""Follows docs/shipping.md as a vendor would: the parts and keys in one
folder, the example initial-cache file docs/product.cmake as it is committed
(only its shipFolder pointed at that folder), one configure and one build of
the package and msi targets. The guide cannot go stale while this passes.

Checks: the ZIP holds the signed launcher under the example's name and the
runtime's maker-signed javaw.exe branded and signed with the vendor's key;
the installer is signed with that key, installs per machine, registers
the example's document types and carries the example's Add/Remove Programs
links; the package manager's manifests (target manifests) describe the
installer and the ZIP with the installer's own product code, upgrade code
and scope, the packages' SHA-256 and the example's addresses.

Usage: shipping_example.py --source DIR --work DIR --toolchain FILE --javaw FILE
       [--cache NAME=VALUE ...]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "signing"))
import signing_support as support  # noqa: E402

ICON = """<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="2" y="2" width="60" height="60" rx="12" fill="#22508f"/>
  <rect x="20" y="20" width="24" height="24" fill="#ffffff"/>
</svg>
"""


def example_value(text: str, name: str) -> str:
    match = re.search(r'^set\(%s "([^"]*)"' % re.escape(name), text, re.M)
    if not match:
        sys.exit("docs/product.cmake does not set %s" % name)
    return match.group(1)


def run(command, what, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
    if result.returncode != 0:
        sys.exit("%s failed:\n%s" % (what, result.stdout[-6000:]))
    return result


def verifies(path: Path, ca: Path) -> bool:
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def manifest_failures(text: str, build: Path, installer: Path, package: Path, properties: str) -> list:
    """What the manifests in build/manifests say that differs from the
    packages and the example (read back with PyYAML; the fields' format is
    checked in tests/deployment)."""
    import yaml

    identifier = example_value(text, "TOBRILUNEX_MANIFEST_ID")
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
        expect(what + "'s address", entry.get("InstallerUrl"), example_value(text, setting))
    expect("publisher", locale.get("Publisher"), example_value(text, "makerName"))
    expect("name", locale.get("PackageName"), example_value(text, "appName"))
    expect("licence", locale.get("License"), example_value(text, "TOBRILUNEX_MANIFEST_LICENSE"))
    expect("publisher's page", locale.get("PublisherUrl"), example_value(text, "TOBRILUNEX_MSI_ABOUT_URL"))
    return failures


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--work", "--toolchain", "--javaw"):
        parser.add_argument(name, required=True)
    parser.add_argument("--cache", action="append", default=[])
    options = parser.parse_args()
    example = Path(options.source) / "docs" / "product.cmake"
    text = example.read_text(encoding="utf-8")
    app_name, version = example_value(text, "appName"), example_value(text, "productVersion")

    work = Path(options.work)
    shutil.rmtree(work, ignore_errors=True)
    ship = work / "ship folder"
    # The parts as the guide lays them out, and the keys: the vendor's, and
    # the runtime maker's, who signed javaw.exe.
    material = support.make_material(work / "made keys")
    maker = support.make_material(work / "maker keys")
    (ship / "keys").mkdir(parents=True)
    shutil.copyfile(material.pkcs12, ship / "keys" / "signer.p12")
    shutil.copyfile(material.pkcs12_password, ship / "keys" / "signer.pass")
    shutil.copyfile(material.ca, ship / "keys" / "root.pem")
    (ship / "icon.svg").write_text(ICON)
    (ship / example_value(text, "jarName")).write_bytes(b"PK\x05\x06" + bytes(18))
    (ship / "runtime" / "bin").mkdir(parents=True)
    (ship / "runtime" / "lib").mkdir()
    (ship / "runtime" / "lib" / "modules").write_bytes(b"module image")
    support.sign_as(maker, options.javaw, ship / "runtime" / "bin" / "javaw.exe")

    build = work / "build"
    run(["cmake", "-S", options.source, "-B", build, "--toolchain", options.toolchain,
         *("-D" + setting for setting in options.cache), "-DshipFolder=%s" % ship, "-C", example],
        "configuring with docs/product.cmake")
    run(["cmake", "--build", build, "--target", "package", "msi", "manifests", "--parallel",
         str(os.cpu_count() or 2)], "building the package, msi and manifests targets")

    failures = []
    stem = "%s-%s-windows-x64" % (app_name, version)
    package, installer = build / (stem + ".zip"), build / (stem + ".msi")
    ca = ship / "keys" / "root.pem"
    if not package.exists() or not installer.exists():
        sys.exit("the build made no %s.zip and .msi: %s" % (stem, sorted(p.name for p in build.iterdir())))
    with zipfile.ZipFile(package) as archive:
        top = "%s-%s/" % (app_name, version)
        for name in (app_name + ".exe", "runtime/bin/javaw.exe"):
            extracted = work / Path(name).name
            extracted.write_bytes(archive.read(top + name))
            if not verifies(extracted, ca):
                failures.append("%s in the ZIP is not signed with the vendor's key" % name)
    if not verifies(installer, ca):
        failures.append("the installer is not signed with the vendor's key")
    properties = run(["msiinfo", "export", installer, "Property"], "reading the installer's properties").stdout
    if not re.search(r"^ALLUSERS\t1\r?$", properties, re.M):
        failures.append("the installer does not install per machine (no ALLUSERS=1)")
    registry = run(["msiinfo", "export", installer, "Registry"], "reading the installer's registry table").stdout
    registry += run(["msiinfo", "export", installer, "Extension"], "reading the installer's extensions").stdout \
        if "Extension" in run(["msiinfo", "tables", installer], "listing tables").stdout else ""
    for extension in re.findall(r"\.(\w+)=", example_value(text, "TOBRILUNEX_MSI_FILE_TYPES")):
        if extension not in registry:
            failures.append("the installer registers no .%s documents" % extension)
    for setting, name in (("TOBRILUNEX_MSI_ABOUT_URL", "ARPURLINFOABOUT"), ("TOBRILUNEX_MSI_HELP_URL", "ARPHELPLINK"),
                          ("TOBRILUNEX_MSI_CONTACT", "ARPCONTACT")):
        if not re.search(r"^%s\t%s\r?$" % (name, re.escape(example_value(text, setting))), properties, re.M):
            failures.append("the installer's %s is not the example's %s" % (name, setting))
    failures += manifest_failures(text, build, installer, package, properties)
    if failures:
        sys.exit("\n".join(failures))
    print("docs/product.cmake configures and builds a signed ZIP and per-machine installer")


if __name__ == "__main__":
    main()
