#!/usr/bin/python3
"""Checks a Windows Installer package against the validation rules (ICEs)
that Windows' own MSI validation applies, on Linux.

    tools/msi_check/msi_check.py PACKAGE.msi

Prints one line a finding, errors and warnings as Windows' validation posts
them, each naming its ICE, the table, the row and the rule:

    ICE03 error: File 'LauncherFile' FileName: "Tobrilunex.exe" is not a valid short name ...

Exit status: 0 without errors (warnings allowed), 1 with errors, 2 when the
package cannot be read. The database is read through msitools' `msiinfo`
(tables, export, suminfo). docs/installer.md lists the rules, where each
comes from, what is not checked and which reading was taken where
Microsoft's documentation leaves room.
"""

import re
import subprocess
import tempfile
import sys
from collections import defaultdict
from pathlib import Path

# --- Reading ------------------------------------------------------------------


class Unreadable(Exception):
    pass


class Table:
    """A table as `msiinfo export` writes it: column names, column types
    (s72, S255, i2, l0, ...), the key columns and the rows (lists of texts;
    an empty text is Null)."""

    def __init__(self, name, columns, types, keys, rows):
        self.name, self.columns, self.types, self.keys, self.rows = name, columns, types, keys, rows

    def records(self):
        return [dict(zip(self.columns, row + [""] * (len(self.columns) - len(row)))) for row in self.rows]

    def key_of(self, record):
        return "/".join(record[key] for key in self.keys)


class Database:
    def __init__(self, path: Path):
        self.path = path
        self.tables = {}
        names = self._run("tables").split()
        for name in names:
            if name.startswith("_"):
                continue
            lines = self._run("export", name).split("\n")
            if len(lines) < 3:
                continue
            columns = lines[0].rstrip("\r").split("\t")
            types = lines[1].rstrip("\r").split("\t")
            keys = lines[2].rstrip("\r").split("\t")[1:]
            rows = [line.rstrip("\r").split("\t") for line in lines[3:] if line.rstrip("\r") != ""]
            self.tables[name] = Table(name, columns, types, keys, rows)
        self.summary = self._summary()

    def _run(self, *args):
        # `msiinfo export` of a table with a binary column (Icon, Binary)
        # writes each stream as a file below the folder it runs in: it runs
        # in a folder of its own, removed afterwards, so that checking a
        # package writes nothing beside whoever asked.
        try:
            with tempfile.TemporaryDirectory(prefix="msi_check-") as scratch:
                result = subprocess.run(["msiinfo", *args, str(self.path.absolute())] if args[0] != "export" else
                                        ["msiinfo", "export", str(self.path.absolute()), *args[1:]],
                                        capture_output=True, stdin=subprocess.DEVNULL, cwd=scratch)
        except FileNotFoundError:
            raise Unreadable("msiinfo (Debian package msitools) is needed to read the package")
        if result.returncode != 0:
            raise Unreadable("msiinfo %s could not read %s: %s"
                             % (args[0], self.path, result.stderr.decode("utf-8", "replace").strip()))
        return result.stdout.decode("utf-8", "replace")

    def _summary(self):
        text = self._run("suminfo")
        fields = {}
        for line in text.splitlines():
            name, sep, value = line.partition(": ")
            if sep:
                fields[name.strip()] = value.strip()
        return fields

    def records(self, table):
        return self.tables[table].records() if table in self.tables else []

    def property(self, name):
        for record in self.records("Property"):
            if record["Property"] == name:
                return record["Value"]
        return None


# --- What the rules share --------------------------------------------------------

# Folders in the user's profile (the directory properties Windows Installer
# resolves there). The first set never varies with ALLUSERS (ICE91's list);
# the second is the all-users folder when ALLUSERS is 1.
PER_USER_ONLY_FOLDERS = {
    "AppDataFolder", "FavoritesFolder", "NetHoodFolder", "PersonalFolder", "PrintHoodFolder", "RecentFolder",
    "SendToFolder", "MyPicturesFolder", "LocalAppDataFolder", "TempFolder",
}
ALLUSERS_FOLDERS = {
    "DesktopFolder", "ProgramMenuFolder", "StartMenuFolder", "StartupFolder", "TemplateFolder", "AdminToolsFolder",
}
PROFILE_FOLDERS = PER_USER_ONLY_FOLDERS | ALLUSERS_FOLDERS
SYSTEM_FOLDERS = {"SystemFolder", "System16Folder", "System64Folder"}
FOLDERS_64 = {"ProgramFiles64Folder", "CommonFiles64Folder", "System64Folder"}
FOLDERS_32 = {"ProgramFilesFolder", "CommonFilesFolder", "SystemFolder"}
WELL_KNOWN_FOLDERS = PROFILE_FOLDERS | SYSTEM_FOLDERS | FOLDERS_64 | FOLDERS_32 | {
    "TARGETDIR", "WindowsFolder", "WindowsVolume", "FontsFolder", "CommonAppDataFolder", "ProgramFiles6432Folder",
    "CommonFiles6432Folder", "System6432Folder",
}
# Properties the installer sets itself (ICE99): a directory of that name
# would be overwritten by it.
RESERVED_PROPERTIES = {
    "AdminUser", "ALLUSERS", "ARPSYSTEMCOMPONENT", "CCP_DRIVE", "ComputerName", "CostingComplete", "Date",
    "DisableRollback", "Installed", "InstallLevel", "LogonUser", "MsiNetAssemblySupport", "MsiNTProductType",
    "MsiWin32AssemblySupport", "OLEAdvtSupport", "OutOfDiskSpace", "OutOfNoRbDiskSpace", "Preselected",
    "PrimaryVolumePath", "PrimaryVolumeSpaceAvailable", "PrimaryVolumeSpaceRequired", "Privileged",
    "ProductState", "RedirectedDllSupport", "RemoteAdminTS", "ReplacedInUseFiles", "RestrictedUserControl",
    "ROOTDRIVE", "ServicePackLevel", "ServicePackLevelMinor", "SharedWindows", "ShellAdvtSupport",
    "SystemLanguageID", "TerminalServer", "TextHeight", "Time", "TTCSupport", "UpgradeCode", "UserLanguageID",
    "UserSID", "VersionDatabase", "VersionMsi", "VersionNT", "VersionNT64", "WindowsBuild", "Intel", "Intel64",
    "Msix64", "MsiAMD64", "PhysicalMemory", "VirtualMemory", "ProductCode", "ProductVersion", "ProductName",
    "ProductLanguage", "Manufacturer", "MsiHiddenProperties", "SOURCEDIR", "SourceDir",
}

# Component attributes.
REGISTRY_KEY_PATH = 0x4
ODBC_KEY_PATH = 0x20
PERMANENT = 0x10
WIN64 = 0x100
RUN_FROM_SOURCE = 0x1
OPTIONAL = 0x2

# The column categories of the standard tables that are checked by type
# (ICE03) and the columns each standard table has (ICE06), from the MSI
# database reference: {table: [(column, category, foreign table or None)]}.
SCHEMA = {
    "Component": [("Component", "Identifier", None), ("ComponentId", "Guid", None),
                  ("Directory_", "Identifier", "Directory"), ("Attributes", "Integer", None),
                  ("Condition", "Condition", None), ("KeyPath", "Identifier", None)],
    "Directory": [("Directory", "Identifier", None), ("Directory_Parent", "Identifier", "Directory"),
                  ("DefaultDir", "DefaultDir", None)],
    "File": [("File", "Identifier", None), ("Component_", "Identifier", "Component"),
             ("FileName", "Filename", None), ("FileSize", "DoubleInteger", None), ("Version", "Version", None),
             ("Language", "Language", None), ("Attributes", "Integer", None), ("Sequence", "Integer", None)],
    "Shortcut": [("Shortcut", "Identifier", None), ("Directory_", "Identifier", "Directory"),
                 ("Name", "Filename", None), ("Component_", "Identifier", "Component"),
                 ("Target", "Shortcut", None), ("Arguments", "Formatted", None), ("Description", "Text", None),
                 ("Hotkey", "Integer", None), ("Icon_", "Identifier", "Icon"), ("IconIndex", "Integer", None),
                 ("ShowCmd", "Integer", None), ("WkDir", "Identifier", None)],
    "RemoveFile": [("FileKey", "Identifier", None), ("Component_", "Identifier", "Component"),
                   ("FileName", "WildCardFilename", None), ("DirProperty", "Identifier", None),
                   ("InstallMode", "Integer", None)],
    "Registry": [("Registry", "Identifier", None), ("Root", "Integer", None), ("Key", "RegPath", None),
                 ("Name", "Formatted", None), ("Value", "Formatted", None),
                 ("Component_", "Identifier", "Component")],
    "CreateFolder": [("Directory_", "Identifier", "Directory"), ("Component_", "Identifier", "Component")],
    "FeatureComponents": [("Feature_", "Identifier", "Feature"), ("Component_", "Identifier", "Component")],
    "Feature": [("Feature", "Identifier", None), ("Feature_Parent", "Identifier", "Feature"),
                ("Title", "Text", None), ("Description", "Text", None), ("Display", "Integer", None),
                ("Level", "Integer", None), ("Directory_", "UpperCase", "Directory"),
                ("Attributes", "Integer", None)],
    "MsiFileHash": [("File_", "Identifier", "File"), ("Options", "Integer", None),
                    ("HashPart1", "DoubleInteger", None), ("HashPart2", "DoubleInteger", None),
                    ("HashPart3", "DoubleInteger", None), ("HashPart4", "DoubleInteger", None)],
    "Property": [("Property", "Identifier", None), ("Value", "Text", None)],
    "Upgrade": [("UpgradeCode", "Guid", None), ("VersionMin", "Text", None), ("VersionMax", "Text", None),
                ("Language", "Language", None), ("Attributes", "DoubleInteger", None),
                ("Remove", "Formatted", None), ("ActionProperty", "UpperCase", None)],
    "Icon": [("Name", "Identifier", None), ("Data", "Binary", None)],
    "Media": [("DiskId", "Integer", None), ("LastSequence", "Integer", None), ("DiskPrompt", "Text", None),
              ("Cabinet", "Cabinet", None), ("VolumeLabel", "Text", None), ("Source", "Property", None)],
}
SEQUENCE_TABLES = ["InstallExecuteSequence", "InstallUISequence", "AdminExecuteSequence", "AdminUISequence",
                   "AdvtExecuteSequence"]

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*$")
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
VERSION = re.compile(r"^\d+(\.\d+){0,3}$")
# Characters no file name may hold, and those a short (8.3) name may not hold
# besides (the Filename column type).
LONG_NAME_INVALID = set('\\?|><:/*"')
SHORT_NAME_INVALID = LONG_NAME_INVALID | set("+,;=[] ")
REFERENCE = re.compile(r"\[([#!$])([^\]]+)\]")


def short_name_problem(name: str, wildcards=False):
    """What keeps `name` from being a short (8.3) file name, or None."""
    invalid = SHORT_NAME_INVALID - (set("*?") if wildcards else set())
    bad = sorted(set(name) & invalid)
    if bad:
        return "holds %s" % " ".join(repr(c) for c in bad)
    if any(ord(c) < 32 or ord(c) > 126 for c in name):
        return "holds letters outside ASCII"
    base, dot, extension = name.partition(".")
    if "." in extension:
        return "has more than one dot"
    if not base or len(base) > 8 or len(extension) > 3:
        return "is not 8.3 (at most 8 letters, a dot and 3)"
    return None


def long_name_problem(name: str, wildcards=False):
    invalid = LONG_NAME_INVALID - (set("*?") if wildcards else set())
    bad = sorted(set(name) & invalid)
    if bad:
        return "holds %s" % " ".join(repr(c) for c in bad)
    if name == "" or name.strip() != name.rstrip(".") or name.endswith("."):
        return "begins or ends with a blank or ends with a dot" if name else "is empty"
    if any(ord(c) < 32 for c in name):
        return "holds a control character"
    return None


def filename_problem(value: str, wildcards=False):
    """The Filename (or WildCardFilename) type: a short name, or
    "SHORT|Long name" when the name is no valid short name."""
    if "|" in value:
        short, _, long = value.partition("|")
        problem = short_name_problem(short, wildcards)
        if problem:
            return "the short name %r %s" % (short, problem)
        problem = long_name_problem(long, wildcards)
        if problem:
            return "the long name %r %s" % (long, problem)
        return None
    problem = short_name_problem(value, wildcards)
    if problem:
        return ("%r %s, so it is no valid short file name, and a long name needs its short name before it "
                "(SHORT~1|Long name)" % (value, problem))
    return None


def long_name(value: str) -> str:
    return value.partition("|")[2] if "|" in value else value


def short_name(value: str) -> str:
    return value.partition("|")[0]


def integer(text, default=0):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


class Checker:
    def __init__(self, db: Database):
        self.db = db
        self.findings = []
        self.components = {r["Component"]: r for r in db.records("Component")}
        self.directories = {r["Directory"]: r for r in db.records("Directory")}
        self.files = {r["File"]: r for r in db.records("File")}
        self.registry = {r["Registry"]: r for r in db.records("Registry")}
        self.all_users = (db.property("ALLUSERS") or "") == "1"
        self.features_of = defaultdict(set)
        for record in db.records("FeatureComponents"):
            self.features_of[record["Component_"]].add(record["Feature_"])

    def post(self, ice, level, table, row, message):
        self.findings.append((ice, level, table, row, message))

    # Directory helpers ---------------------------------------------------------
    def ancestors(self, directory):
        """The directory and every one above it, nearest first."""
        seen = []
        while directory and directory not in seen and directory in self.directories:
            seen.append(directory)
            directory = self.directories[directory]["Directory_Parent"]
        if directory and directory not in seen:
            seen.append(directory)
        return seen

    def in_profile(self, directory):
        return any(d in PROFILE_FOLDERS for d in self.ancestors(directory))

    def profile_kind(self, directory):
        """per-user, per-machine, for the location of a file or shortcut."""
        for d in self.ancestors(directory):
            if d in PER_USER_ONLY_FOLDERS:
                return "user"
            if d in ALLUSERS_FOLDERS:
                return "machine" if self.all_users else "user"
        return "machine"

    def target_path(self, directory, short=False):
        parts = []
        for d in self.ancestors(directory):
            record = self.directories.get(d)
            if record is None or record["Directory_Parent"] in ("", d) or d in WELL_KNOWN_FOLDERS:
                parts.append("[%s]" % d)
                break
            target = record["DefaultDir"].partition(":")[0]
            name = short_name(target) if short else long_name(target)
            if name != ".":
                parts.append(name)
        return "\\".join(reversed(parts)).lower()

    def key_path_registry(self, component):
        record = self.components[component]
        if integer(record["Attributes"]) & REGISTRY_KEY_PATH:
            return self.registry.get(record["KeyPath"])
        return None

    # The rules --------------------------------------------------------------------
    def run(self):
        for rule in sorted(name for name in dir(self) if re.match(r"^ice\d+$", name)):
            getattr(self, rule)()
        self.summary_rules()
        return self.findings

    def ice02(self):
        for name, record in self.components.items():
            key = record["KeyPath"]
            attributes = integer(record["Attributes"])
            if key == "" or attributes & ODBC_KEY_PATH:
                continue
            table, rows = ("Registry", self.registry) if attributes & REGISTRY_KEY_PATH else ("File", self.files)
            owner = rows.get(key)
            if owner is None:
                self.post("ICE02", "error", "Component", name,
                          "the KeyPath %s is no row of the %s table, so the component has no key path" % (key, table))
            elif owner["Component_"] != name:
                self.post("ICE02", "error", "Component", name,
                          "%s '%s' cannot be the key path of Component '%s': it belongs to Component '%s'"
                          % (table, key, name, owner["Component_"]))

    def ice03(self):
        for table_name, columns in SCHEMA.items():
            table = self.db.tables.get(table_name)
            if table is None:
                continue
            kinds = dict(zip(table.columns, table.types))
            for record in table.records():
                row = table.key_of(record)
                for column, category, foreign in columns:
                    if column not in record:
                        continue
                    value = record[column]
                    kind = kinds.get(column, "")
                    problem = None
                    if value == "":
                        if kind[:1] in ("s", "i", "l"):
                            problem = "Null in a column that cannot be Null"
                    elif kind[:1] in ("i", "I"):
                        limit = 32767 if kind[1:] == "2" else 2147483647
                        if not re.match(r"^-?\d+$", value) or abs(int(value)) > limit:
                            problem = "%r is not an integer of %s bytes" % (value, kind[1:])
                    else:
                        size = integer(kind[1:], 0)
                        if size and len(value) > size:
                            problem = "%d characters where the column holds %d" % (len(value), size)
                        elif category == "Identifier" and not IDENTIFIER.match(value):
                            problem = "%r is not an Identifier (a letter or _, then letters, digits, _ and .)" % value
                        elif category == "Guid" and not GUID.match(value):
                            problem = "%r is not a GUID in braces with upper-case letters" % value
                        elif category in ("Filename", "WildCardFilename"):
                            problem = filename_problem(value, category == "WildCardFilename")
                        elif category == "DefaultDir":
                            for part in value.split(":"):
                                if part not in (".", "SourceDir", "SOURCEDIR"):
                                    problem = problem or filename_problem(part)
                        elif category == "Version" and table_name == "File" and VERSION.match(value):
                            if any(int(n) > 65535 for n in value.split(".")):
                                problem = "%r: a version's numbers are at most 65535" % value
                        elif category == "Language" and not re.match(r"^\d+(,\d+)*$", value):
                            problem = "%r is not a list of language numbers" % value
                    if problem is None and foreign and value != "" and foreign not in ("Icon",):
                        keys = {r[self.db.tables[foreign].keys[0]] for r in self.db.records(foreign)}
                        if foreign in self.db.tables and value not in keys:
                            problem = "%r is not a row of the %s table (a foreign key)" % (value, foreign)
                    if problem:
                        self.post("ICE03", "error", table_name, row, "%s: %s" % (column, problem))

    def ice06(self):
        for table_name, columns in SCHEMA.items():
            table = self.db.tables.get(table_name)
            if table is None:
                continue
            for column, _, _ in columns:
                if column not in table.columns:
                    self.post("ICE06", "error", table_name, "-",
                              "the column %s of the table %s is not defined in the database" % (column, table_name))

    def ice08(self):
        seen = {}
        for name, record in self.components.items():
            guid = record["ComponentId"].upper()
            if guid == "":
                continue
            if guid in seen:
                self.post("ICE08", "error", "Component", name,
                          "the ComponentId %s is the one of Component '%s' too" % (record["ComponentId"], seen[guid]))
            else:
                seen[guid] = name

    def ice09(self):
        for name, record in self.components.items():
            if record["Directory_"] in SYSTEM_FOLDERS and not integer(record["Attributes"]) & PERMANENT:
                self.post("ICE09", "warning", "Component", name,
                          "installs into %s and is not permanent" % record["Directory_"])

    def ice18(self):
        create = {(r["Directory_"], r["Component_"]) for r in self.db.records("CreateFolder")}
        for name, record in self.components.items():
            if record["KeyPath"] != "":
                continue
            directory = record["Directory_"]
            has_files = any(f["Component_"] == name for f in self.files.values())
            for table, column in (("RemoveFile", "DirProperty"), ("DuplicateFile", "DestFolder"),
                                  ("MoveFile", "DestFolder")):
                has_files = has_files or any(r["Component_"] == name and r[column] == directory
                                             for r in self.db.records(table))
            if not has_files and (directory, name) not in create:
                self.post("ICE18", "error", "Component", name,
                          "the key path is the folder %s, which must be listed with the component in the "
                          "CreateFolder table" % directory)

    def ice21(self):
        features = {r["Feature"] for r in self.db.records("Feature")}
        for name in self.components:
            if not self.features_of[name]:
                self.post("ICE21", "error", "Component", name, "belongs to no Feature (FeatureComponents)")
        for record in self.db.records("FeatureComponents"):
            if record["Feature_"] not in features:
                self.post("ICE21", "error", "FeatureComponents", "%s/%s" % (record["Feature_"], record["Component_"]),
                          "the Feature %s does not exist" % record["Feature_"])

    def ice24(self):
        code = self.db.property("ProductCode") or ""
        if not GUID.match(code):
            self.post("ICE24", "error", "Property", "ProductCode", "%r is not a GUID in braces with upper-case letters"
                      % code)
        version = self.db.property("ProductVersion") or ""
        numbers = version.split(".")
        if not re.match(r"^\d+\.\d+(\.\d+){0,2}$", version) or int(numbers[0]) > 255 or int(numbers[1]) > 255 \
                or (len(numbers) > 2 and int(numbers[2]) > 65535):
            self.post("ICE24", "error", "Property", "ProductVersion",
                      "%r is not major.minor.build with at most 255.255.65535" % version)
        language = self.db.property("ProductLanguage") or ""
        if not re.match(r"^\d+$", language):
            self.post("ICE24", "error", "Property", "ProductLanguage", "%r is not a language number" % language)

    def ice30(self):
        for short in (False, True):
            seen = {}
            for name, record in sorted(self.files.items()):
                component = self.components.get(record["Component_"])
                if component is None:
                    continue
                leaf = short_name(record["FileName"]) if short else long_name(record["FileName"])
                path = self.target_path(component["Directory_"], short) + "\\" + leaf.lower()
                other = seen.get(path)
                if other and self.files[other]["Component_"] != record["Component_"]:
                    self.post("ICE30", "error", "File", name,
                              "installs to %s, as File '%s' of Component '%s' does (%s name)"
                              % (path, other, self.files[other]["Component_"], "short" if short else "long"))
                seen.setdefault(path, name)

    def ice33(self):
        progids = set()
        for record in self.registry.values():
            key = self.classes_key(record)
            if key is not None and re.match(r"^\.[^\\]+$", key) and record["Name"] == "" and record["Value"]:
                progids.add(record["Value"].lower())
        for name, record in sorted(self.registry.items()):
            key = self.classes_key(record)
            if key is None:
                continue
            lower = key.lower()
            top = lower.split("\\")[0]
            table = None
            if top == "clsid" or top == "appid":
                table = "Class" if top == "clsid" else "AppId"
            elif top == "typelib":
                table = "TypeLib"
            elif top.startswith(".") and (lower == top and record["Name"] == "" or "\\shell\\" in lower + "\\"):
                table = "Extension"
            elif top in progids and "\\shell\\" in lower:
                table = "Verb"
            elif top in progids:
                table = "ProgId"
            if table:
                self.post("ICE33", "warning", "Registry", name,
                          "the key %s is one the %s table should write" % (key, table))

    @staticmethod
    def classes_key(record):
        root, key = integer(record["Root"], None), record["Key"]
        if root == 0:
            return key
        if root in (-1, 1, 2) and key.lower().startswith("software\\classes\\"):
            return key[len("software\\classes\\"):]
        return None

    def ice38(self):
        for name, record in sorted(self.components.items()):
            if not self.in_profile(record["Directory_"]):
                continue
            problem = self.hkcu_key_path_problem(name)
            if problem:
                self.post("ICE38", "error", "Component", name, "installs to the user's profile: " + problem)

    def hkcu_key_path_problem(self, name):
        record = self.components[name]
        if not integer(record["Attributes"]) & REGISTRY_KEY_PATH:
            return ("it must use a registry value under HKCU as its KeyPath, not %s"
                    % ("a file" if record["KeyPath"] else "its folder"))
        registry = self.registry.get(record["KeyPath"])
        if registry is None:
            return "its KeyPath %r is no row of the Registry table" % record["KeyPath"]
        if integer(registry["Root"], None) not in (1, -1):
            return "its KeyPath registry value %s must be under HKCU (root 1, or -1)" % record["KeyPath"]
        if registry["Component_"] != name:
            return "its KeyPath registry value %s belongs to Component '%s'" % (record["KeyPath"],
                                                                                 registry["Component_"])
        return None

    def ice40(self):
        if self.db.property("REINSTALLMODE") is not None:
            self.post("ICE40", "warning", "Property", "REINSTALLMODE", "is set in the Property table")
        for record in self.db.records("RemoveIniFile"):
            if integer(record.get("Action")) == 4 and record.get("Value", "") == "":
                self.post("ICE40", "error", "RemoveIniFile", record.get("RemoveIniFile", "?"),
                          "removes a tag (action 4) but names no value")

    def ice43(self):
        for name, record in sorted((r["Shortcut"], r) for r in self.db.records("Shortcut")):
            if not self.non_advertised(record) or not self.in_profile(record["Directory_"]):
                continue
            problem = self.hkcu_key_path_problem(record["Component_"]) if record["Component_"] in self.components \
                else None
            if problem:
                self.post("ICE43", "error", "Shortcut", name,
                          "Component '%s' has non-advertised shortcuts: %s" % (record["Component_"], problem))

    def non_advertised(self, shortcut):
        features = {r["Feature"] for r in self.db.records("Feature")}
        return shortcut["Target"] not in features

    def ice57(self):
        for name, record in sorted(self.components.items()):
            kinds = []  # (resource, kind)
            for f in self.files.values():
                if f["Component_"] == name:
                    kinds.append(("File " + f["File"], self.profile_kind(record["Directory_"])))
            for s in self.db.records("Shortcut"):
                if s["Component_"] == name and self.non_advertised(s):
                    kinds.append(("Shortcut " + s["Shortcut"], self.profile_kind(s["Directory_"])))
            for r in self.registry.values():
                if r["Component_"] == name:
                    kind = {1: "user", 2: "machine", 3: "machine", -1: "either"}.get(integer(r["Root"], None))
                    if kind:
                        kinds.append(("Registry " + r["Registry"], kind))
            attributes = integer(record["Attributes"])
            if record["KeyPath"] == "":
                key_kind = self.profile_kind(record["Directory_"])
            elif attributes & REGISTRY_KEY_PATH:
                registry = self.registry.get(record["KeyPath"])
                key_kind = {1: "user", -1: "either"}.get(integer(registry["Root"], None), "machine") \
                    if registry else "machine"
                if registry and integer(registry["Root"], None) == 0:
                    key_kind = "machine" if self.all_users else "user"
            else:
                key_kind = self.profile_kind(record["Directory_"])
            present = {kind for _, kind in kinds}
            if "user" in present and "machine" in present:
                if key_kind == "user":
                    self.post("ICE57", "warning", "Component", name,
                              "has both per-user and per-machine data with an HKCU registry KeyPath")
                else:
                    self.post("ICE57", "error", "Component", name,
                              "has both per-user and per-machine data with a %s KeyPath"
                              % ("per-machine" if key_kind == "machine" else "per-user or per-machine"))
            elif "either" in present and key_kind == "machine":
                self.post("ICE57", "error", "Component", name, "has a registry entry that can be either per-user "
                          "or per-machine (root -1) and a per-machine KeyPath")
            elif "user" in present and key_kind == "either":
                self.post("ICE57", "error", "Component", name,
                          "has per-user data and a KeyPath that can be either per-user or per-machine (root -1)")

    def ice60(self):
        hashed = {r["File_"] for r in self.db.records("MsiFileHash")}
        for name, record in sorted(self.files.items()):
            version = record["Version"]
            if not VERSION.match(version):
                continue  # unversioned, or a companion file's key
            if name in hashed:
                self.post("ICE60", "error", "MsiFileHash", name,
                          "the file has a version (%s), and only unversioned files may have a hash" % version)
            font = long_name(record["FileName"]).lower().endswith((".ttf", ".otf", ".ttc", ".fon"))
            if record["Language"] == "" and not font:
                self.post("ICE60", "warning", "File", name,
                          "is not a font and has a version (%s): it should have a language" % version)

    def ice61(self):
        upgrade_code = (self.db.property("UpgradeCode") or "").upper()
        version = self.db.property("ProductVersion") or ""
        secure = set((self.db.property("SecureCustomProperties") or "").split(";"))
        for record in self.db.records("Upgrade"):
            row = "%s/%s/%s" % (record["UpgradeCode"], record["VersionMin"], record["VersionMax"])
            action = record["ActionProperty"]
            if action != action.upper():
                self.post("ICE61", "error", "Upgrade", row, "the ActionProperty %s is not upper case" % action)
            if action not in secure:
                self.post("ICE61", "error", "Upgrade", row,
                          "the ActionProperty %s is not in SecureCustomProperties" % action)
            attributes = integer(record["Attributes"])
            only_detect = attributes & 0x2
            if record["UpgradeCode"].upper() == upgrade_code and not only_detect:
                maximum = record["VersionMax"]
                inclusive = attributes & 0x200
                if maximum == "" or self.version_tuple(maximum) > self.version_tuple(version) or \
                        (inclusive and self.version_tuple(maximum) == self.version_tuple(version)):
                    self.post("ICE61", "warning", "Upgrade", row, "this product should remove only older versions "
                              "of itself: the maximum version is not less than the product's (%s)" % version)

    @staticmethod
    def version_tuple(text):
        return tuple(integer(n) for n in text.split("."))[:3]

    def ice64(self):
        removed = {r["DirProperty"] for r in self.db.records("RemoveFile")}
        for name in sorted(self.directories):
            if name in WELL_KNOWN_FOLDERS or not self.in_profile(name):
                continue
            if name not in removed:
                self.post("ICE64", "error", "Directory", name,
                          "is in the user profile but is not listed in the RemoveFile table")

    def ice67(self):
        for record in self.db.records("Shortcut"):
            match = re.match(r"^\[#([^\]]+)\]", record["Target"])
            if not match or match.group(1) not in self.files:
                continue
            target = self.files[match.group(1)]["Component_"]
            if target != record["Component_"] and integer(self.components.get(target, {}).get("Attributes")) & \
                    (RUN_FROM_SOURCE | OPTIONAL):
                self.post("ICE67", "warning", "Shortcut", record["Shortcut"],
                          "a non-advertised shortcut to a file of Component '%s', which can run from source" % target)

    def ice69(self):
        columns = {"Registry": ["Value"], "Shortcut": ["Target", "Arguments"]}
        for table, names in columns.items():
            key = "Registry" if table == "Registry" else "Shortcut"
            for record in self.db.records(table):
                for column in names:
                    for kind, ref in REFERENCE.findall(record[column]):
                        if kind == "$":
                            other = ref
                        elif ref in self.files:
                            other = self.files[ref]["Component_"]
                        else:
                            continue
                        own = record["Component_"]
                        if other == own:
                            continue
                        shared = self.features_of[own] & self.features_of[other]
                        self.post("ICE69", "warning" if shared else "error", table, record[key],
                                  "%s references [%s%s] of Component '%s' from Component '%s'%s"
                                  % (column, kind, ref, other, own, "" if shared else ", in no common feature"))

    def ice80(self):
        platform = self.db.summary.get("Template", "").partition(";")[0]
        is64 = platform in ("x64", "Intel64", "Arm64")
        for name, record in sorted(self.components.items()):
            win64 = integer(record["Attributes"]) & WIN64
            above = set(self.ancestors(record["Directory_"]))
            if win64 and not is64:
                self.post("ICE80", "error", "Component", name, "is a 64-bit component in a package for %s"
                          % (platform or "32-bit Intel"))
            elif is64 and not win64 and above & FOLDERS_64:
                self.post("ICE80", "error", "Component", name, "is a 32-bit component in the 64-bit folder %s"
                          % sorted(above & FOLDERS_64)[0])
            elif win64 and above & FOLDERS_32:
                self.post("ICE80", "warning", "Component", name, "is a 64-bit component in the 32-bit folder %s"
                          % sorted(above & FOLDERS_32)[0])

    def ice82(self):
        for table in SEQUENCE_TABLES:
            seen = {}
            for record in self.db.records(table):
                sequence = integer(record["Sequence"], None)
                if sequence is None or sequence <= 0:
                    continue
                if sequence in seen:
                    self.post("ICE82", "warning", table, record["Action"],
                              "has the sequence number %d of %s" % (sequence, seen[sequence]))
                else:
                    seen[sequence] = record["Action"]

    def ice90(self):
        for record in self.db.records("Shortcut"):
            directory = record["Directory_"]
            if directory == directory.upper() and re.search("[A-Z]", directory) and self.in_profile(directory) \
                    and directory not in WELL_KNOWN_FOLDERS:
                self.post("ICE90", "warning", "Shortcut", record["Shortcut"],
                          "its folder %s is a public property (all capitals) in the user profile" % directory)

    def ice91(self):
        for name, record in sorted(self.files.items()):
            component = self.components.get(record["Component_"])
            if component and self.per_user_only(component["Directory_"]):
                self.post("ICE91", "warning", "File", name,
                          "installs to the per-user folder %s, which does not vary with ALLUSERS"
                          % self.per_user_only(component["Directory_"]))
        for record in self.db.records("Shortcut"):
            if self.per_user_only(record["Directory_"]):
                self.post("ICE91", "warning", "Shortcut", record["Shortcut"],
                          "installs to the per-user folder %s, which does not vary with ALLUSERS"
                          % self.per_user_only(record["Directory_"]))

    def per_user_only(self, directory):
        return next((d for d in self.ancestors(directory) if d in PER_USER_ONLY_FOLDERS), None)

    def ice99(self):
        reserved = {p.upper(): p for p in RESERVED_PROPERTIES}
        for name in sorted(self.directories):
            if name.upper() in reserved and name not in ("TARGETDIR",):
                self.post("ICE99", "error", "Directory", name,
                          "is named like the installer's own property %s" % reserved[name.upper()])

    def summary_rules(self):
        summary = self.db.summary
        template = summary.get("Template", "")
        platform, sep, languages = template.partition(";")
        if not sep or platform not in ("", "Intel", "x64", "Intel64", "Arm", "Arm64") or \
                not re.match(r"^\d+(,\d+)*$", languages):
            self.post("SUMMARY", "error", "_SummaryInformation", "Template",
                      "%r is not platform;languages with one platform of Intel, x64, Intel64, Arm, Arm64" % template)
        schema = integer(summary.get("Version", "0").split()[0])
        needed = {"x64": 200, "Intel64": 200, "Arm64": 500, "Arm": 500}.get(platform, 0)
        if schema < needed:
            self.post("SUMMARY", "error", "_SummaryInformation", "PageCount",
                      "schema %d is below the %d a package for %s needs" % (schema, needed, platform))
        revision = summary.get("Revision number (UUID)", "")
        if not GUID.match(revision):
            self.post("SUMMARY", "error", "_SummaryInformation", "RevisionNumber",
                      "the package code %r is not a GUID in braces with upper-case letters" % revision)
        words = integer(summary.get("Source", "0").split()[0], -1)
        if words < 0 or words & ~0xF:
            self.post("SUMMARY", "error", "_SummaryInformation", "WordCount",
                      "%r holds bits other than short names, compressed, administrative image and "
                      "no elevation (1, 2, 4, 8)" % summary.get("Source"))
        if self.all_users and words & 0x8:
            self.post("SUMMARY", "warning", "_SummaryInformation", "WordCount",
                      "a per-machine package (ALLUSERS=1) says it needs no elevation")
        for field in ("Subject", "Author"):
            if not summary.get(field):
                self.post("SUMMARY", "warning", "_SummaryInformation", field, "is empty")


def check(path) -> list:
    """[(ice, level, table, row, message)] of the package at `path`."""
    return Checker(Database(Path(path))).run()


def format_finding(finding) -> str:
    ice, level, table, row, message = finding
    return "%s %s: %s '%s': %s" % (ice, level, table, row, message)


def main(argv):
    if len(argv) != 2:
        print("usage: msi_check.py PACKAGE.msi", file=sys.stderr)
        return 2
    try:
        findings = check(argv[1])
    except Unreadable as problem:
        print("msi_check: %s" % problem, file=sys.stderr)
        return 2
    for finding in findings:
        print(format_finding(finding))
    errors = sum(1 for f in findings if f[1] == "error")
    warnings = len(findings) - errors
    print("%s: %d errors, %d warnings" % (argv[1], errors, warnings), file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
