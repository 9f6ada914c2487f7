#!/usr/bin/python3
"""The installers under Wine's msiexec, in the shared Wine world.

The installers are built by the build's own script (cmake/scripts/installer_build.cmake)
from the built launcher, a small archive and a runtime whose javaw.exe is
the recorder as a runtime's maker ships it (tests/tools/maker_runtime, a
real Windows GUI program, which packing brands with the product's
identity as for the ZIP): the per-user package as the
build makes it by default, at 1.1.1 and 1.2.0; the per-machine package with
two document types and a desktop shortcut, at 1.1.1 and 1.2.0; and the
per-user package with the same document types and the desktop shortcut, at
1.1.1. Each test installs what it needs and uninstalls it again, so the
prefix is left as it was found. The user's desktop is moved into a folder
of the tests' own for the whole file: Wine links it to the Unix home.

What Wine does differently from Windows (measured with Wine 8; the tests
check what the package asks for and where Wine's msiexec put it):
  - a per-machine installation (ALLUSERS=1) gets the installing user's
    Start menu and desktop as ProgramMenuFolder and DesktopFolder, not the
    all-users ones; the shortcuts are looked for where the log says;
  - registry values under HKCR are written to HKLM\Software\Classes also
    by a per-user installation (Windows takes HKCU\Software\Classes), and
    Wine's HKCR is HKLM\Software\Classes alone, so the per-user keys are
    looked for through HKCR, and the package's rows are checked to be HKCR
    rows, which Windows places by the scope;
  - both scopes' Add/Remove Programs entries are under HKLM; the product
    registration tells the contexts apart (HKCU\Software\Microsoft\Installer
    per user, HKLM\Software\Classes\Installer per machine).

Environment (set by tests/installer/CMakeLists.txt): TOBRILUNEX_CMAKE,
TOBRILUNEX_MSI_SCRIPT, TOBRILUNEX_MSI_SETTINGS, TOBRILUNEX_STAND_IN (the
demonstration's stand-in runtime folder), and the harness's variables.
"""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness
from harness import dos_path, hex_units, join_command_line, tool, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "signing"))
import signed_bytes  # noqa: E402

APP_NAME = harness.APP_TITLE
MAKER_NAME = harness.PRODUCT.get("makerName", "Corvane Workshop")
DOWNGRADE_MESSAGE = "A newer version of %s is already installed." % APP_NAME
# msiexec's ERROR_INSTALL_FAILURE; Wine hands exit statuses on cut to 8 bits.
INSTALL_FAILURE = (1603, 1603 & 0xFF)
NO_MENU_ENTRIES = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d"}  # no .desktop files in the host's home

UNINSTALL_KEYS = [
    r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
    r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
]
INSTALLER_KEYS = UNINSTALL_KEYS + [
    r"HKCU\Software\Microsoft\Installer",
    r"HKLM\Software\Microsoft\Windows\CurrentVersion\Installer",
    r"HKLM\Software\Classes\Installer",
]
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
CLASSES_ROOTS = [r"HKCU\Software\Classes", r"HKLM\Software\Classes"]

# Two document types; the descriptions hold what XML and Windows Installer's
# formatted texts read specially (markup, brackets, braces, a leading "#").
FILE_TYPES = [(".tbx", "%s drawing [v2] & <parts>" % APP_NAME), (".tbxk", "#%s kit {beta}" % APP_NAME)]
FILE_TYPES_SETTING = ";".join("%s=%s" % pair for pair in FILE_TYPES)
# Summary information, word count: elevated privileges are not required.
NO_ELEVATION = 8
# Add/Remove Programs' links and contact, given to the per-machine package:
# {build script variable: (property, value name in the Uninstall key, value)}.
ARP = {
    "aboutUrl": ("ARPURLINFOABOUT", "URLInfoAbout", "https://example.com/about?lang=de&x=1"),
    "helpUrl": ("ARPHELPLINK", "HelpLink", "https://example.com/help"),
    "updateUrl": ("ARPURLUPDATEINFO", "URLUpdateInfo", "https://example.com/updates/"),
    "contact": ("ARPCONTACT", "Contact", "Corvane support <help@example.com>; Zürich [desk 2]"),
}
ARP_SETTINGS = ["-D%s=%s" % (variable, value) for variable, (_, _, value) in ARP.items()]
# The packages without them, whatever links the build itself was given.
NO_ARP = ["-D%s=" % variable for variable in ARP]
# Where the install folder is kept, in the package's scope.
FOLDER_KEY = "Software\\%s\\%s" % (MAKER_NAME, APP_NAME)

# Each package: its scope and the build script's settings. Every setting
# the tests depend on is given, so that the packages are the same whatever
# scope, document types and shortcuts the build itself was configured with.
PACKAGES = {
    "user": ("perUser", ["-Dscope=perUser", "-DfileTypes=", "-DdesktopShortcut=OFF", *NO_ARP]),
    "user-types": ("perUser", ["-Dscope=perUser", "-DfileTypes=" + FILE_TYPES_SETTING, "-DdesktopShortcut=ON",
                               *NO_ARP]),
    "machine": ("perMachine", ["-Dscope=perMachine", "-DfileTypes=" + FILE_TYPES_SETTING, "-DdesktopShortcut=ON",
                               *ARP_SETTINGS]),
}
BUILT = [("user", "1.1.1"), ("user", "1.2.0"), ("machine", "1.1.1"), ("machine", "1.2.0"), ("user-types", "1.1.1")]


def packed_guid(guid: str) -> str:
    """A GUID as Windows Installer writes it in registry key names."""
    parts = guid.strip("{}").upper().split("-")
    tail = "".join(parts[3:])
    return parts[0][::-1] + parts[1][::-1] + parts[2][::-1] + "".join(tail[i + 1] + tail[i] for i in range(0, 16, 2))


def msi_table(msi: Path, table: str) -> dict:
    """{first column: second column} of a table of the installer's database."""
    export = subprocess.run(["msiinfo", "export", str(msi), table], check=True, capture_output=True, text=True)
    rows = [line.rstrip("\r").split("\t") for line in export.stdout.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) >= 2}


def msi_property(msi: Path, name: str) -> str:
    return msi_table(msi, "Property")[name]


def build_msi(out: Path, version: str, jar: Path, runtime: Path, work: Path = None, extra=()):
    """Runs the build's installer script, with the runtime's branding on
    whatever the build chose; returns (result, installer path)."""
    output = out / ("%s-%s-windows-x64.msi" % (APP_NAME, version))
    out.mkdir(parents=True, exist_ok=True)
    command = [
        os.environ["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + os.environ["TOBRILUNEX_MSI_SETTINGS"],
        "-Djar=%s" % jar, "-Druntime=%s" % runtime, "-DinstallerVersion=" + version,
        "-DinstallerWork=%s" % (work or out / ("work-" + version)), "-DinstallerOutput=%s" % output,
        "-DbrandRuntime=ON", *extra, "-P", os.environ["TOBRILUNEX_MSI_SCRIPT"],
    ]  # fmt: skip
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result, output


def make_parts(folder: Path, version: str) -> dict:
    """An archive and a runtime for `version`: {relative path: bytes} of the
    product folder they make with the launcher."""
    files = {
        "runtime/bin/javaw.exe": tool("maker_javaw.exe").read_bytes(),
        "runtime/lib/modules": ("module image %s" % version).encode(),
        "runtime/release": b'IMPLEMENTOR="Stand-in"\nJAVA_VERSION="21.0.5"\nMODULES="java.base"\n',
        "runtime/legal/java.base/Lizenz für Ändern.txt": b"notice",
        "runtime/lib/only-in-%s.txt" % version: version.encode(),
    }
    for name, data in files.items():
        path = folder / "runtime" / name[len("runtime/"):]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    # An empty ZIP whose comment tells the versions apart.
    comment = ("archive %s" % version).encode()
    (folder / harness.ARCHIVE_NAME).write_bytes(b"PK\x05\x06" + bytes(16) + struct.pack("<H", len(comment)) + comment)
    files["app/" + harness.ARCHIVE_NAME] = (folder / harness.ARCHIVE_NAME).read_bytes()
    # The launcher the build packs (signed when the build signs).
    launcher = harness.build_settings(os.environ["TOBRILUNEX_MSI_SETTINGS"], ["launcher"])["launcher"]
    files[harness.LAUNCHER_NAME] = Path(launcher).read_bytes()
    return files


def tree_digests(folder: Path) -> dict:
    """{relative path: SHA-256} of every file below `folder`, and
    {relative path/: None} of every folder."""
    return {
        path.relative_to(folder).as_posix() + ("" if path.is_file() else "/"):
            hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        for path in folder.rglob("*")
    }  # fmt: skip


def digests(files: dict) -> dict:
    """What tree_digests gives for a product folder of `files`."""
    tree = {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}
    for name in files:
        parts = name.split("/")[:-1]
        tree.update({"/".join(parts[: i + 1]) + "/": None for i in range(len(parts))})
    return tree


def read_reg_export(path: Path) -> dict:
    """{key: {value name: text}} of a `reg export` file (string values as
    text, other values as written; the default value named "@")."""

    def text(value):
        if value.startswith('"') and value.endswith('"'):
            return value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        return value

    keys = {}
    current = None
    for line in path.read_bytes().decode("utf-16").splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
        elif current is not None and line.startswith("@="):
            current["@"] = text(line[2:])
        elif current is not None and line.startswith('"') and "=" in line:
            name, _, value = line.partition('"=')
            current[name[1:]] = text(value)
    return keys




def msi_rows(msi: Path, table: str) -> list:
    """Every row of a table of the installer's database, as lists of texts
    (an empty table is not written at all)."""
    export = subprocess.run(["msiinfo", "export", str(msi), table], capture_output=True, text=True)
    return [line.rstrip("\r").split("\t") for line in export.stdout.splitlines()[3:]]


def word_count(msi: Path) -> int:
    """The summary's word count (msiinfo calls it Source)."""
    summary = subprocess.run(["msiinfo", "suminfo", str(msi)], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^Source: (\d+)", summary, re.MULTILINE).group(1))


def identity(**settings) -> dict:
    """The identities cmake/scripts/installer_identity.cmake derives for the build's
    settings with `settings` changed."""
    script = Path(os.environ["TOBRILUNEX_MSI_SCRIPT"]).with_name("installer_identity.cmake")
    command = [os.environ["TOBRILUNEX_CMAKE"], "-DsettingsFile=" + os.environ["TOBRILUNEX_MSI_SETTINGS"]]
    command += ["-D%s=%s" % item for item in settings.items()] + ["-P", str(script)]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("installer_identity.cmake %s failed:\n%s" % (settings, result.stderr))
    return json.loads(result.stdout)


def logged_property(log: str, name: str) -> str:
    """A property's value as msiexec's verbose log states it (the last time)."""
    values = re.findall(r"^Property\(S\): %s = (.*)$" % re.escape(name), log, re.MULTILINE)
    return values[-1].rstrip("\r") if values else None


class Built:
    """The installers of this file, built once (setUpModule)."""

    builds = None  # a temporary folder
    files = {}  # version: {relative path: bytes} of the product folder
    msi = {}  # (package, version): installer
    product_codes = {}  # (package, version): product code
    desktop = None  # the user's desktop while the tests run


def setUpModule():
    session = harness.session()
    Built.builds = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-msi-")))
    try:
        for version in ("1.1.1", "1.2.0"):
            Built.files[version] = make_parts(Built.builds / ("parts-" + version), version)
        for package, version in BUILT:
            parts = Built.builds / ("parts-" + version)
            result, msi = build_msi(Built.builds / package, version, parts / harness.ARCHIVE_NAME, parts / "runtime",
                                    extra=PACKAGES[package][1])
            if result.returncode != 0 or not msi.is_file():
                raise AssertionError("building the %s installer %s failed:\n%s%s"
                                     % (package, version, result.stdout, result.stderr))
            Built.msi[package, version] = msi
            # javaw.exe is installed as packing branded it (what branding
            # writes is tested in tests/packaging); every package of a
            # version holds the same file.
            staged = (Built.builds / package / ("work-" + version) / "stage" / "runtime" / "bin" / "javaw.exe")
            branded = staged.read_bytes()
            if branded == tool("maker_javaw.exe").read_bytes():
                raise AssertionError("the %s installer %s holds javaw.exe unbranded" % (package, version))
            Built.files[version]["runtime/bin/javaw.exe"] = branded
            Built.product_codes[package, version] = msi_property(msi, "ProductCode")
        # A desktop shortcut must never land in the host's home, where Wine's
        # desktop folder leads.
        backup = Built.builds / "shell-folders.reg"
        session.wine("reg", ["export", SHELL_FOLDERS, dos_path(backup), "/y"])
        if not backup.exists():
            raise AssertionError("could not save %s" % SHELL_FOLDERS)
        Built.desktop = Built.builds / "Desktop"
        Built.desktop.mkdir()
        result = session.wine("reg", ["add", SHELL_FOLDERS, "/v", "Desktop", "/t", "REG_EXPAND_SZ",
                                      "/d", dos_path(Built.desktop), "/f"])
        if result.returncode != 0:
            raise AssertionError("could not move the desktop")
    except BaseException:
        shutil.rmtree(Built.builds, ignore_errors=True)
        raise


def tearDownModule():
    session = harness.session()
    backup = Built.builds / "shell-folders.reg"
    if backup.exists():
        session.wine("reg", ["delete", SHELL_FOLDERS, "/v", "Desktop", "/f"])
        session.wine("reg", ["import", dos_path(backup)])
    if not os.environ.get("TOBRILUNEX_E2E_KEEP"):
        shutil.rmtree(Built.builds, ignore_errors=True)


class InstallerTestCase(unittest.TestCase):
    """Installs, inspects and removes the packages of Built under Wine."""

    def setUp(self):
        self.session = harness.session()
        self.temp = harness.TempFolder()
        self.addCleanup(self.temp.cleanup)
        self.logs = 0
        self.unix_paths = {}
        self.to_remove = set()

    # --- Wine-side helpers ---------------------------------------------------

    def shell_tool(self, *args) -> dict:
        result = self.session.wine(tool("shell_tool.exe"), list(args))
        self.assertEqual(result.returncode, 0, "shell_tool %s: stdout %r, stderr %r" % (args, result.stdout, result.stderr))
        return json.loads(result.stdout)

    def unix_path(self, windows_path: str) -> Path:
        if windows_path in self.unix_paths:
            return self.unix_paths[windows_path]
        result = subprocess.run(["winepath", "-u", windows_path], env=self.session.unix_environment(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=harness.PROCESS_TIMEOUT)
        self.unix_paths[windows_path] = Path(result.stdout.strip())
        return self.unix_paths[windows_path]

    def msiexec(self, *args):
        """Runs msiexec quietly with a verbose log; returns (exit status, log text)."""
        self.logs += 1
        log = self.temp.path / ("msiexec-%d.log" % self.logs)
        result = self.session.wine("msiexec", [*args, "/qn", "/l*v", dos_path(log)], extra_env=NO_MENU_ENTRIES)
        data = log.read_bytes() if log.exists() else b""
        # Wine writes the log's first lines in UTF-16 and the rest in the ANSI
        # code page: read as Latin-1 without the zeros, both are legible.
        return result.returncode, data.decode("latin-1").replace("\0", "")

    def install(self, package: str, version: str, *properties):
        if package not in self.to_remove:
            self.to_remove.add(package)
            self.addCleanup(self.remove_quietly, package)
        return self.msiexec("/i", dos_path(Built.msi[package, version]), *properties)

    def uninstall(self, package: str, version: str):
        status, log = self.msiexec("/x", dos_path(Built.msi[package, version]))
        self.assertEqual(status, 0, "msiexec /x failed:\n" + log[-3000:])

    def remove_quietly(self, package: str):
        # Whatever a failed test left installed goes, so the next starts clean
        # (the recorder's record first: it would keep the folder).
        record = self.places(package)["install_unix"] / "runtime" / "bin" / "received.json"
        record.unlink(missing_ok=True)
        entries = " ".join(key for key, _ in self.arp_entries()).upper()
        for (name, _), code in Built.product_codes.items():
            if name == package and code.upper() in entries:
                self.session.wine("msiexec", ["/x", code, "/qn"], extra_env=NO_MENU_ENTRIES)

    def registry(self, key: str) -> dict:
        export = self.temp.path / "export.reg"
        export.unlink(missing_ok=True)
        result = self.session.wine("reg", ["export", key, dos_path(export), "/y"])
        return read_reg_export(export) if result.returncode == 0 and export.exists() else {}

    def default_value(self, key: str):
        return self.registry(key).get("HKEY_CLASSES_ROOT\\" + key.split("\\", 1)[1], {}).get("@")

    def arp_entries(self) -> list:
        """[(uninstall key, its values)] of the entries named like the product."""
        entries = []
        for key in UNINSTALL_KEYS:
            entries += [(subkey, values) for subkey, values in self.registry(key).items()
                        if values.get("DisplayName") == APP_NAME]
        return entries

    def places(self, package: str) -> dict:
        """Where `package` installs the product folder (Windows and Unix paths)."""
        folders = self.shell_tool("folders")
        if PACKAGES[package][0] == "perMachine":
            install = folders["program_files"] + "\\" + APP_NAME
            programs = folders["program_files"]
        else:
            install = folders["local_appdata"] + "\\Programs\\" + APP_NAME
            programs = folders["local_appdata"] + "\\Programs"
        return {"install": install, "install_unix": self.unix_path(install),
                "programs_unix": self.unix_path(programs), "folders": folders}

    def shortcuts(self, log: str) -> dict:
        """The Start-menu and desktop shortcuts' paths, in the folders the
        installation resolved (Windows and Unix paths)."""
        links = {}
        for name, folder in (("menu", "ProgramMenuFolder"), ("desktop", "DesktopFolder")):
            resolved = logged_property(log, folder)
            self.assertIsNotNone(resolved, "the log does not state %s" % folder)
            links[name] = resolved.rstrip("\\") + "\\" + APP_NAME + ".lnk"
            links[name + "_unix"] = self.unix_path(links[name])
        return links

    # --- Checks ----------------------------------------------------------------

    def assert_link(self, path: str, places: dict, version: str):
        link = self.shell_tool("link", hex_units(path))
        self.assertTrue(link["loaded"], "no shortcut at %s" % path)
        self.assertEqual(link["target"], places["install"] + "\\" + harness.LAUNCHER_NAME)
        self.assertEqual(link["arguments"], "")
        self.assertEqual(link["working_directory"].rstrip("\\"), places["install"])
        self.assertEqual(self.unix_path(link["icon"]).read_bytes(), Built.files[version][harness.LAUNCHER_NAME],
                         "the icon of %s is not the launcher's" % path)

    def assert_installed(self, package: str, places: dict, links: dict, version: str, log: str):
        scope, settings = PACKAGES[package]
        self.assertEqual(tree_digests(places["install_unix"]), digests(Built.files[version]),
                         "the installed files (path: SHA-256) differ from the product folder of %s" % version)
        folders = places["folders"]
        if scope == "perUser":
            self.assertEqual(links["menu"], folders["programs"] + "\\" + APP_NAME + ".lnk")
            self.assertEqual(links["desktop"], folders["desktop"] + "\\" + APP_NAME + ".lnk")
        else:
            # What makes Windows take the all-users Start menu and desktop.
            self.assertEqual(logged_property(log, "ALLUSERS"), "1")
        self.assert_link(links["menu"], places, version)
        if "-DdesktopShortcut=ON" in settings:
            self.assert_link(links["desktop"], places, version)
        else:
            self.assertFalse(links["desktop_unix"].exists(), "a desktop shortcut nobody asked for")

        entries = self.arp_entries()
        self.assertEqual(len(entries), 1, "Add/Remove Programs entries named %s: %s" % (APP_NAME, entries))
        key, values = entries[0]
        self.assertEqual(values.get("Publisher"), MAKER_NAME)
        self.assertEqual(values.get("DisplayVersion"), version)
        given = set(ARP_SETTINGS) & set(settings)
        for variable, (_, name, value) in ARP.items():
            # Wine writes an empty value for a link not given.
            self.assertEqual(values.get(name) or None, value if given else None, "%s in the entry %s" % (name, key))
        code = Built.product_codes[package, version]
        if scope == "perMachine":
            self.assertTrue(key.upper().startswith("HKEY_LOCAL_MACHINE\\"), "the entry is not machine-wide: " + key)
            product_key = "HKLM\\Software\\Classes\\Installer\\Products\\" + packed_guid(code)
        else:
            product_key = "HKCU\\Software\\Microsoft\\Installer\\Products\\" + packed_guid(code)
        # Registered in the package's context, with the launcher's icon.
        product = self.registry(product_key)
        icon = next(iter(product.values()), {}).get("ProductIcon", "")
        self.assertTrue(icon and self.unix_path(icon).read_bytes() == Built.files[version][harness.LAUNCHER_NAME],
                        "the product's icon under %s is not the launcher's: %r" % (product_key, icon))

    def assert_starts(self, places: dict, path: str, arguments=()):
        """Opening `path` with ShellExecuteExW starts the installed runtime in
        the install folder with `arguments` forwarded."""
        record = places["install_unix"] / "runtime" / "bin" / "received.json"
        record.unlink(missing_ok=True)
        opened = self.shell_tool("open", hex_units(path))
        self.assertTrue(opened["opened"], "ShellExecuteExW on %s failed: %s" % (path, opened))
        self.assertTrue(wait_for(record.exists), "opening %s never started the installed runtime" % path)
        received = json.loads(record.read_text(encoding="ascii"))
        # The recorder's record is no file of the product: it would keep its folder.
        record.unlink()
        install = places["install"]
        expected = join_command_line(
            [install + "\\runtime\\bin\\javaw.exe", *harness.RUNTIME_OPTIONS, install + "\\app\\" + harness.ARCHIVE_NAME,
             *arguments])
        self.assertEqual(received["command_line"], expected)
        self.assertEqual(received["working_directory"], install)

    def assert_nothing_left(self, package: str, places: dict, links: dict, programs_existed: bool):
        self.assertFalse(places["install_unix"].exists(), "the install folder is left: %s" % places["install_unix"])
        if not programs_existed:
            self.assertFalse(places["programs_unix"].exists(), "the Programs folder made by the installer is left")
        self.assertFalse(links["menu_unix"].exists(), "the Start-menu shortcut is left")
        self.assertFalse(links["desktop_unix"].exists(), "the desktop shortcut is left")
        codes = [code for (name, _), code in Built.product_codes.items() if name == package]
        upgrade_code = msi_property(Built.msi[package, "1.1.1"], "UpgradeCode")
        names = [packed_guid(code) for code in codes] + [packed_guid(upgrade_code)]
        names += [code.strip("{}") for code in codes] + [APP_NAME]
        for key in INSTALLER_KEYS:
            for subkey, values in self.registry(key).items():
                text = (subkey + " " + json.dumps(values, ensure_ascii=False)).upper()
                found = [name for name in names if name.upper() in text]
                self.assertEqual(found, [], "registry key %s still names the product" % subkey)
        root = "HKLM" if PACKAGES[package][0] == "perMachine" else "HKCU"
        self.assertEqual(self.registry(root + "\\" + FOLDER_KEY), {}, "the kept install folder is left")
        if "-DfileTypes=" + FILE_TYPES_SETTING not in PACKAGES[package][1]:
            return
        prog_ids = identity(fileTypes=FILE_TYPES_SETTING)["progIds"]
        for extension, _ in FILE_TYPES:
            for root in CLASSES_ROOTS:
                self.assertEqual(self.registry(root + "\\" + prog_ids[extension]), {},
                                 "%s\\%s is left" % (root, prog_ids[extension]))
                for subkey, values in self.registry(root + "\\" + extension).items():
                    self.assertNotIn(prog_ids[extension].upper(), json.dumps(values).upper(),
                                     "%s still names %s" % (subkey, prog_ids[extension]))


class ScopeTests:
    """The tests every scope passes, for the package PACKAGE."""

    PACKAGE = None

    def test_install_start_and_uninstall(self):
        places = self.places(self.PACKAGE)
        programs_existed = places["programs_unix"].exists()
        status, log = self.install(self.PACKAGE, "1.1.1")
        self.assertEqual(status, 0, "msiexec /i failed:\n" + log[-3000:])
        links = self.shortcuts(log)
        self.assert_installed(self.PACKAGE, places, links, "1.1.1", log)
        self.assert_starts(places, links["menu"])
        if "-DdesktopShortcut=ON" in PACKAGES[self.PACKAGE][1]:
            self.assert_starts(places, links["desktop"])
        self.uninstall(self.PACKAGE, "1.1.1")
        self.assert_nothing_left(self.PACKAGE, places, links, programs_existed)

    def test_upgrade_replaces_the_older_version_and_a_downgrade_is_refused(self):
        places = self.places(self.PACKAGE)
        programs_existed = places["programs_unix"].exists()
        self.assertEqual(self.install(self.PACKAGE, "1.1.1")[0], 0)
        status, log = self.install(self.PACKAGE, "1.2.0")
        self.assertEqual(status, 0, "the upgrade failed:\n" + log[-3000:])
        links = self.shortcuts(log)
        # Files of 1.1.1 alone are gone, the others hold 1.2.0's bytes.
        self.assert_installed(self.PACKAGE, places, links, "1.2.0", log)

        # The refusal is a launch condition with the message for the user (Wine
        # does not write a quiet installation's message into the log).
        status, log = self.install(self.PACKAGE, "1.1.1")
        self.assertIn(status, INSTALL_FAILURE, "installing 1.1.1 over 1.2.0 was not refused:\n" + log[-3000:])
        self.assertIn("WIX_DOWNGRADE_DETECTED = " + Built.product_codes[self.PACKAGE, "1.2.0"], log)
        self.assertEqual(msi_table(Built.msi[self.PACKAGE, "1.1.1"], "LaunchCondition").get(
            "NOT WIX_DOWNGRADE_DETECTED"), DOWNGRADE_MESSAGE)
        self.assert_installed(self.PACKAGE, places, links, "1.2.0", log)

        self.uninstall(self.PACKAGE, "1.2.0")
        self.assert_nothing_left(self.PACKAGE, places, links, programs_existed)


    def test_a_given_install_folder_is_kept_for_the_next_version_and_uninstall(self):
        default = self.places(self.PACKAGE)
        # A folder with blanks and letters beyond ASCII (within the ANSI code
        # page: Wine cannot open a shortcut to a target outside it).
        chosen = self.temp.path / "Programme für Jürgen" / "Acme Ödegaard Tools"
        chosen.parent.mkdir()
        places = dict(default, install=dos_path(chosen), install_unix=chosen, programs_unix=chosen.parent)
        default_existed = default["install_unix"].exists()
        root = "HKLM" if PACKAGES[self.PACKAGE][0] == "perMachine" else "HKCU"

        status, log = self.install(self.PACKAGE, "1.1.1", "INSTALLDIR=" + places["install"])
        self.assertEqual(status, 0, "msiexec /i INSTALLDIR=... failed:\n" + log[-3000:])
        links = self.shortcuts(log)
        self.assert_installed(self.PACKAGE, places, links, "1.1.1", log)
        self.assert_starts(places, links["menu"])
        self.assertEqual(default["install_unix"].exists(), default_existed, "the default folder was made")
        kept = self.registry(root + "\\" + FOLDER_KEY)
        self.assertEqual(next(iter(kept.values()), {}).get("InstallFolder", "").rstrip("\\"), places["install"],
                         "the install folder is not kept under %s\\%s" % (root, FOLDER_KEY))

        # The next version, without INSTALLDIR, replaces it where it is.
        status, log = self.install(self.PACKAGE, "1.2.0")
        self.assertEqual(status, 0, "the upgrade failed:\n" + log[-3000:])
        self.assert_installed(self.PACKAGE, places, self.shortcuts(log), "1.2.0", log)
        self.assertEqual(default["install_unix"].exists(), default_existed, "the upgrade went to the default folder")

        # Uninstalling, without INSTALLDIR, removes every file and the folder.
        self.uninstall(self.PACKAGE, "1.2.0")
        self.assert_nothing_left(self.PACKAGE, places, links, programs_existed=True)
        self.assertEqual(list(chosen.parent.iterdir()), [], "uninstalling left something beside the folder")


class PerUserInstaller(ScopeTests, InstallerTestCase):
    PACKAGE = "user"

    def test_profile_path_with_spaces_and_letters(self):
        # The user's local application data moved into a folder whose path has
        # spaces and letters beyond ASCII, as a profile named so would have it.
        current = self.registry(SHELL_FOLDERS)
        original = next(iter(current.values()), {}).get("Local AppData")
        self.assertIsNotNone(original, "no Local AppData in %s" % SHELL_FOLDERS)
        local = self.temp.path / "Jürgen Ødegård Müller" / "AppData" / "Local"
        local.mkdir(parents=True)
        self.addCleanup(self.session.wine, "reg", ["import", dos_path(self.shell_folders_backup())])
        result = self.session.wine("reg", ["add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                                           "/d", dos_path(local), "/f"])
        self.assertEqual(result.returncode, 0)
        places = self.places(self.PACKAGE)
        self.assertEqual(places["install_unix"], local / "Programs" / APP_NAME)

        status, log = self.install(self.PACKAGE, "1.1.1")
        self.assertEqual(status, 0, "msiexec /i failed:\n" + log[-3000:])
        links = self.shortcuts(log)
        self.assert_installed(self.PACKAGE, places, links, "1.1.1", log)
        self.assert_starts(places, links["menu"])
        self.uninstall(self.PACKAGE, "1.1.1")
        self.assert_nothing_left(self.PACKAGE, places, links, programs_existed=False)

    def test_a_renamed_product_with_its_upgrade_code_stays_in_the_chosen_folder(self):
        # 1.2.0 renamed, its upgrade code pinned to the one 1.1.1 had: it
        # replaces 1.1.1 in the folder chosen for the old name.
        upgrade_code = identity()["upgradeCode"]
        parts = Built.builds / "parts-1.2.0"
        result, renamed = build_msi(self.temp.path / "renamed", "1.2.0", parts / harness.ARCHIVE_NAME,
                                    parts / "runtime", extra=[*PACKAGES["user"][1], "-DappName=Renamed Studio",
                                                              "-DupgradeCode=" + upgrade_code])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        chosen = self.temp.path / "Chosen Apps" / "Studio"
        chosen.parent.mkdir()
        status, log = self.install("user", "1.1.1", "INSTALLDIR=" + dos_path(chosen))
        self.assertEqual(status, 0, "msiexec /i INSTALLDIR=... failed:\n" + log[-3000:])
        renamed_code = msi_property(renamed, "ProductCode")
        self.addCleanup(self.session.wine, "msiexec", ["/x", renamed_code, "/qn"], extra_env=NO_MENU_ENTRIES)
        status, log = self.msiexec("/i", dos_path(renamed))
        self.assertEqual(status, 0, "installing the renamed product failed:\n" + log[-3000:])
        # javaw.exe is branded with the new name; every other file is 1.2.0's.
        tree, expected = tree_digests(chosen), digests(Built.files["1.2.0"])
        self.assertIsNotNone(tree.pop("runtime/bin/javaw.exe", None), "no javaw.exe in the chosen folder")
        expected.pop("runtime/bin/javaw.exe")
        self.assertEqual(tree, expected, "the renamed product is not where the old name was installed")
        self.assertEqual(self.arp_entries(), [], "the old name's entry is left")
        self.msiexec("/x", dos_path(renamed))
        self.assertFalse(chosen.exists(), "uninstalling the renamed product left its folder")

    def test_an_arm64_package_is_a_product_of_its_own_with_the_same_upgrade_code(self):
        parts = Built.builds / "parts-1.2.0"
        result, arm64 = build_msi(self.temp.path / "arm64", "1.2.0", parts / harness.ARCHIVE_NAME, parts / "runtime",
                                  extra=[*PACKAGES["user"][1], "-DpackageArchitecture=arm64"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        summary = subprocess.run(["msiinfo", "suminfo", str(arm64)], check=True, capture_output=True, text=True).stdout
        self.assertIn("Template: Arm64;1033", summary)
        x64 = Built.msi["user", "1.2.0"]
        self.assertEqual(msi_property(arm64, "UpgradeCode"), msi_property(x64, "UpgradeCode"))
        self.assertNotEqual(msi_property(arm64, "ProductCode"), msi_property(x64, "ProductCode"))
        self.assertEqual(msi_property(arm64, "ProductCode"),
                         "{%s}" % identity(scope=PACKAGES["user"][0], installerVersion="1.2.0",
                                           packageArchitecture="arm64")["productCode"])
        # Its upgrade row finds every older version of the product's upgrade
        # code, the x64 package's included.
        upgrade = [row for row in msi_rows(arm64, "Upgrade") if row[6] == "WIX_UPGRADE_DETECTED"]
        self.assertEqual([(row[0], row[2]) for row in upgrade], [(msi_property(x64, "UpgradeCode"), "1.2.0")])
        # Wine 8 on x86-64 refuses a package for Arm64 as Windows on x64 does
        # (ERROR_INSTALL_PLATFORM_UNSUPPORTED, 1633, cut to 8 bits), and
        # leaves the x64 installation as it was.
        places = self.places("user")
        self.assertEqual(self.install("user", "1.1.1")[0], 0)
        status, log = self.msiexec("/i", dos_path(arm64))
        self.assertIn(status, (1633, 1633 & 0xFF), "Wine's msiexec on the Arm64 package:\n" + log[-3000:])
        self.assertEqual(tree_digests(places["install_unix"]), digests(Built.files["1.1.1"]))

    def shell_folders_backup(self) -> Path:
        # reg import puts the exported values back as they were.
        backup = self.temp.path / "shell-folders.reg"
        self.session.wine("reg", ["export", SHELL_FOLDERS, dos_path(backup), "/y"])
        self.assertTrue(backup.exists(), "could not save %s" % SHELL_FOLDERS)
        return backup


class PerMachineInstaller(ScopeTests, InstallerTestCase):
    PACKAGE = "machine"


class DocumentTypes(InstallerTestCase):
    """Documents of both types open in the installed launcher, for each
    scope, and uninstalling takes the types away again."""

    # Another program's entry in the "Open with" list of one of the types:
    # it was there before the package and stays after it.
    OTHER_PROGRAM = "Other.Viewer"

    def check_documents(self, package: str):
        prog_ids = identity(fileTypes=FILE_TYPES_SETTING)["progIds"]
        other_key = "HKLM\\Software\\Classes\\.tbxk\\OpenWithProgids"
        self.addCleanup(self.session.wine, "reg", ["delete", "HKLM\\Software\\Classes\\.tbxk", "/f"])
        result = self.session.wine("reg", ["add", other_key, "/v", self.OTHER_PROGRAM, "/d", "", "/f"])
        self.assertEqual(result.returncode, 0)
        documents = self.temp.path / "Zeichnungen für Jürgen Ødegård"
        documents.mkdir()
        paths = {}
        for extension, _ in FILE_TYPES:
            paths[extension] = documents / ("Plan Ä 1%s" % extension)
            paths[extension].write_bytes(b"a document")

        places = self.places(package)
        programs_existed = places["programs_unix"].exists()
        status, log = self.install(package, "1.1.1")
        self.assertEqual(status, 0, "msiexec /i failed:\n" + log[-3000:])
        links = self.shortcuts(log)
        self.assert_installed(package, places, links, "1.1.1", log)
        launcher = places["install"] + "\\" + harness.LAUNCHER_NAME
        for extension, description in FILE_TYPES:
            with self.subTest(extension=extension):
                prog_id = prog_ids[extension]
                # What the shell reads, through HKCR.
                self.assertEqual(self.default_value("HKCR\\" + extension), prog_id)
                self.assertIn(prog_id, next(iter(self.registry("HKCR\\%s\\OpenWithProgids" % extension).values()), {}))
                self.assertEqual(self.default_value("HKCR\\" + prog_id), description)
                self.assertEqual(self.default_value("HKCR\\%s\\DefaultIcon" % prog_id), launcher + ",0")
                self.assertEqual(self.default_value("HKCR\\%s\\shell\\open\\command" % prog_id),
                                 '"%s" "%%1"' % launcher)
                icon = self.shell_tool("icon", hex_units(dos_path(paths[extension])))
                self.assertEqual((icon["icon"], icon["icon_index"]), (launcher, 0),
                                 "the shell's icon for the document")
                self.assert_starts(places, dos_path(paths[extension]), [dos_path(paths[extension])])

        self.uninstall(package, "1.1.1")
        self.assert_nothing_left(package, places, links, programs_existed)
        self.assertIn(self.OTHER_PROGRAM, next(iter(self.registry(other_key).values()), {}),
                      "uninstalling removed another program's value")
        opened = self.shell_tool("open", hex_units(dos_path(paths[".tbx"])))
        self.assertFalse(opened["opened"], "a document still opens after uninstalling: %s" % opened)

    def test_documents_open_in_the_per_user_installation(self):
        self.check_documents("user-types")

    def test_documents_open_in_the_per_machine_installation(self):
        self.check_documents("machine")


class Packages(unittest.TestCase):
    """What the installers hold and how they are built, without installing."""

    def setUp(self):
        self.temp = harness.TempFolder()
        self.addCleanup(self.temp.cleanup)

    def test_identities_and_scopes(self):
        expected = identity()
        for (package, version), msi in Built.msi.items():
            with self.subTest(package=package, version=version):
                # One upgrade code for every version and both scopes: the one
                # derived from the maker and the product (or pinned).
                self.assertEqual(msi_property(msi, "UpgradeCode"), "{%s}" % expected["upgradeCode"])
                scope = PACKAGES[package][0]
                self.assertEqual(msi_property(msi, "ProductCode"),
                                 "{%s}" % identity(scope=scope, installerVersion=version)["productCode"])
                if scope == "perMachine":
                    self.assertEqual(msi_property(msi, "ALLUSERS"), "1")
                    self.assertEqual(word_count(msi) & NO_ELEVATION, 0, "a per-machine package must ask for elevation")
                else:
                    self.assertNotIn("ALLUSERS", msi_table(msi, "Property"))
                    self.assertEqual(word_count(msi) & NO_ELEVATION, NO_ELEVATION)
                # Every value of the document types is an HKCR row (root 0),
                # which Windows Installer writes into the scope's classes.
                # The install folder is kept in the scope's own root (HKCU 1, HKLM 2).
                rows = msi_rows(msi, "Registry")
                root = "2" if scope == "perMachine" else "1"
                kept = [row for row in rows if row[0] in ("InstallFolderValue", "InstallFolderOfUpgradeCodeValue")]
                self.assertEqual(sorted(row[1:5] for row in kept), sorted(
                    [[root, FOLDER_KEY, "InstallFolder", "[INSTALLDIR]"],
                     [root, "Software\\Installer folders\\" + expected["upgradeCode"], "InstallFolder",
                      "[INSTALLDIR]"]]))
                # The key paths of the shortcuts' component, and per user of
                # every component: HKCU values (root 1) of the package's own.
                key_paths = [row for row in rows if row[2] == FOLDER_KEY + "\\Components"]
                self.assertEqual({row[1] for row in key_paths}, {"1"})
                components = {row[0] for row in msi_rows(msi, "Component")}
                self.assertEqual(len(key_paths), len(components) - 1 if scope == "perUser" else 1,
                                 "key path values: %s" % key_paths)
                rows = [row for row in rows if row not in kept and row not in key_paths]
                self.assertEqual(len(rows), 0 if package == "user" else 5 * len(FILE_TYPES), rows)
                self.assertEqual({row[1] for row in rows} - {"0"}, set())
                # Add/Remove Programs' links and contact only where given.
                properties = msi_table(msi, "Property")
                for variable, (name, _, value) in ARP.items():
                    self.assertEqual(properties.get(name), value if package == "machine" else None, name)
        # A product code per scope and version (the per-user packages with and
        # without document types are one product built two ways).
        codes = {(PACKAGES[package][0], version): code for (package, version), code in Built.product_codes.items()}
        self.assertEqual(len(set(codes.values())), len(codes), "two versions or scopes share a product code: %s" % codes)

    def test_every_package_passes_the_validation_rules(self):
        # Both scopes with the document types and the desktop shortcut, and
        # the default per-user package: no error of tools/msi_check.
        for (package, version), msi in Built.msi.items():
            with self.subTest(package=package, version=version):
                result = subprocess.run([os.environ.get("PYTHON", "/usr/bin/python3"), os.environ["TOBRILUNEX_MSI_CHECK"],
                                         str(msi)], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn(" error:", result.stdout)

    def test_file_versions_are_the_programs_own(self):
        # Read with pefile, independently of the build's tool.
        import pefile

        def version_resource(data: bytes):
            image = pefile.PE(data=data)
            fixed = image.VS_FIXEDFILEINFO[0]
            version = "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                       fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
            translations = [value for info in image.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var
                            for key, value in var.entry.items() if key in (b"Translation", "Translation")]
            return version, str(int(translations[0].split()[0], 16))

        for package, version in (("user", "1.1.1"), ("machine", "1.2.0")):
            rows = {row[0]: row for row in msi_rows(Built.msi[package, version], "File")}
            by_name = {row[2].split("|")[-1]: row for row in rows.values()}
            for name, path in ((harness.LAUNCHER_NAME, harness.LAUNCHER_NAME), ("javaw.exe", "runtime/bin/javaw.exe")):
                with self.subTest(package=package, version=version, file=name):
                    row = by_name[name]
                    # File, Component_, FileName, FileSize, Version, Language, ...
                    self.assertEqual((row[4], row[5]), version_resource(Built.files[version][path]))
            others = [row for row in rows.values() if not row[2].lower().endswith((".exe", ".dll"))]
            self.assertTrue(others and all(row[4:6] == ["", ""] for row in others),
                            "files without a version resource got a version: %s" % others)

    def test_two_builds_give_the_same_bytes(self):
        # The same parts, copied elsewhere and built in another work folder.
        copy = self.temp.path / "other place"
        shutil.copytree(Built.builds / "parts-1.1.1", copy)
        for package in ("user", "machine"):
            with self.subTest(package=package):
                result, msi = build_msi(self.temp.path / package, "1.1.1", copy / harness.ARCHIVE_NAME, copy / "runtime",
                                        work=self.temp.path / ("another work folder " + package),
                                        extra=PACKAGES[package][1])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                # A timestamped signature differs at every signing: then the
                # installers are compared without it.
                vary = signed_bytes.signatures_vary(os.environ["TOBRILUNEX_MSI_SETTINGS"])
                self.assertEqual(hashlib.sha256(signed_bytes.comparable_bytes(msi, vary)).hexdigest(),
                                 hashlib.sha256(signed_bytes.comparable_bytes(Built.msi[package, "1.1.1"],
                                                                              vary)).hexdigest(),
                                 "two builds of the same installer differ%s"
                                 % (" (their signatures removed)" if vary else ""))

    def test_parts_and_settings_it_cannot_pack_are_refused(self):
        parts = Built.builds / "parts-1.1.1"

        def runtime_with(name):
            runtime = self.temp.path / ("runtime with " + name)
            shutil.copytree(parts / "runtime", runtime)
            (runtime / "lib" / name).write_bytes(b"data")
            return runtime

        def runtime_with_pair():
            runtime = runtime_with("Notes.txt")
            (runtime / "lib" / "NOTES.TXT").write_bytes(b"other data")
            return runtime

        good = parts / "runtime"
        cases = [
            ("the demonstration's stand-in runtime", Path(os.environ["TOBRILUNEX_STAND_IN"]), [],
             "is not a Windows program"),
            # wixl would drop the letter and install a file without a name.
            ("a file name outside Windows-1252", runtime_with("Ωmega.txt"), [], "letters outside Latin-1"),
            # wixl would read it as a variable.
            ("a file name with $", runtime_with("price$list.txt"), [], 'with "$" in it'),
            # Windows Installer keeps 8 bits for the major and minor version.
            ("a version Windows Installer cannot compare", good, ["-DinstallerVersion=256.0.0"],
             "256 is above 255"),
            ("an upgrade code that is no GUID", good, ["-DupgradeCode={F614BA9C-41A5-40FB-9938-911925BAB104}"],
             "TOBRILUNEX_MSI_UPGRADE_CODE: "),
            # The build script checks what it is given as the configuration does.
            ("a scope that is neither", good, ["-Dscope=everyone"], "TOBRILUNEX_MSI_SCOPE: "),
            ("a type Windows runs", good, ["-DfileTypes=.tbx=Drawing;.cmd=Commands"],
             'TOBRILUNEX_MSI_FILE_TYPES: entry ".cmd=Commands"'),
            # Two files whose names differ in letter case only are one file
            # to Windows: the package breaks a validation rule and is refused.
            ("two names one file on Windows", runtime_with_pair(), [],
             "ICE30 error: File"),
        ]  # fmt: skip
        for case, runtime, extra, message in cases:
            with self.subTest(case):
                # The last good installer and its bill stay as they were.
                earlier = self.temp.path / ("%s-1.1.1-windows-x64.msi" % APP_NAME)
                earlier.write_bytes(b"an installer of an earlier run")
                earlier_bill = earlier.with_name(earlier.name + ".cdx.json")
                earlier_bill.write_bytes(b"its bill")
                result, msi = build_msi(self.temp.path, "1.1.1", parts / harness.ARCHIVE_NAME, runtime, extra=extra)
                self.assertNotEqual(result.returncode, 0, "packed anyway")
                self.assertIn(message, " ".join((result.stdout + result.stderr).split()))
                self.assertEqual(msi.read_bytes(), b"an installer of an earlier run",
                                 "a refused build replaced the last good installer")
                self.assertEqual(earlier_bill.read_bytes(), b"its bill", "a refused build replaced the last bill")
                self.assertEqual([p.name for p in self.temp.path.glob("*.msi")], [earlier.name])

    def test_a_signed_installer_holds_the_signed_launcher_and_its_bill_names_it(self):
        key, cert = self.temp.path / "key.pem", self.temp.path / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=Installer test signer", "-days", "2"], check=True, capture_output=True)
        signer = Path(__file__).with_name("sign_with_test_key.cmake")
        # The launcher as the build's own signing leaves it (the build signs
        # its launcher target before the msi target packs it).
        launcher = self.temp.path / "signed" / harness.LAUNCHER_NAME
        launcher.parent.mkdir()
        launcher.write_bytes(Built.files["1.1.1"][harness.LAUNCHER_NAME])
        subprocess.run([os.environ["TOBRILUNEX_CMAKE"], "-Dfile=%s" % launcher, "-Dcert=%s" % cert, "-Dkey=%s" % key,
                        "-P", str(signer)], check=True, capture_output=True)
        sign = ["-DsignCommand=%s;-Dfile=<file>;-Dcert=%s;-Dkey=%s;-P;%s"
                % (os.environ["TOBRILUNEX_CMAKE"], cert, key, signer), "-Dlauncher=%s" % launcher, "-Dsbom=ON"]
        parts = Built.builds / "parts-1.1.1"
        built = []
        for name in ("a", "b"):
            result, msi = build_msi(self.temp.path / name, "1.1.1", parts / harness.ARCHIVE_NAME, parts / "runtime",
                                    extra=sign)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            built.append(msi)
        self.assertTrue(self.signed(built[0]), "the installer is not signed")
        extracted = self.temp.path / "extracted"
        subprocess.run(["msiextract", "-C", str(extracted), str(built[0])], check=True, capture_output=True)
        launchers = list(extracted.rglob(harness.LAUNCHER_NAME))
        self.assertEqual(len(launchers), 1, "launchers in the installer: %s" % launchers)
        self.assertEqual(launchers[0].read_bytes(), launcher.read_bytes(), "the installer's launcher is not the signed one")
        self.assertTrue(self.signed(launchers[0]), "the launcher inside the installer is not signed")
        # The bill names the launcher the installer holds: the signed bytes.
        bill = json.loads(built[0].with_name(built[0].name + ".cdx.json").read_text(encoding="utf-8"))
        text = json.dumps(bill)
        self.assertIn(hashlib.sha256(launcher.read_bytes()).hexdigest(), text, "the bill does not name the signed launcher")
        self.assertNotIn(hashlib.sha256(Built.files["1.1.1"][harness.LAUNCHER_NAME]).hexdigest(), text,
                         "the bill names the launcher as it was before signing")
        # With a fixed signing time, signing keeps the build reproducible.
        self.assertEqual(built[0].read_bytes(), built[1].read_bytes(), "two signed builds differ")

    def test_an_updater_is_installed_beside_the_launcher_only_when_given(self):
        parts = Built.builds / "parts-1.1.1"
        updater = self.temp.path / "signed updater.exe"
        updater.write_bytes(tool("recorder.exe").read_bytes())
        for scope in ("perUser", "perMachine"):
            with self.subTest(scope=scope):
                result, msi = build_msi(self.temp.path / scope, "1.1.1", parts / harness.ARCHIVE_NAME,
                                        parts / "runtime", extra=["-Dscope=" + scope, "-DupdaterFile=%s" % updater])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                files = {row[0]: row for row in msi_rows(msi, "File")}
                self.assertEqual(files["UpdaterFile"][2], "updater.exe")
                components = {row[0]: row for row in msi_rows(msi, "Component")}
                self.assertEqual(components["UpdaterComponent"][2], "INSTALLDIR")
                extracted = self.temp.path / ("extracted-" + scope)
                subprocess.run(["msiextract", "-C", str(extracted), str(msi)], check=True, capture_output=True)
                self.assertEqual([p.read_bytes() for p in extracted.rglob("updater.exe")], [updater.read_bytes()])
                check = subprocess.run(["/usr/bin/python3", os.environ["TOBRILUNEX_MSI_CHECK"], str(msi)],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout)
        self.assertNotIn("UpdaterFile", msi_table(Built.msi["user", "1.1.1"], "File"))

    def signed(self, path: Path) -> bool:
        signature = self.temp.path / "signature.der"
        signature.unlink(missing_ok=True)
        result = subprocess.run(["osslsigncode", "extract-signature", "-in", str(path), "-out", str(signature)],
                                capture_output=True)
        return result.returncode == 0 and signature.exists() and signature.stat().st_size > 0


if __name__ == "__main__":
    unittest.main()
