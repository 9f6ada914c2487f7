#!/usr/bin/python3
"""Updates end to end, under Wine: copies of version 1.0.0 of the test
product (build_products.py) installed per user, per machine and unpacked
from the ZIP learn of version 2.0.0 from a feed on a loopback server,
fetch it and install it; the launcher then starts version 2.0.0 in the
same folder. Then every attack and fault of one table, each of which must
leave version 1.0.0 installed and starting, with the updater's one-line
reason, and the policy value that turns updates off.

"Starting version N" is what the stand-in runtime (tests/tools/recorder.cpp,
the product's javaw.exe) records when the installed launcher starts it: the
command line names the install folder's archive (app\\updatable.jar), and that file is
version N's archive; the whole folder is version N's files.

Environment: TOBRILUNEX_UPDATE_PRODUCTS (products.json of the fixture) and
the harness's variables.
"""

import hashlib
import io
import json
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

import harness
import update_server
from harness import dos_path, join_command_line, wait_for

PRODUCTS = update_server.load()
APP, MAKER, JAR = PRODUCTS["app_name"], PRODUCTS["maker_name"], PRODUCTS["jar_name"]
V1, V2 = "1.0.0", "2.0.0"
VERSION = PRODUCTS["versions"]
LAUNCHER = VERSION[V1]["launcher_name"]
# The real clock: the fixture's feeds are valid now. After the expiry of
# version 2's feeds (30 days), for the updater's test clock.
NOW = None
EXPIRED = VERSION[V2]["released"] + 30 * 86400 + 1
SEEN_KEY = "HKCU\\Software\\%s\\%s\\Updates" % (MAKER, APP)
POLICY_KEY = "HKLM\\Software\\Policies\\%s\\%s" % (MAKER, APP)
NO_MENU_ENTRIES = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d"}
STOP_POINTS = ("staged", "journal-written", "moved-1", "moved-half", "before-commit", "committed")


def url(path: str) -> str:
    return "http://%s:%d%s" % (PRODUCTS["host"], PRODUCTS["port"], path)


def package_path(version: str, kind: str) -> str:
    """The path a package is served at: the builds' {version}/{file}. The
    per-machine installer has the per-user one's file name (a build makes
    one scope), so it is served from a folder of its own."""
    name = Path(VERSION[version][kind]).name.replace(" ", "%20")
    return "/%s/%s%s" % (version, "per-machine/" if kind == "msi-machine" else "", name)


def write_feed(out: Path, version=V2, key=None, product=None, released=None, packages=None, expires=None) -> bytes:
    """A feed made by the build's own writer; the packages default to
    version 2's three. Each is announced at the path version 2's package of
    its kind is served at."""
    released = VERSION[V2]["released"] if released is None else released
    command = [sys.executable, PRODUCTS["feed_writer"], "--output", str(out), "--product", product or PRODUCTS["product"],
               "--version", version, "--released", str(released), "--key", key or PRODUCTS["update_key"]]
    if expires is not None:
        command += ["--expires", str(expires)]
    for kind, file in (packages or {k: VERSION[V2][k] for k in ("zip", "msi-user", "msi-machine")}).items():
        command += ["--package", kind, "x64", str(file), url(package_path(V2, kind))]
    subprocess.run(command, check=True, capture_output=True)
    return out.read_bytes()


def resign(path: Path, p12: str, password_file: str, out: Path):
    """The file signed again with another key (osslsigncode)."""
    unsigned = out.with_name(out.name + ".unsigned")
    out.unlink(missing_ok=True)
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(path), "-out", str(unsigned)], check=True,
                   capture_output=True)
    subprocess.run(["osslsigncode", "sign", "-pkcs12", p12, "-readpass", password_file, "-h", "sha256",
                    "-in", str(unsigned), "-out", str(out)], check=True, capture_output=True)
    unsigned.unlink()


def zip_members(path) -> dict:
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


def folder_files(version: str) -> dict:
    """{relative path: SHA-256} of the product folder of `version`, as its ZIP holds it."""
    top = VERSION[version]["package_folder"] + "/"
    return {name[len(top):]: hashlib.sha256(data).hexdigest() for name, data in zip_members(VERSION[version]["zip"]).items()}


# What an unpacked folder's switch keeps inside the folder while it runs
# (the staged new version, what it took away, its journal); the launcher
# never looks at them.
SWITCH_NAMES = (".update-new", ".update-old", ".update-journal")


def tree(folder: Path, switching=False) -> dict:
    """{relative path: SHA-256} of the files in `folder`; with `switching`,
    without what a switch left there."""
    return {p.relative_to(folder).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in folder.rglob("*")
            if p.is_file() and not (switching and p.relative_to(folder).parts[0] in SWITCH_NAMES)}


class Run:
    def __init__(self, status, stdout: bytes, stderr: bytes):
        self.status = status
        self.stdout = stdout.decode("utf-8", "replace").replace("\r", "")
        stderr = stderr.decode("utf-8", "replace").replace("\r", "")
        # Wine may add lines of its own on standard error.
        self.reasons = re.findall(r"^updater: .*$", stderr, re.MULTILINE)
        self.stderr = stderr

    def __repr__(self):
        return "exit status %d, stdout %r, stderr %r" % (self.status, self.stdout, self.stderr[-2000:])


class UpdateTestCase(unittest.TestCase):
    """Installs version 1 one way, runs its updater against the server."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.session = harness.session()
        folders = json.loads(cls.session.wine(harness.tool("shell_tool.exe"), ["folders"]).stdout)
        cls.folders = folders

    def setUp(self):
        self.temp = harness.TempFolder()
        self.addCleanup(self.temp.cleanup)
        self.server = update_server.UpdateServer(PRODUCTS["host"], PRODUCTS["port"])
        self.addCleanup(self.server.stop)
        self.forget_what_was_seen()
        self.addCleanup(self.forget_what_was_seen)

    # --- The world ---------------------------------------------------------------

    def forget_what_was_seen(self):
        self.session.wine("reg", ["delete", SEEN_KEY, "/f"])
        staging = self.unix_path(self.folders["local_appdata"] + "\\%s\\%s\\Updates" % (MAKER, APP))
        shutil.rmtree(staging, ignore_errors=True)

    def unix_path(self, windows_path: str) -> Path:
        result = subprocess.run(["winepath", "-u", windows_path], env=self.session.unix_environment(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=harness.PROCESS_TIMEOUT)
        return Path(result.stdout.strip())

    def publish(self, feed: bytes = None, **files):
        """The feed, and version 2's packages as built unless given."""
        self.server.clear()
        self.server.publish("/feed", feed if feed is not None else self.feed())
        for kind in ("zip", "msi-user", "msi-machine"):
            data, options = files.get(kind, (VERSION[V2][kind], {}))
            self.server.publish(package_path(V2, kind), data, **options)

    def feed(self, **changes) -> bytes:
        return write_feed(self.temp.path / ("feed-%d" % len(list(self.temp.path.glob("feed-*")))), **changes)

    def install(self, kind: str) -> Path:
        """Version 1 installed as `kind` (zip, msi-user, msi-machine): its folder (Unix path)."""
        if kind == "zip":
            parent = self.temp.path / "Programme für Jürgen"
            with zipfile.ZipFile(VERSION[V1]["zip"]) as archive:
                archive.extractall(parent)
            return parent / VERSION[V1]["package_folder"]
        self.addCleanup(self.uninstall, kind)
        status = self.session.wine("msiexec", ["/i", dos_path(VERSION[V1][kind]), "/qn"],
                                   extra_env=NO_MENU_ENTRIES).returncode
        self.assertEqual(status, 0, "installing version 1 (%s) failed" % kind)
        if kind == "msi-machine":
            return self.unix_path(self.folders["program_files"] + "\\" + APP)
        return self.unix_path(self.folders["local_appdata"] + "\\Programs\\" + APP)

    def uninstall(self, kind: str):
        for version in (V1, V2):
            self.session.wine("msiexec", ["/x", dos_path(VERSION[version][kind]), "/qn"], extra_env=NO_MENU_ENTRIES)

    def updater_environment(self, now, stop_at) -> dict:
        env = {} if now is None else {"TOBRILUNEX_UPDATE_TEST_NOW": str(now)}
        if stop_at:
            env["TOBRILUNEX_UPDATE_TEST_STOP_AT"] = stop_at
        env.update(NO_MENU_ENTRIES)
        return env

    def updater(self, folder: Path, *args, now=NOW) -> Run:
        """updater.exe run by itself: its status and streams. For `check`, and
        for an `apply` refused before the hand-over to its staged copy."""
        completed = self.session.wine(folder / "updater.exe", list(args), extra_env=self.updater_environment(now, None))
        return Run(completed.returncode, completed.stdout, completed.stderr)

    def apply(self, folder: Path, now=NOW, stop_at=None, restart=False) -> Run:
        """`updater.exe apply` as the application calls it: started by a
        program that then exits (update_app), in a job of the starter's that
        ends when the updater and its staged copy have ended; the streams are
        everything the two wrote. The status is update_app's (0: started)."""
        spec = self.temp.path / ("apply-%d.spec" % len(list(self.temp.path.glob("apply-*.spec"))))
        app = harness.dos_path(self.session.tool("update_app.exe"))
        updater = self.session_path(folder) + "\\updater.exe"
        spec.write_text("application=%s\ncommand_line=%s\npipes=1\n"
                        % (harness.hex_units(app), harness.hex_units(join_command_line([app, updater, "apply", *(["--restart"] if restart else [])]))))
        completed = self.session.wine(self.session.tool("starter.exe"), ["run", dos_path(spec)],
                                      extra_env=self.updater_environment(now, stop_at))
        self.assertEqual(completed.returncode, 0, completed)
        report = json.loads(completed.stdout)
        self.assertTrue(report["created"] and report["all_exited"], report)
        return Run(report["exit_code"], bytes.fromhex(report["stdout_hex"]), bytes.fromhex(report["stderr_hex"]))

    def assert_installed(self, run: Run, version=V2):
        self.assertEqual((run.status, run.stdout, run.reasons), (0, "installed %s\n" % version, []), run)

    # --- Checks ------------------------------------------------------------------

    def assert_starts(self, folder: Path, version: str, switching=False):
        """The folder holds exactly `version`'s files, and its launcher starts
        that version's runtime on that version's archive, in the folder.

        With `switching` (a switch killed part way), the folder may also hold
        what the switch left for the next run, and the two programs at its
        top (the launcher, the updater) may still be either version's: the
        switch puts them in place after its commit, and what starts is
        decided by app\\ and runtime\\ alone."""
        files, expected = tree(folder, switching), folder_files(version)
        if switching:
            either = {name: {folder_files(v)[name] for v in (V1, V2)} for name in (LAUNCHER, "updater.exe")}
            for name, hashes in either.items():
                self.assertIn(files.get(name), hashes, "%s in %s is neither version's" % (name, folder))
                files[name] = expected[name]
        self.assertEqual(files, expected, "the files in %s are not version %s's" % (folder, version))
        result = self.session.wine(folder / LAUNCHER, [])
        self.assertEqual(result.returncode, 0, "the launcher did not start: %r" % result.stderr)
        self.assert_started(folder, version)

    def assert_started(self, folder: Path, version: str):
        """The launcher in `folder` has started that version's runtime on
        that version's archive, in the folder (the stand-in runtime's record)."""
        record = folder / "runtime" / "bin" / "received.json"
        self.assertTrue(wait_for(record.exists), "the launcher in %s never started the runtime" % folder)
        received = json.loads(record.read_text(encoding="ascii"))
        record.unlink()
        windows = self.session_path(folder)
        self.assertEqual(received["command_line"], join_command_line(
            [windows + "\\runtime\\bin\\javaw.exe", *harness.RUNTIME_OPTIONS, windows + "\\app\\" + JAR]))
        self.assertEqual(received["working_directory"], windows)
        archive = self.unix_path(windows + "\\app\\" + JAR).read_bytes()
        self.assertEqual(archive, Path(VERSION[version]["jar"]).read_bytes(), "the archive started is not %s's" % version)

    def session_path(self, folder: Path) -> str:
        result = subprocess.run(["winepath", "-w", str(folder)], env=self.session.unix_environment(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=harness.PROCESS_TIMEOUT)
        return result.stdout.strip()

    def assert_nothing_beside(self, folder: Path):
        """Nothing of the switch is left beside an unpacked folder."""
        self.assertEqual(sorted(p.name for p in folder.parent.iterdir()), [folder.name])

    def assert_refused(self, run: Run, reason: str):
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.stdout, "", run)
        self.assertEqual(len(run.reasons), 1, run)
        self.assertRegex(run.reasons[0], reason)


class UpdateTest(UpdateTestCase):
    """Version 1, installed each way, updates itself to version 2."""

    def check_update(self, kind: str):
        folder = self.install(kind)
        self.assert_starts(folder, V1)
        self.publish()
        run = self.updater(folder, "check")
        self.assertEqual((run.status, run.stdout), (1, "available 2.0.0\n"), run)
        self.assert_installed(self.apply(folder))
        self.assert_starts(folder, V2)
        run = self.updater(folder, "check")
        self.assertEqual((run.status, run.stdout), (0, "current 2.0.0\n"), run)
        return folder

    def test_an_unpacked_folder_updates_in_place(self):
        folder = self.check_update("zip")
        self.assert_nothing_beside(folder)

    def test_a_per_user_installation_updates(self):
        self.check_update("msi-user")

    def test_a_per_machine_installation_updates(self):
        self.check_update("msi-machine")

    def test_the_builds_own_feed_updates_an_unpacked_folder_and_restarts_it(self):
        # What `update_feed` wrote beside version 2's packages, as a vendor
        # publishes it; with --restart the new version is started at once.
        folder = self.install("zip")
        self.publish(Path(VERSION[V2]["feed"]).read_bytes())
        self.assert_installed(self.apply(folder, restart=True))
        self.assert_started(folder, V2)
        self.assert_starts(folder, V2)

    def test_the_policy_value_turns_updates_off(self):
        folder = self.install("zip")
        self.publish()
        self.addCleanup(self.session.wine, "reg", ["delete", POLICY_KEY, "/f"])
        result = self.session.wine("reg", ["add", POLICY_KEY, "/v", "DisableUpdates", "/t", "REG_DWORD", "/d", "1",
                                           "/f"])
        self.assertEqual(result.returncode, 0)
        for command in ("check", "apply"):
            with self.subTest(command):
                run = self.updater(folder, command)
                self.assertEqual((run.status, run.stdout), (3, "off\n"), run)
        self.assertEqual(self.server.requests, [], "the updater asked the server although updates are off")
        self.assert_starts(folder, V1)


class AttackTest(UpdateTestCase):
    """Every attack and fault leaves version 1 installed and starting, with
    one reason; where the fault goes away, the next attempt succeeds."""

    def test_attacks_and_faults(self):
        work = self.temp.path / "attacks"
        work.mkdir()
        zip2 = Path(VERSION[V2]["zip"]).read_bytes()
        changed_zip = bytearray(zip2)
        changed_zip[len(zip2) // 2] ^= 0x01
        # Version 2's ZIP with its programs signed by someone else.
        foreign_zip = work / "foreign.zip"
        with zipfile.ZipFile(VERSION[V2]["zip"]) as original, zipfile.ZipFile(foreign_zip, "w") as out:
            for info in original.infolist():
                data = original.read(info)
                if info.filename.endswith(".exe"):
                    (work / "program.exe").write_bytes(data)
                    resign(work / "program.exe", PRODUCTS["other_p12"], PRODUCTS["other_pass"], work / "resigned.exe")
                    data = (work / "resigned.exe").read_bytes()
                out.writestr(info, data)
        foreign_packages = {"zip": foreign_zip}
        feed = self.feed()
        changed_feed = bytearray(feed)
        changed_feed[feed.index(b"expires ") + 9] ^= 0x01

        # The reasons as the updater gives them, whole (the addresses and the
        # system's texts vary).
        signature = r"^updater: the feed's signature is not valid$"
        zip_url = re.escape(url(package_path(V2, "zip")))
        cases = [
            # (what, feed, packages served {kind: (data, options)}, time, reason)
            ("a feed signed by another key", lambda: self.feed(key=PRODUCTS["other_update_key"]), {}, NOW, signature),
            ("one byte of the feed changed", lambda: bytes(changed_feed), {}, NOW, signature),
            ("one byte of the package changed", None, {"zip": (bytes(changed_zip), {})}, NOW,
             r"^updater: the package's SHA-256 is not the one the feed announced$"),
            ("a package signed by another publisher", lambda: self.feed(packages=foreign_packages),
             {"zip": (foreign_zip, {})}, NOW,
             r"^updater: the package is signed by another publisher \(.*Someone Else Ltd.*, not .*%s.*\)$" % MAKER),
            ("a feed for another product", lambda: self.feed(product="{00000000-1111-2222-3333-444444444444}"), {},
             NOW, r"^updater: the feed is for another product \(\{00000000-1111-2222-3333-444444444444\}\)$"),
            ("an expired feed", None, {}, EXPIRED, r"^updater: the feed has expired$"),
            ("a truncated download", None, {"zip": (zip2, {"cut": len(zip2) // 3})}, NOW,
             r"^updater: cannot download the package: the download of %s ended early$" % zip_url),
            ("the server gone in the middle", None, {"zip": (zip2, {"gone": True})}, NOW,
             r"^updater: cannot download the package: cannot fetch %s: \S" % zip_url),
        ]  # fmt: skip
        folder = self.install("zip")
        for what, make_feed, served, now, reason in cases:
            with self.subTest(what):
                self.forget_what_was_seen()
                if not self.server_alive():
                    self.server = update_server.UpdateServer(PRODUCTS["host"], PRODUCTS["port"])
                    self.addCleanup(self.server.stop)
                self.publish(make_feed() if make_feed else feed, **served)
                run = self.updater(folder, "apply", now=now)
                self.assert_refused(run, reason)
                self.assert_starts(folder, V1)
                self.assert_nothing_beside(folder)

        # Rollback and replay: correctly signed, but not newer than what is
        # installed or what this user has seen.
        self.forget_what_was_seen()
        if not self.server_alive():
            self.server = update_server.UpdateServer(PRODUCTS["host"], PRODUCTS["port"])
            self.addCleanup(self.server.stop)
        with self.subTest("a correctly signed feed for an older version"):
            self.publish(self.feed(version="0.9.0", packages={"zip": VERSION[V1]["zip"]}))
            for command in ("check", "apply"):
                run = self.updater(folder, command)
                self.assertEqual((run.status, run.stdout), (0, "current 1.0.0\n"), run)
            self.assert_starts(folder, V1)
        with self.subTest("an older feed replayed after a newer one was seen"):
            self.publish(self.feed())
            self.assertEqual(self.updater(folder, "check").status, 1)
            for older in (self.feed(released=VERSION[V2]["released"] - 3600),
                          self.feed(version="1.5.0", released=VERSION[V2]["released"] + 60)):
                self.publish(older)
                self.assert_refused(self.updater(folder, "apply"),
                                    r"^updater: the feed \(\d+\.\d+\.\d+\) is older than one seen before "
                                    r"\(2\.0\.0\): a replay$")
                self.assert_starts(folder, V1)

        # With the faults gone, the next attempt succeeds.
        self.publish(feed)
        self.assert_installed(self.apply(folder))
        self.assert_starts(folder, V2)
        self.assert_nothing_beside(folder)

    def server_alive(self) -> bool:
        return not self.server._stopped

    def test_the_updater_killed_while_switching_an_unpacked_folder(self):
        for stop in STOP_POINTS:
            with self.subTest(stop_at=stop):
                self.forget_what_was_seen()
                folder = self.install("zip")
                self.publish()
                killed = self.apply(folder, stop_at=stop)
                self.assertEqual((killed.stdout, killed.reasons), ("", []), killed)
                # Before the commit the old version is whole, after it the new.
                self.assert_starts(folder, V2 if stop == "committed" else V1, switching=True)
                # The next run finishes or undoes what is left, then updates.
                run = self.apply(folder)
                self.assertEqual((run.status, run.reasons), (0, []), run)
                self.assertIn(run.stdout, ("installed 2.0.0\n", "current 2.0.0\n"), run)
                self.assert_starts(folder, V2)
                self.assert_nothing_beside(folder)
                shutil.rmtree(folder.parent)

    def test_a_per_user_installation_refuses_a_changed_installer(self):
        folder = self.install("msi-user")
        msi = bytearray(Path(VERSION[V2]["msi-user"]).read_bytes())
        msi[len(msi) // 2] ^= 0x01
        self.publish(**{"msi-user": (bytes(msi), {})})
        self.assert_refused(self.updater(folder, "apply"),
                            r"^updater: the package's SHA-256 is not the one the feed announced$")
        # Another publisher's installer, announced with its own hash.
        foreign = self.temp.path / "foreign.msi"
        resign(Path(VERSION[V2]["msi-user"]), PRODUCTS["other_p12"], PRODUCTS["other_pass"], foreign)
        self.publish(self.feed(packages={"msi-user": foreign}), **{"msi-user": (foreign, {})})
        self.assert_refused(self.updater(folder, "apply"),
                            r"^updater: the package is signed by another publisher \(.*Someone Else Ltd.*\)$")
        self.assert_starts(folder, V1)


if __name__ == "__main__":
    unittest.main()
