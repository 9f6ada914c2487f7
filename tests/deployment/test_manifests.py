#!/usr/bin/python3
"""The package manager's manifests (tools/manifests/write_manifests.py) for
small installers built here with wixl (one per user, one per machine, with
product and upgrade codes of the test's own) and a small portable ZIP.

No package of Debian or npm ships the manifest format's JSON schemas, and
none may be fetched at test time, so the schema's rules that the writer's
output must meet (required fields, patterns, lengths, enumerations of
manifest format 1.6.0) are written down below as a table and every
manifest is checked against it. The manifests are read back with PyYAML
(python3-yaml), independently of how they were written.

Environment: TOBRILUNEX_SOURCE (the checkout), TOBRILUNEX_DEPLOYMENT_WORK (a
folder of the test's own).
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

import yaml

SOURCE = Path(os.environ.get("TOBRILUNEX_SOURCE", Path(__file__).resolve().parents[2]))
WORK = Path(os.environ.get("TOBRILUNEX_DEPLOYMENT_WORK", "/tmp/tobrilunex-deployment"))
WRITER = SOURCE / "tools" / "manifests" / "write_manifests.py"
sys.path.insert(0, str(WRITER.parent))
import write_manifests  # noqa: E402

PRODUCT_CODE = "{0C6B3A58-2E1D-5F4A-9B7C-1D2E3F405162}"
UPGRADE_CODE = "{7D6E0FB4-4475-5CE8-9053-5111A77CAA3E}"
NAME, MAKER, VERSION = "Acme Studio", "Acme Ltd", "4.2.0"

# A minimal package: what the manifests read is its Property table (wixl
# sets ALLUSERS=1 for a per-machine package).
WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product}" UpgradeCode="{upgrade}" Name="{name}" Version="{version}" Manufacturer="{maker}"
           Language="1033">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="{scope}"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="{name}">
          <Component Id="Readme" Guid="3E1F2A4B-5C6D-4E7F-8091-A2B3C4D5E6F7" Win64="yes">
            <File Id="ReadmeFile" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Product" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>
"""

# The schema's rules, per manifest type: {field: rule}; a rule is a regular
# expression the text must match, a (min, max) length, a set of allowed
# values, or None for a field that must merely be there.
IDENTIFIER = r"^[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}){1,7}$"
URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
GUID = r"^\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}$"
COMMON = {"PackageIdentifier": IDENTIFIER, "PackageVersion": r"^[^\\/:\*\?\"<>\|\x01-\x1f]+$",
          "ManifestVersion": r"^(0|[1-9][0-9]{0,4})(\.(0|[1-9][0-9]{0,4})){2}$"}
REQUIRED = {
    "version": dict(COMMON, DefaultLocale=r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$",
                    ManifestType={"version"}),
    "defaultLocale": dict(COMMON, PackageLocale=r"^[a-zA-Z]{2,3}(-[a-zA-Z]{1,8})*$", Publisher=(2, 256),
                          PackageName=(2, 256), License=(3, 512), ShortDescription=(3, 256),
                          ManifestType={"defaultLocale"}),
    "installer": dict(COMMON, Installers=None, ManifestType={"installer"}),
}
OPTIONAL = {"PublisherUrl": URL, "PackageUrl": URL, "LicenseUrl": URL, "PublisherSupportUrl": URL,
            "Copyright": (3, 512)}
INSTALLER = {"Architecture": {"x86", "x64", "arm", "arm64", "neutral"}, "InstallerUrl": URL,
             "InstallerSha256": r"^[A-Fa-f0-9]{64}$",
             "InstallerType": {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa",
                               "portable"}}
INSTALLER_OPTIONAL = {"Scope": {"user", "machine"}, "ProductCode": (1, 255),
                      "NestedInstallerType": {"msix", "msi", "appx", "exe", "inno", "nullsoft", "wix", "burn",
                                              "portable"},
                      "UpgradeBehavior": {"install", "uninstallPrevious", "deny"}}
SWITCHES = {"Silent": (1, 512), "SilentWithProgress": (1, 512), "InstallLocation": (1, 2048)}
ENTRY = {"DisplayName": (1, 256), "Publisher": (1, 256), "DisplayVersion": (1, 128), "ProductCode": (1, 255),
         "UpgradeCode": GUID}
SCHEMA = "https://aka.ms/winget-manifest.%s.1.6.0.schema.json"
NESTED_FILE = {"RelativeFilePath": (1, 512), "PortableCommandAlias": (1, 40)}


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def build_msi(folder: Path, scope: str) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "readme.txt").write_text("readme\n")
    (folder / "product.wxs").write_text(WXS.format(product=PRODUCT_CODE.strip("{}"), upgrade=UPGRADE_CODE.strip("{}"),
                                                   name=NAME, version=VERSION, maker=MAKER, scope=scope))
    result = subprocess.run(["wixl", "--arch", "x64", "-o", "product.msi", "product.wxs"], cwd=folder,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("wixl could not build the %s package:\n%s" % (scope, result.stderr))
    return folder / "product.msi"


def build_zip(path: Path, names) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        for name in names:
            archive.writestr(name, "content of " + name)
    return path


def arguments(msi: Path, out: Path, **changes) -> list:
    """The writer's arguments for the example product, with `changes`
    (option name with underscores: value; None drops the option)."""
    options = {"id": "Acme.Studio", "msi": msi, "msi_url": "https://downloads.example.com/acme/AcmeStudio.msi",
               "name": NAME, "publisher": MAKER, "version": VERSION, "license": "Proprietary",
               "short_description": "Drawings and kits for Acme machines.",
               "publisher_url": "https://acme.example.com/", "package_url": "https://acme.example.com/studio",
               "copyright": "© 2026 Acme Ltd. All rights reserved.", "launcher": "Acme Studio.exe", "out": out}
    options.update(changes)
    result = []
    for name, value in options.items():
        if value is not None:
            result += ["--" + name.replace("_", "-"), str(value)]
    return result


def write(argv) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(WRITER), *argv], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


class Fixture:
    msi = {}
    zip = None


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    for scope in ("perUser", "perMachine"):
        Fixture.msi[scope] = build_msi(WORK / scope, scope)
    Fixture.zip = build_zip(WORK / "zip" / "Acme Studio-4.2.0-windows-x64.zip",
                            ["Acme Studio-4.2.0/Acme Studio.exe", "Acme Studio-4.2.0/app/acme-studio.jar",
                             "Acme Studio-4.2.0/runtime/bin/javaw.exe"])


class ManifestTest(unittest.TestCase):
    def written(self, out: Path, **changes) -> dict:
        """{manifest type: (its text, its fields)} of what the writer wrote."""
        result = write(arguments(changes.pop("msi", Fixture.msi["perMachine"]), out, **changes))
        self.assertEqual(result.returncode, 0, result.stderr)
        found = {}
        for path in sorted(out.iterdir()):
            text = path.read_text(encoding="utf-8")
            fields = yaml.safe_load(text)
            found[fields["ManifestType"]] = (path.name, text, fields)
        self.assertEqual(sorted(found), ["defaultLocale", "installer", "version"])
        return found

    def assert_rules(self, where: str, fields: dict, required: dict, optional: dict = None):
        """`fields` meet the schema's rules (and hold no field the table does not know)."""
        rules = dict(required, **(optional or {}))
        missing = sorted(set(required) - set(fields))
        self.assertEqual(missing, [], "%s lacks required fields" % where)
        for name, value in fields.items():
            self.assertIn(name, rules, "%s: %s is no field of the format's table" % (where, name))
            rule = rules[name]
            if rule is None:
                continue
            if isinstance(rule, set):
                self.assertIn(value, rule, "%s: %s" % (where, name))
                continue
            self.assertIsInstance(value, str, "%s: %s must be a string, YAML read %r" % (where, name, value))
            if isinstance(rule, tuple):
                self.assertTrue(rule[0] <= len(value) <= rule[1], "%s: %s has %d characters: %r"
                                % (where, name, len(value), value))
            else:
                self.assertRegex(value, rule, "%s: %s" % (where, name))

    def test_manifests_describe_the_installer_and_the_zip(self):
        for scope, expected_scope in (("perUser", "user"), ("perMachine", "machine")):
            with self.subTest(scope=scope):
                out = WORK / ("out-" + scope)
                found = self.written(out, msi=Fixture.msi[scope], zip=Fixture.zip,
                                     zip_url="https://downloads.example.com/acme/AcmeStudio.zip")
                names = {kind: entry[0] for kind, entry in found.items()}
                self.assertEqual(names, {"version": "Acme.Studio.yaml",
                                         "defaultLocale": "Acme.Studio.locale.en-US.yaml",
                                         "installer": "Acme.Studio.installer.yaml"})
                for kind, (name, text, fields) in found.items():
                    header = "# yaml-language-server: $schema=" + SCHEMA % kind
                    self.assertIn(header, text.splitlines()[:3], name)
                    self.assert_rules(name, fields, REQUIRED[kind], OPTIONAL if kind == "defaultLocale" else None)
                    identity = (fields["PackageIdentifier"], fields["PackageVersion"], fields["ManifestVersion"])
                    self.assertEqual(identity, ("Acme.Studio", VERSION, "1.6.0"))
                locale = found["defaultLocale"][2]
                self.assertEqual((locale["PackageName"], locale["Publisher"], locale["License"], locale["Copyright"]),
                                 (NAME, MAKER, "Proprietary", "© 2026 Acme Ltd. All rights reserved."))
                self.assertEqual(found["version"][2]["DefaultLocale"], "en-US")

                msi, archive = found["installer"][2]["Installers"]
                for installer in (msi, archive):
                    texts = {k: v for k, v in installer.items() if not isinstance(v, (dict, list))}
                    self.assert_rules("installer", texts, INSTALLER, INSTALLER_OPTIONAL)
                self.assertEqual((msi["InstallerType"], msi["Scope"], msi["ProductCode"]),
                                 ("msi", expected_scope, PRODUCT_CODE))
                self.assertEqual(msi["InstallerSha256"], sha256(Fixture.msi[scope]))
                self.assertEqual(msi["InstallerSwitches"], {"Silent": "/quiet", "SilentWithProgress": "/passive",
                                                            "InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'})
                self.assert_rules("switches", msi["InstallerSwitches"], {}, SWITCHES)
                [entry] = msi["AppsAndFeaturesEntries"]
                self.assert_rules("AppsAndFeaturesEntries", entry, ENTRY)
                self.assertEqual(entry, {"DisplayName": NAME, "Publisher": MAKER, "DisplayVersion": VERSION,
                                         "ProductCode": PRODUCT_CODE, "UpgradeCode": UPGRADE_CODE})
                self.assertEqual((archive["InstallerType"], archive["NestedInstallerType"]), ("zip", "portable"))
                self.assertEqual(archive["InstallerSha256"], sha256(Fixture.zip))
                self.assertEqual(archive["NestedInstallerFiles"], [
                    {"RelativeFilePath": "Acme Studio-4.2.0\\Acme Studio.exe", "PortableCommandAlias": "acme-studio"}])
                for nested in archive["NestedInstallerFiles"]:
                    self.assert_rules("NestedInstallerFiles", nested, NESTED_FILE)

    def test_both_installers_carry_the_products_architecture(self):
        for architecture in ("x64", "arm64"):
            with self.subTest(architecture=architecture):
                found = self.written(WORK / ("out-" + architecture), zip=Fixture.zip, architecture=architecture,
                                     zip_url="https://downloads.example.com/acme/AcmeStudio.zip")
                self.assertEqual([i["Architecture"] for i in found["installer"][2]["Installers"]], [architecture] * 2)

    def test_without_a_zip_only_the_installer_is_described(self):
        found = self.written(WORK / "out-msi-only")
        self.assertEqual([i["InstallerType"] for i in found["installer"][2]["Installers"]], ["msi"])

    def test_the_same_inputs_give_the_same_bytes(self):
        runs = []
        for folder in ("again-1", "again-2"):
            self.written(WORK / folder, zip=Fixture.zip, zip_url="https://downloads.example.com/a.zip")
            runs.append({p.name: p.read_bytes() for p in (WORK / folder).iterdir()})
        self.assertEqual(runs[0], runs[1])

    def test_bad_values_are_refused_and_nothing_is_written(self):
        url = "https://downloads.example.com/a.zip"
        no_exe = build_zip(WORK / "zip" / "no-exe.zip", ["Acme Studio-4.2.0/app/acme-studio.jar"])
        two_tops = build_zip(WORK / "zip" / "two-tops.zip", ["a/Acme Studio.exe", "b/x"])
        cases = [
            # (changes, the option the refusal names)
            ({"id": "AcmeStudio"}, "--id"),
            ({"id": "Acme Ltd.Studio"}, "--id"),
            ({"id": "Acme..Studio"}, "--id"),
            ({"id": "Acme.Studio:Pro"}, "--id"),
            ({"id": "A" * 33 + ".Studio"}, "--id"),
            ({"id": ".".join(["Part"] * 9)}, "--id"),
            ({"msi_url": "ftp://downloads.example.com/a.msi"}, "--msi-url"),
            ({"msi_url": "https://downloads.example.com/a b.msi"}, "--msi-url"),
            ({"publisher_url": "acme.example.com"}, "--publisher-url"),
            ({"package_url": "https://acme.example.com/\x07"}, "--package-url"),
            ({"license": "MI"}, "--license"),
            ({"short_description": "Line one\nline two"}, "--short-description"),
            ({"publisher": "A"}, "--publisher"),
            ({"version": "4.2/0"}, "--version"),
            ({"locale": "english"}, "--locale"),
            ({"msi": WORK / "zip" / "no-exe.zip"}, "--msi"),
            ({"zip": Fixture.zip}, "--zip-url"),
            ({"zip": no_exe, "zip_url": url}, "--zip"),
            ({"zip": two_tops, "zip_url": url}, "--zip"),
            ({"zip": Fixture.zip, "zip_url": url, "command_alias": "x" * 41},
             "--command-alias"),
        ]
        for changes, option in cases:
            with self.subTest(changes=changes):
                out = WORK / "refused"
                shutil.rmtree(out, ignore_errors=True)
                result = write(arguments(changes.pop("msi", Fixture.msi["perUser"]), out, **changes))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(option, result.stderr)
                self.assertFalse(out.exists(), "a refused run wrote %s" % out)


class YamlTextTest(unittest.TestCase):
    """Every text the writer emits reads back as itself."""

    def test_texts_read_back_unchanged(self):
        texts = ["Acme Studio", "1.10", "4.2.0", "010", "yes", "No", "null", "~", "true", "a: b", "a #b", "#a",
                 "-a", "? a", "'quoted'", '"double"', "back\\slash", "{F36DA34D-EF76-5CCC-A01A-0DB78CC8B4F7}",
                 "[a]", "a, b", "© 2026 Ändern", "tab\tinside", " lead", "trail ", "ends:", "*star", "&amp",
                 "!tag", "%pct", "@at", "`tick`", "|pipe", ">gt", "https://example.com/a?b=c#d", "", "0x1F", "1e3",
                 ".inf", "=", "<<", "line\u2028sep"]
        for text in texts:
            with self.subTest(text=text):
                document = "\n".join(write_manifests.emit({"Key": text, "List": [text], "Map": {"Inner": text}}))
                self.assertEqual(yaml.safe_load(document), {"Key": text, "List": [text], "Map": {"Inner": text}},
                                 document)


if __name__ == "__main__":
    unittest.main()
