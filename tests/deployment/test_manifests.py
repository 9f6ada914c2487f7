#!/usr/bin/python3
"""The package manager's manifests (tools/manifests/write_manifests.py) for
real installers of the product's template and a small portable ZIP.

The installers are built by the build's own script
(cmake/scripts/installer_build.cmake) from the built launcher, a small
archive and a runtime whose javaw.exe is a real Windows GUI program: one per
user and one per machine, of one product (one upgrade code) and so of two
product codes. Each must pass tools/msi_check without errors, and the
manifests must carry each package's own codes and scope, read here from its
Property table with msiinfo, apart from the writer.

The rules the manifests are held to are manifest_rules.json beside this file:
a JSON Schema (draft 2020-12) written from the format's documentation
(manifest schema 1.6.0), checked with python3-jsonschema, and the rules
between fields and files that the documentation states, checked below. The
manifests are read back with PyYAML (python3-yaml), independently of how
they were written. Nothing is fetched.

Environment (tests/deployment/CMakeLists.txt): TOBRILUNEX_SOURCE,
TOBRILUNEX_DEPLOYMENT_WORK (a folder of the test's own), TOBRILUNEX_CMAKE,
TOBRILUNEX_MSI_SCRIPT, TOBRILUNEX_MSI_SETTINGS (the build's installer
settings), TOBRILUNEX_RUNTIME_PROGRAM (the runtime's javaw.exe).
"""

import copy
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

import jsonschema
import yaml

SOURCE = Path(os.environ.get("TOBRILUNEX_SOURCE", Path(__file__).resolve().parents[2]))
WORK = Path(os.environ.get("TOBRILUNEX_DEPLOYMENT_WORK", "/tmp/tobrilunex-deployment"))
WRITER = SOURCE / "tools" / "manifests" / "write_manifests.py"
MSI_CHECK = SOURCE / "tools" / "msi_check" / "msi_check.py"
RULES = json.loads((Path(__file__).resolve().parent / "manifest_rules.json").read_text(encoding="utf-8"))
sys.path.insert(0, str(WRITER.parent))
import write_manifests  # noqa: E402

NAME, MAKER, VERSION = "Acme Studio", "Acme Ltd", "4.2.0"
SCOPES = {"perUser": "user", "perMachine": "machine"}  # the build's setting: the manifests' Scope
SCHEMA = "https://aka.ms/winget-manifest.%s.1.6.0.schema.json"
MSI_URL = "https://downloads.example.com/acme/AcmeStudio.msi"
ZIP_URL = "https://downloads.example.com/acme/AcmeStudio.zip"


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def msi_properties(msi: Path) -> dict:
    """The package's Property table, {property: value}."""
    export = subprocess.run(["msiinfo", "export", str(msi), "Property"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, check=True)
    rows = [line.rstrip("\r").split("\t") for line in export.stdout.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def build_msi(folder: Path, scope: str) -> Path:
    """An installer of the product's template, built by the build's script."""
    parts = WORK / "parts"
    output = folder / ("%s-%s-windows-x64.msi" % (NAME, VERSION))
    folder.mkdir(parents=True, exist_ok=True)
    command = [
        os.environ["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + os.environ["TOBRILUNEX_MSI_SETTINGS"],
        "-Djar=%s" % (parts / "builder.jar"), "-Druntime=%s" % (parts / "runtime"), "-DbrandRuntime=ON",
        "-DappName=" + NAME, "-DmakerName=" + MAKER, "-DinstallerVersion=" + VERSION,
        "-DinstallerVersionSetting=TOBRILUNEX_MSI_VERSION", "-Dscope=" + scope, "-DpackageArchitecture=x64",
        "-DfileTypes=", "-DdesktopShortcut=OFF", "-DaboutUrl=", "-DhelpUrl=", "-DupdateUrl=", "-Dcontact=",
        "-DupdaterFile=", "-DsignCommand=", "-DinstallerWork=%s" % (folder / "work"),
        "-DinstallerOutput=%s" % output, "-P", os.environ["TOBRILUNEX_MSI_SCRIPT"],
    ]  # fmt: skip
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0 or not output.is_file():
        raise AssertionError("building the %s installer failed:\n%s%s" % (scope, result.stdout, result.stderr))
    return output


def make_parts(folder: Path):
    """The archive and the runtime the installers are made of."""
    (folder / "runtime" / "bin").mkdir(parents=True, exist_ok=True)
    shutil.copyfile(os.environ["TOBRILUNEX_RUNTIME_PROGRAM"], folder / "runtime" / "bin" / "javaw.exe")
    (folder / "runtime" / "release").write_text('IMPLEMENTOR="Stand-in"\nJAVA_VERSION="21.0.5"\n')
    with zipfile.ZipFile(folder / "builder.jar", "w") as archive:
        archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")


def build_zip(path: Path, names) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        for name in names:
            archive.writestr(name, "content of " + name)
    return path


def arguments(msi: Path, out: Path, **changes) -> list:
    """The writer's arguments for the example product, as cmake/manifests.cmake
    gives them, with `changes` (option name with underscores: value; None
    drops the option)."""
    options = {"id": "Acme.Studio", "msi": msi, "msi_url": MSI_URL, "name": NAME, "publisher": MAKER,
               "version": VERSION, "license": "Proprietary", "short_description": "Drawings and kits for Acme machines.",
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


def read_manifests(folder: Path) -> dict:
    """{file name: (its text, its fields)} of the manifests in `folder`."""
    return {path.name: (path.read_text(encoding="utf-8"), yaml.safe_load(path.read_text(encoding="utf-8")))
            for path in sorted(folder.iterdir())}


# --- The format's rules --------------------------------------------------------


def schema_failures(name: str, fields) -> list:
    """What in the manifest `name` breaks the definition of its type in
    manifest_rules.json."""
    kind = fields.get("ManifestType") if isinstance(fields, dict) else None
    if kind not in ("version", "defaultLocale", "installer"):
        return ["%s: ManifestType %r is none of version, defaultLocale, installer" % (name, kind)]
    validator = jsonschema.Draft202012Validator(dict(RULES, **{"$ref": "#/$defs/" + kind}))
    return ["%s: %s: %s" % (name, "/".join(str(part) for part in error.absolute_path) or "(manifest)", error.message)
            for error in sorted(validator.iter_errors(fields), key=lambda e: list(e.absolute_path))]


def rule_failures(manifests: dict, packages: dict) -> list:
    """What in `manifests` ({file name: fields}) breaks the format's rules:
    each manifest against its type's definition in manifest_rules.json, then
    the rules between the files the documentation states. `packages` maps an
    installer type to the file its entry describes."""
    failures = []
    by_type = {}
    for name, fields in manifests.items():
        failures += schema_failures(name, fields)
        by_type.setdefault(fields.get("ManifestType") if isinstance(fields, dict) else None, []).append((name, fields))
    if failures:
        return failures
    for kind in ("version", "installer"):
        if len(by_type.get(kind, [])) != 1:
            return ["%d %s manifests, not one" % (len(by_type.get(kind, [])), kind)]
    (version_name, version), (installer_name, installer) = by_type["version"][0], by_type["installer"][0]
    identifier = version["PackageIdentifier"]

    # One package, one version: every file names the version manifest's
    # identifier and version, and is named as the repositories name them.
    for name, fields in manifests.items():
        for field in ("PackageIdentifier", "PackageVersion"):
            if fields[field] != version[field]:
                failures.append("%s: %s %r, the version manifest's %r" % (name, field, fields[field], version[field]))
    if version_name != identifier + ".yaml" or installer_name != identifier + ".installer.yaml":
        failures.append("files %s and %s for the identifier %s" % (version_name, installer_name, identifier))
    # DefaultLocale names the default-locale file, which is there.
    locale_name = "%s.locale.%s.yaml" % (identifier, version["DefaultLocale"])
    locale = dict(by_type.get("defaultLocale", []))
    if list(locale) != [locale_name]:
        failures.append("DefaultLocale %s names %s; the default-locale manifests are %s"
                        % (version["DefaultLocale"], locale_name, sorted(locale)))
    elif locale[locale_name]["PackageLocale"] != version["DefaultLocale"]:
        failures.append("%s: PackageLocale %r, DefaultLocale %r"
                        % (locale_name, locale[locale_name]["PackageLocale"], version["DefaultLocale"]))

    for index, entry in enumerate(installer["Installers"]):
        where = "%s: Installers/%d" % (installer_name, index)
        kind = entry.get("InstallerType", installer.get("InstallerType"))
        # The hash is the described file's.
        if kind not in packages:
            failures.append("%s: an installer of type %s, which the test did not give" % (where, kind))
        elif entry["InstallerSha256"].upper() != sha256(packages[kind]):
            failures.append("%s: InstallerSha256 is not the hash of %s" % (where, packages[kind].name))
        for number, app in enumerate(entry.get("AppsAndFeaturesEntries", [])):
            # "When AppsAndFeaturesEntries are specified, the ProductCode
            # should be placed both within the installer and the entries."
            if app.get("ProductCode") != entry.get("ProductCode"):
                failures.append("%s: AppsAndFeaturesEntries/%d ProductCode %r, the installer's %r"
                                % (where, number, app.get("ProductCode"), entry.get("ProductCode")))
            # DisplayVersion is left out when it is the PackageVersion.
            if app.get("DisplayVersion") == version["PackageVersion"]:
                failures.append("%s: AppsAndFeaturesEntries/%d DisplayVersion repeats the PackageVersion"
                                % (where, number))
            # InstallerType is the installer's, unless the entry's differs.
            if app.get("InstallerType") == kind:
                failures.append("%s: AppsAndFeaturesEntries/%d repeats the InstallerType" % (where, number))
    return failures


def package_failures(entry: dict, msi: Path) -> list:
    """Where the installer's entry is not the package's own, as its Property
    table says."""
    own = msi_properties(msi)
    failures = []
    expected_scope = "machine" if own.get("ALLUSERS") == "1" else "user"
    if entry.get("Scope") != expected_scope:
        failures.append("Scope %r, the package's %r (ALLUSERS %r)" % (entry.get("Scope"), expected_scope,
                                                                    own.get("ALLUSERS")))
    if entry.get("ProductCode") != own["ProductCode"]:
        failures.append("ProductCode %r, the package's %r" % (entry.get("ProductCode"), own["ProductCode"]))
    for app in entry.get("AppsAndFeaturesEntries", []):
        for field, prop in (("ProductCode", "ProductCode"), ("UpgradeCode", "UpgradeCode"),
                            ("DisplayName", "ProductName"), ("Publisher", "Manufacturer")):
            if app.get(field) != own[prop]:
                failures.append("AppsAndFeaturesEntries %s %r, the package's %s %r" % (field, app.get(field), prop,
                                                                                       own[prop]))
    return failures


# --- The tests -------------------------------------------------------------------


class Fixture:
    msi = {}  # scope setting: installer
    zip = None


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    make_parts(WORK / "parts")
    for scope in SCOPES:
        Fixture.msi[scope] = build_msi(WORK / scope, scope)
    Fixture.zip = build_zip(WORK / "zip" / "Acme Studio-4.2.0-windows-x64.zip",
                            ["Acme Studio-4.2.0/Acme Studio.exe", "Acme Studio-4.2.0/app/acme-studio.jar",
                             "Acme Studio-4.2.0/runtime/bin/javaw.exe"])


class PackagesTest(unittest.TestCase):
    """The installers the manifests are tested on are the product's."""

    def test_both_packages_pass_the_msi_check(self):
        for scope, msi in Fixture.msi.items():
            with self.subTest(scope=scope):
                result = subprocess.run([sys.executable, str(MSI_CHECK), str(msi)], stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True)
                errors = [line for line in result.stdout.splitlines() if " error:" in line]
                self.assertEqual((result.returncode, errors), (0, []), result.stdout + result.stderr)

    def test_the_packages_are_two_products_of_one_upgrade_code(self):
        own = {scope: msi_properties(msi) for scope, msi in Fixture.msi.items()}
        self.assertNotEqual(own["perUser"]["ProductCode"], own["perMachine"]["ProductCode"])
        self.assertEqual(own["perUser"]["UpgradeCode"], own["perMachine"]["UpgradeCode"])
        self.assertEqual({scope: p.get("ALLUSERS") for scope, p in own.items()}, {"perUser": None, "perMachine": "1"})


class ManifestTest(unittest.TestCase):
    def written(self, out: Path, msi: Path = None, **changes) -> dict:
        """{file name: (text, fields)} of what the writer wrote."""
        shutil.rmtree(out, ignore_errors=True)
        result = write(arguments(msi or Fixture.msi["perMachine"], out, **changes))
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_manifests(out)

    def test_manifests_describe_each_installer_and_the_zip(self):
        for scope, expected_scope in SCOPES.items():
            with self.subTest(scope=scope):
                msi = Fixture.msi[scope]
                found = self.written(WORK / ("out-" + scope), msi, zip=Fixture.zip, zip_url=ZIP_URL)
                self.assertEqual(sorted(found), ["Acme.Studio.installer.yaml", "Acme.Studio.locale.en-US.yaml",
                                                 "Acme.Studio.yaml"])
                fields = {name: entry[1] for name, entry in found.items()}
                self.assertEqual(rule_failures(fields, {"msi": msi, "zip": Fixture.zip}), [])
                for name, (text, manifest) in found.items():
                    header = "# yaml-language-server: $schema=" + SCHEMA % manifest["ManifestType"]
                    self.assertIn(header, text.splitlines()[:3], name)

                installer_msi, archive = fields["Acme.Studio.installer.yaml"]["Installers"]
                self.assertEqual(package_failures(installer_msi, msi), [])
                self.assertEqual((installer_msi["InstallerType"], installer_msi["Scope"], installer_msi["InstallerUrl"]),
                                 ("msi", expected_scope, MSI_URL))
                self.assertEqual(installer_msi["InstallerSwitches"], {
                    "Silent": "/quiet", "SilentWithProgress": "/passive",
                    "InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'})
                locale = fields["Acme.Studio.locale.en-US.yaml"]
                self.assertEqual((locale["PackageName"], locale["Publisher"], locale["License"], locale["Copyright"]),
                                 (NAME, MAKER, "Proprietary", "© 2026 Acme Ltd. All rights reserved."))
                self.assertEqual((archive["InstallerType"], archive["NestedInstallerType"], archive["InstallerUrl"]),
                                 ("zip", "portable", ZIP_URL))
                self.assertEqual(archive["NestedInstallerFiles"], [
                    {"RelativeFilePath": "Acme Studio-4.2.0\\Acme Studio.exe", "PortableCommandAlias": "acme-studio"}])

    def test_both_installers_carry_the_products_architecture(self):
        for architecture in ("x64", "arm64"):
            with self.subTest(architecture=architecture):
                found = self.written(WORK / ("out-" + architecture), zip=Fixture.zip, architecture=architecture,
                                     zip_url=ZIP_URL)
                installers = found["Acme.Studio.installer.yaml"][1]["Installers"]
                self.assertEqual([i["Architecture"] for i in installers], [architecture] * 2)

    def test_without_a_zip_only_the_installer_is_described(self):
        found = self.written(WORK / "out-msi-only")
        fields = {name: entry[1] for name, entry in found.items()}
        self.assertEqual(rule_failures(fields, {"msi": Fixture.msi["perMachine"]}), [])
        self.assertEqual([i["InstallerType"] for i in fields["Acme.Studio.installer.yaml"]["Installers"]], ["msi"])

    def test_the_same_inputs_give_the_same_bytes(self):
        runs = []
        for folder in ("again-1", "again-2"):
            self.written(WORK / folder, zip=Fixture.zip, zip_url=ZIP_URL)
            runs.append({p.name: p.read_bytes() for p in (WORK / folder).iterdir()})
        self.assertEqual(runs[0], runs[1])

    # Values at the format's limits, each given to the writer as an option:
    # (option, value, the manifest and the field path it lands in). Whether
    # the value is valid is asked of the rules (the value put into
    # manifests the writer wrote), not stated here; the writer must refuse
    # every invalid one and write valid manifests for every valid one.
    LIMITS = [
        *[("id", value, "Acme.Studio.yaml", ["PackageIdentifier"]) for value in [
            "AcmeStudio", "Ab.Cd", "A" * 32 + ".Studio", "A" * 33 + ".Studio", ".".join(["Part"] * 8),
            ".".join(["Part"] * 9), "Acme Ltd.Studio", "Acme..Studio", ".Acme.Studio", "Acme.Studio:Pro",
            "Acme.Stüdio", ".".join(["B" * 32] * 4), ".".join(["B" * 31] * 4)]],
        *[("version", value, "Acme.Studio.yaml", ["PackageVersion"]) for value in [
            "4.2/0", "4.2.0 beta", "x" * 128, "x" * 129, "4.2.0|1"]],
        *[("locale", value, "Acme.Studio.yaml", ["DefaultLocale"]) for value in [
            "english", "de", "x-klingon", "en-", "zh-Hant-TW", "en-abcdefgh-abcdefgh", "en-abcdefgh-abcdefgh-a",
            "en-abcdefghi", "i-default"]],
        *[("publisher", value, "Acme.Studio.locale.en-US.yaml", ["Publisher"]) for value in [
            "A", "AB", "x" * 256, "x" * 257]],
        *[("name", value, "Acme.Studio.locale.en-US.yaml", ["PackageName"]) for value in ["A", "AB"]],
        *[("license", value, "Acme.Studio.locale.en-US.yaml", ["License"]) for value in ["MI", "MIT", "x" * 513]],
        *[("short_description", value, "Acme.Studio.locale.en-US.yaml", ["ShortDescription"]) for value in [
            "ab", "abc", "x" * 256, "x" * 257]],
        *[("copyright", value, "Acme.Studio.locale.en-US.yaml", ["Copyright"]) for value in ["©2", "© A"]],
        *[("publisher_url", value, "Acme.Studio.locale.en-US.yaml", ["PublisherUrl"]) for value in [
            "acme.example.com", "HTTPS://acme.example.com/", "https://"]],
        *[("msi_url", value, "Acme.Studio.installer.yaml", ["Installers", 0, "InstallerUrl"]) for value in [
            "ftp://downloads.example.com/a.msi", "http://d.example.com/a.msi", "https://d/" + "a" * 2038,
            "https://d/" + "a" * 2039]],
        *[("command_alias", value, "Acme.Studio.installer.yaml",
           ["Installers", 1, "NestedInstallerFiles", 0, "PortableCommandAlias"]) for value in ["x" * 40, "x" * 41]],
    ]

    def test_values_at_the_formats_limits(self):
        good = {name: entry[1] for name, entry in
                self.written(WORK / "limits-good", zip=Fixture.zip, zip_url=ZIP_URL).items()}
        packages = {"msi": Fixture.msi["perMachine"], "zip": Fixture.zip}
        self.assertEqual(rule_failures(good, packages), [])
        verdicts = {True: 0, False: 0}
        for option, value, name, path in self.LIMITS:
            with self.subTest(option=option, value=value if len(value) < 40 else "%s... (%d)" % (value[:8], len(value))):
                probe = copy.deepcopy(good)
                target = probe[name]
                for key in path[:-1]:
                    target = target[key]
                target[path[-1]] = value
                valid = not schema_failures(name, probe[name])
                verdicts[valid] += 1
                out = WORK / "limits"
                shutil.rmtree(out, ignore_errors=True)
                result = write(arguments(Fixture.msi["perMachine"], out, zip=Fixture.zip, zip_url=ZIP_URL,
                                         **{option: value}))
                if not valid:
                    self.assertEqual(result.returncode, 1, "the writer took --%s %r, which the format's rules refuse"
                                     % (option, value))
                    self.assertIn("--" + option.replace("_", "-"), result.stderr)
                    self.assertFalse(out.exists(), "a refused run wrote %s" % out)
                    continue
                self.assertEqual(result.returncode, 0, "the writer refused --%s %r, which the format allows: %s"
                                 % (option, value, result.stderr))
                written = {n: entry[1] for n, entry in read_manifests(out).items()}
                self.assertEqual(rule_failures(written, packages), [])
        # The table holds both kinds, so that neither half of the test is empty.
        self.assertTrue(all(verdicts.values()), verdicts)

    def test_what_the_writer_refuses_beyond_the_format(self):
        no_exe = build_zip(WORK / "zip" / "no-exe.zip", ["Acme Studio-4.2.0/app/acme-studio.jar"])
        two_tops = build_zip(WORK / "zip" / "two-tops.zip", ["a/Acme Studio.exe", "b/x"])
        cases = [
            # (changes, the option the refusal names): what the format allows
            # but no package manager can use, and packages that are not what
            # the options say.
            ({"msi_url": "https://downloads.example.com/a b.msi"}, "--msi-url"),
            ({"package_url": "https://acme.example.com/\x07"}, "--package-url"),
            ({"short_description": "Line one\nline two"}, "--short-description"),
            ({"msi": Fixture.zip}, "--msi"),
            ({"zip": Fixture.zip, "zip_url": None}, "--zip-url"),
            ({"zip": no_exe}, "--zip"),
            ({"zip": two_tops}, "--zip"),
        ]
        for changes, option in cases:
            with self.subTest(changes=changes):
                out = WORK / "refused"
                shutil.rmtree(out, ignore_errors=True)
                options = dict({"zip": Fixture.zip, "zip_url": ZIP_URL}, **changes)
                result = write(arguments(options.pop("msi", Fixture.msi["perUser"]), out, **options))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(option, result.stderr)
                self.assertFalse(out.exists(), "a refused run wrote %s" % out)


class RulesTest(unittest.TestCase):
    """The rules find what they are there to find: manifests the writer
    wrote, each changed in one way the format forbids."""

    def test_rules_refuse_broken_manifests(self):
        shutil.rmtree(WORK / "rules", ignore_errors=True)
        result = write(arguments(Fixture.msi["perUser"], WORK / "rules", zip=Fixture.zip, zip_url=ZIP_URL))
        self.assertEqual(result.returncode, 0, result.stderr)
        good = {name: entry[1] for name, entry in read_manifests(WORK / "rules").items()}
        packages = {"msi": Fixture.msi["perUser"], "zip": Fixture.zip}
        self.assertEqual(rule_failures(good, packages), [])
        version, locale, installer = "Acme.Studio.yaml", "Acme.Studio.locale.en-US.yaml", "Acme.Studio.installer.yaml"

        def msi(m):
            return m[installer]["Installers"][0]

        def archive(m):
            return m[installer]["Installers"][1]

        cases = [
            # (what is broken, the change, a text the failure holds)
            ("another manifest version", lambda m: m[version].update(ManifestVersion="1.5.0"), "ManifestVersion"),
            ("no hash", lambda m: msi(m).pop("InstallerSha256"), "InstallerSha256"),
            ("no installer type", lambda m: msi(m).pop("InstallerType"), "InstallerType"),
            ("no installers", lambda m: m[installer].update(Installers=[]), "Installers"),
            ("a misspelt field", lambda m: msi(m).update(Productcode="{X}"), "Productcode"),
            ("a scope of the build's words", lambda m: msi(m).update(Scope="perUser"), "Scope"),
            ("a switch too long", lambda m: msi(m)["InstallerSwitches"].update(InstallLocation="x" * 513),
             "InstallLocation"),
            ("a zip without its nested type", lambda m: archive(m).pop("NestedInstallerType"), "NestedInstallerType"),
            ("an alias for a nested exe", lambda m: archive(m).update(NestedInstallerType="exe"),
             "PortableCommandAlias"),
            ("a hash of 63 digits", lambda m: msi(m).update(InstallerSha256="A" * 63), "InstallerSha256"),
            ("a publisher URL without scheme", lambda m: m[locale].update(PublisherUrl="acme.example.com"),
             "PublisherUrl"),
            ("two equal entries", lambda m: msi(m).update(AppsAndFeaturesEntries=msi(m)["AppsAndFeaturesEntries"] * 2),
             "AppsAndFeaturesEntries"),
            ("a version's field is not text", lambda m: m[version].update(PackageVersion=4.2), "PackageVersion"),
            ("the installer of another version", lambda m: m[installer].update(PackageVersion="4.2.1"),
             "PackageVersion"),
            ("the locale of another package", lambda m: m[locale].update(PackageIdentifier="Acme.Other"),
             "PackageIdentifier"),
            ("a default locale without its file", lambda m: m[version].update(DefaultLocale="de-DE"), "de-DE"),
            ("the entry's product code another", lambda m: msi(m)["AppsAndFeaturesEntries"][0].update(
                ProductCode="{00000000-0000-0000-0000-000000000000}"), "ProductCode"),
            ("the hash of another file", lambda m: msi(m).update(InstallerSha256=sha256(Fixture.zip)),
             "InstallerSha256"),
            ("DisplayVersion as PackageVersion", lambda m: msi(m)["AppsAndFeaturesEntries"][0].update(
                DisplayVersion=VERSION), "DisplayVersion"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                broken = copy.deepcopy(good)
                change(broken)
                failures = rule_failures(broken, packages)
                self.assertTrue([f for f in failures if expected in f], "%s: %s" % (expected, failures))

    def test_a_package_of_another_product_code_is_told_apart(self):
        shutil.rmtree(WORK / "other", ignore_errors=True)
        result = write(arguments(Fixture.msi["perUser"], WORK / "other"))
        self.assertEqual(result.returncode, 0, result.stderr)
        entry = read_manifests(WORK / "other")["Acme.Studio.installer.yaml"][1]["Installers"][0]
        failures = package_failures(entry, Fixture.msi["perMachine"])
        self.assertTrue([f for f in failures if f.startswith("ProductCode")], failures)
        self.assertTrue([f for f in failures if f.startswith("Scope")], failures)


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
