#!/usr/bin/python3
"""tools/msi_check on packages made for it: a clean per-user package reports
nothing; the same package broken on purpose, one rule a row, reports that
rule's ICE number, level and row; layouts a rule must accept are accepted.

The packages are built with wixl from a small WiX source (below) and broken
with msibuild's SQL, so each row shows one fault in an otherwise clean
package. No Wine.

Usage: test_msi_check.py --checker tools/msi_check/msi_check.py --work DIR [--program EXE]
"""

import argparse
import importlib.util
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

ARGS = None
checker = None

# A per-user package as the product's own is laid out: short names before
# long ones, the shortcut in a component of its own, every component in the
# profile keyed by an HKCU value, every folder with its RemoveFile row.
SOURCE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="11111111-2222-3333-4444-555555555555" UpgradeCode="7D6E0FB4-4475-5CE8-9053-5111A77CAA3E"
           Name="Check Fixture" Version="1.2.3" Manufacturer="Fixture Maker" Language="1033">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version is installed."/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramMenuFolder">
        <Component Id="Shortcuts" Guid="8A939E28-18F4-5535-87A5-96BFBEDBA7D4" Win64="yes">
          <Shortcut Id="MenuShortcut" Directory="ProgramMenuFolder" Name="CHECKF~1|Check Fixture"
                    Target="[INSTALLDIR]Check Fixture.exe"/>
          <RegistryValue Id="ShortcutsKey" Root="HKCU" Key="Software\\Fixture" Name="Shortcuts" Type="string"
                         Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="CHECKF~1|Check Fixture">
          <Component Id="Program" Guid="8A939E28-18F4-5535-87A5-96BFBEDBA7D3" Win64="yes">
            <File Id="ProgramFile" Name="CHECKF~1.EXE|Check Fixture.exe" Source="program.exe" KeyPath="no"/>
            <RegistryValue Id="ProgramKey" Root="HKCU" Key="Software\\Fixture" Name="Program" Type="string"
                           Value="[#ProgramFile]" KeyPath="yes"/>
            <RemoveFolder Id="RemoveInstallFolder" On="uninstall"/>
          </Component>
          <Directory Id="DataFolder" Name="data">
            <Component Id="Data" Guid="8A939E28-18F4-5535-87A5-96BFBEDBA7D5" Win64="yes">
              <File Id="DataFile" Name="notes.txt" Source="notes.txt" KeyPath="no"/>
              <RegistryValue Id="DataKey" Root="HKCU" Key="Software\\Fixture" Name="Data" Type="string"
                             Value="[#DataFile]" KeyPath="yes"/>
              <RemoveFolder Id="RemoveDataFolder" On="uninstall"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="Shortcuts"/>
      <ComponentRef Id="Program"/>
      <ComponentRef Id="Data"/>
    </Feature>
  </Product>
</Wix>
"""

# Only the per-user-only folder's files are worth a warning in the clean package.
CLEAN_WARNINGS = {("ICE91", "File", "ProgramFile"), ("ICE91", "File", "DataFile")}

# Each row: what is broken, the SQL that breaks it, and what must be
# reported (ICE, level, table, row).
BROKEN = [
    ("a key path file of another component", ["UPDATE `Component` SET `KeyPath` = 'DataFile', `Attributes` = 256 "
                                               "WHERE `Component` = 'Program'"],
     ("ICE02", "error", "Component", "Program")),
    ("a long file name without its short name", ["UPDATE `File` SET `FileName` = 'Check Fixture.exe' "
                                                  "WHERE `File` = 'ProgramFile'"],
     ("ICE03", "error", "File", "ProgramFile")),
    ("a long folder name without its short name", ["UPDATE `Directory` SET `DefaultDir` = 'Check Fixture' "
                                                    "WHERE `Directory` = 'INSTALLDIR'"],
     ("ICE03", "error", "Directory", "INSTALLDIR")),
    ("a long shortcut name without its short name", ["UPDATE `Shortcut` SET `Name` = 'Check Fixture' "
                                                      "WHERE `Shortcut` = 'MenuShortcut'"],
     ("ICE03", "error", "Shortcut", "MenuShortcut")),
    ("a component GUID in lower case", ["UPDATE `Component` SET `ComponentId` = "
                                        "'{8a939e28-18f4-5535-87a5-96bfbedba7d5}' WHERE `Component` = 'Data'"],
     ("ICE03", "error", "Component", "Data")),
    ("two components of one GUID", ["UPDATE `Component` SET `ComponentId` = '{8A939E28-18F4-5535-87A5-96BFBEDBA7D3}'"
                                    " WHERE `Component` = 'Data'"],
     ("ICE08", "error", "Component", "Data")),
    ("a non-permanent component in the system folder",
     ["INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('SystemFolder', 'TARGETDIR', '.')",
      "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES "
      "('Sys', '{8A939E28-18F4-5535-87A5-96BFBEDBA7D9}', 'SystemFolder', 256, 'ProgramKey')",
      "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Main', 'Sys')"],
     ("ICE09", "warning", "Component", "Sys")),
    ("a folder key path not in CreateFolder", ["UPDATE `Component` SET `KeyPath` = '', `Attributes` = 256 "
                                               "WHERE `Component` = 'Shortcuts'"],
     ("ICE18", "error", "Component", "Shortcuts")),
    ("a component of no feature", ["DELETE FROM `FeatureComponents` WHERE `Component_` = 'Data'"],
     ("ICE21", "error", "Component", "Data")),
    ("a product version past 255", ["UPDATE `Property` SET `Value` = '256.0.0' WHERE `Property` = 'ProductVersion'"],
     ("ICE24", "error", "Property", "ProductVersion")),
    ("two components install one file", ["UPDATE `File` SET `FileName` = 'CHECKF~1.EXE|Check Fixture.exe' "
                                         "WHERE `File` = 'DataFile'",
                                         "UPDATE `Component` SET `Directory_` = 'INSTALLDIR' WHERE `Component` = 'Data'"],
     ("ICE30", "error", "File", "ProgramFile")),
    ("a ProgId written as registry values", ["INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, "
                                             "`Component_`) VALUES ('Ext', 0, '.fix', '', 'Fixture.fix', 'Program')"],
     ("ICE33", "warning", "Registry", "Ext")),
    ("a file key path in the profile", ["UPDATE `Component` SET `KeyPath` = 'DataFile', `Attributes` = 256 "
                                        "WHERE `Component` = 'Data'"],
     ("ICE38", "error", "Component", "Data")),
    ("an HKLM key path in the profile", ["UPDATE `Registry` SET `Root` = 2 WHERE `Registry` = 'DataKey'"],
     ("ICE38", "error", "Component", "Data")),
    ("REINSTALLMODE set", ["INSERT INTO `Property` (`Property`, `Value`) VALUES ('REINSTALLMODE', 'amus')"],
     ("ICE40", "warning", "Property", "REINSTALLMODE")),
    ("a shortcut in the launcher's file-keyed component",
     ["UPDATE `Shortcut` SET `Component_` = 'Data' WHERE `Shortcut` = 'MenuShortcut'",
      "UPDATE `Component` SET `KeyPath` = 'DataFile', `Attributes` = 256 WHERE `Component` = 'Data'"],
     ("ICE43", "error", "Shortcut", "MenuShortcut")),
    ("per-user and per-machine data with a per-machine key path",
     ["INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES "
      "('MachineKey', 2, 'Software\\Fixture', 'M', '1', 'Shortcuts')",
      "UPDATE `Component` SET `KeyPath` = 'MachineKey' WHERE `Component` = 'Shortcuts'"],
     ("ICE57", "error", "Component", "Shortcuts")),
    ("a versioned file with a hash", ["UPDATE `File` SET `Version` = '1.2.3.0', `Language` = '1033' "
                                      "WHERE `File` = 'ProgramFile'"],
     ("ICE60", "error", "MsiFileHash", "ProgramFile")),
    ("an upgrade property outside SecureCustomProperties",
     ["UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"],
     ("ICE61", "error", "Upgrade", None)),
    ("a folder in the profile without its RemoveFile row", ["DELETE FROM `RemoveFile` WHERE `FileKey` = 'RemoveDataFolder'"],
     ("ICE64", "error", "Directory", "DataFolder")),
    ("a reference to another component's file", ["UPDATE `Registry` SET `Value` = '[#DataFile]' "
                                                  "WHERE `Registry` = 'ProgramKey'"],
     ("ICE69", "warning", "Registry", "ProgramKey")),
    ("a 32-bit component in the 64-bit Program Files",
     ["INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
      "('ProgramFiles64Folder', 'TARGETDIR', '.')",
      "UPDATE `Directory` SET `Directory_Parent` = 'ProgramFiles64Folder' WHERE `Directory` = 'INSTALLDIR'",
      "UPDATE `Component` SET `Attributes` = 4 WHERE `Component` = 'Data'"],
     ("ICE80", "error", "Component", "Data")),
    ("two actions of one sequence number", ["UPDATE `InstallExecuteSequence` SET `Sequence` = 1400 "
                                            "WHERE `Action` = 'CostFinalize'"],
     ("ICE82", "warning", "InstallExecuteSequence", None)),
    ("a shortcut into a public property in the profile",
     ["INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
      "('MYMENU', 'ProgramMenuFolder', 'MYMENU')",
      "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) VALUES "
      "('RemoveMyMenu', 'Shortcuts', 'MYMENU', 2)",
      "UPDATE `Shortcut` SET `Directory_` = 'MYMENU' WHERE `Shortcut` = 'MenuShortcut'"],
     ("ICE90", "warning", "Shortcut", "MenuShortcut")),
    ("a directory named like an installer property",
     ["INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('Time', 'INSTALLDIR', 'time')",
      "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) VALUES "
      "('RemoveTime', 'Data', 'Time', 2)"],
     ("ICE99", "error", "Directory", "Time")),
]
# Rows the summary breaks: (what, msibuild -s arguments, finding).
BROKEN_SUMMARY = [
    ("a platform the summary cannot name", ["Check Fixture", "Fixture Maker", "Amd64;1033",
                                            "{A170CD35-850B-58A3-87EB-4CCBE9845B64}"],
     ("SUMMARY", "error", "_SummaryInformation", "Template")),
    ("a package code in lower case", ["Check Fixture", "Fixture Maker", "x64;1033",
                                      "{a170cd35-850b-58a3-87eb-4ccbe9845b64}"],
     ("SUMMARY", "error", "_SummaryInformation", "RevisionNumber")),
]
# Layouts a rule must accept: (what, SQL, ICE that must say nothing).
ACCEPTED = [
    ("an HKCU key path in the profile (ICE38), as the clean package has it", [], "ICE38"),
    ("a RemoveFile row of the folder (ICE64), as the clean package has it", [], "ICE64"),
    ("a key path of root -1 for a shortcut (ICE43)", ["UPDATE `Registry` SET `Root` = -1 WHERE `Registry` = "
                                                      "'ShortcutsKey'"], "ICE43"),
    ("a file-keyed component outside the profile (ICE38)",
     ["INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
      "('ProgramFiles64Folder', 'TARGETDIR', '.')",
      "UPDATE `Directory` SET `Directory_Parent` = 'ProgramFiles64Folder' WHERE `Directory` = 'INSTALLDIR'",
      "UPDATE `Component` SET `KeyPath` = 'DataFile', `Attributes` = 256 WHERE `Component` = 'Data'"], "ICE38"),
    ("a short name alone, valid 8.3 (ICE03)", ["UPDATE `File` SET `FileName` = 'NOTES.TXT' WHERE `File` = "
                                               "'DataFile'"], "ICE03"),
]


def build_fixture(folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "product.wxs").write_text(SOURCE, encoding="utf-8")
    shutil.copyfile(ARGS.program, folder / "program.exe")
    (folder / "notes.txt").write_text("notes")
    result = subprocess.run(["wixl", "--arch", "x64", "-o", "fixture.msi", "product.wxs"], cwd=folder,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("wixl could not build the fixture:\n" + result.stderr)
    subprocess.run(["msibuild", "fixture.msi", "-s", "Check Fixture", "Fixture Maker", "x64;1033",
                    "{A170CD35-850B-58A3-87EB-4CCBE9845B64}"], cwd=folder, check=True)
    return folder / "fixture.msi"


class MsiCheckTest(unittest.TestCase):
    fixture = None

    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work)
        shutil.rmtree(work, ignore_errors=True)
        cls.fixture = build_fixture(work / "fixture")
        cls.count = 0

    def variant(self, queries=(), summary=None) -> Path:
        MsiCheckTest.count += 1
        path = self.fixture.with_name("variant-%d.msi" % MsiCheckTest.count)
        shutil.copyfile(self.fixture, path)
        for query in queries:
            result = subprocess.run(["msibuild", str(path), "-q", query], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, "msibuild could not run %s: %s" % (query, result.stderr))
        if summary:
            subprocess.run(["msibuild", str(path), "-s", *summary], check=True)
        return path

    def findings(self, path):
        return [(ice, level, table, row) for ice, level, table, row, _ in checker.check(path)]

    def test_the_clean_package_reports_no_error(self):
        found = set((ice, table, row) for ice, level, table, row in self.findings(self.fixture))
        self.assertEqual(found, CLEAN_WARNINGS, "the clean package: %s" % found)

    def test_each_broken_rule_is_reported_with_its_row(self):
        for what, queries, (ice, level, table, row) in BROKEN:
            with self.subTest(what):
                found = self.findings(self.variant(queries))
                matching = [f for f in found if f[0] == ice and f[2] == table and (row is None or f[3] == row)]
                self.assertTrue(matching, "%s: no %s %s for %s %s among %s" % (what, ice, level, table, row, found))
                self.assertEqual({f[1] for f in matching}, {level}, "%s: %s posted as %s" % (what, ice, matching))
        for what, summary, (ice, level, table, row) in BROKEN_SUMMARY:
            with self.subTest(what):
                found = self.findings(self.variant(summary=summary))
                self.assertIn((ice, level, table, row), found, what)

    def test_correct_layouts_are_not_flagged(self):
        for what, queries, ice in ACCEPTED:
            with self.subTest(what):
                found = [f for f in self.findings(self.variant(queries)) if f[0] == ice]
                self.assertEqual(found, [], what)

    def test_the_command_line_fails_on_errors_only_and_names_the_rule(self):
        clean = subprocess.run([sys.executable, ARGS.checker, str(self.fixture)], capture_output=True, text=True)
        self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)
        self.assertIn("ICE91 warning: File 'ProgramFile':", clean.stdout)
        broken = self.variant(BROKEN[1][1])
        result = subprocess.run([sys.executable, ARGS.checker, str(broken)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("ICE03 error: File 'ProgramFile': FileName: 'Check Fixture.exe'", result.stdout)
        missing = subprocess.run([sys.executable, ARGS.checker, str(broken) + ".none"], capture_output=True, text=True)
        self.assertEqual(missing.returncode, 2, missing.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--checker", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--program", required=True)
    ARGS, rest = parser.parse_known_args()
    spec = importlib.util.spec_from_file_location("msi_check", ARGS.checker)
    checker = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(checker)
    unittest.main(argv=[sys.argv[0]] + rest)
