"""What the hostile-input tests share on top of the end-to-end harness
(tests/e2e/harness.py, whose session, product folders and starter they use).

- ``launch``: one start of a product's launcher through the starter, with
  the dialog read when one is expected; safe for layouts in which the
  recorder's folder is not even a folder.
- ``units``: text as UTF-16 code units, for comparisons that must not
  depend on how Python's json module pairs surrogates.
- ``loaded_modules``: the DLLs a process loaded, from Wine's loader trace.
- ``UnprivilegedSession``: a second Wine world that runs as the unprivileged
  user "nobody", where file permissions apply (root passes every check).

The dialog texts and the command-line limit are the harness's.
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import harness  # noqa: E402  (found through the path above)

from harness import COMMAND_LINE_LIMIT, NO_ARCHIVE_TEXT, NO_RUNTIME_TEXT, START_FAILED_TEXT  # noqa: E402,F401


def units(text: str) -> bytes:
    """UTF-16 code units of a str whose surrogates may be paired or not."""
    return text.encode("utf-16-le", "surrogatepass")


def unit_count(text: str) -> int:
    return len(units(text)) // 2


def launch(product: harness.Product, arguments: Sequence[str] = (), command_line: Optional[str] = None,
           dialog: bool = False, **start_options) -> harness.Launch:
    """Starts the product's launcher through the starter, its command line
    the quoted path followed by `arguments` (or `command_line` as given),
    and waits for it and everything it started."""
    if command_line is None:
        command_line = harness.join_command_line([harness.dos_path(product.exe), *arguments])
    return harness.launch_with_starter(product, command_line, dialog=dialog, **start_options)


_LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(.*)" at ')


def loaded_modules(trace: str) -> Dict[str, List[str]]:
    """Wine's loader trace (WINEDEBUG=+pid,+loaddll) as the modules each
    process loaded, keyed by the main module's file name in lower case;
    Wine writes a backslash doubled and a character outside ASCII as a
    backslash and four hex digits; both are read back."""
    by_process: Dict[str, List[str]] = {}
    for line in trace.splitlines():
        match = _LOADED.match(line)
        if match:
            path = re.sub(r"\\(\\|[0-9a-f]{4})",
                          lambda m: "\\" if m.group(1) == "\\" else chr(int(m.group(1), 16)), match.group(2))
            by_process.setdefault(match.group(1), []).append(path)
    named: Dict[str, List[str]] = {}
    for modules in by_process.values():
        main = modules[0].rsplit("\\", 1)[-1].lower()
        named.setdefault(main, []).extend(module.rsplit("\\", 1)[-1].lower() for module in modules)
    return named


# --- A Wine world for an unprivileged user ---------------------------------

UNPRIVILEGED_USER = "nobody"


def unprivileged_reason() -> Optional[str]:
    """Why no unprivileged session can be had here, or None when it can."""
    if os.geteuid() != 0:
        return "needs root to switch to the user %r" % UNPRIVILEGED_USER
    if shutil.which("setpriv") is None:
        return "needs setpriv (util-linux)"
    try:
        pwd.getpwnam(UNPRIVILEGED_USER)
    except KeyError:
        return "there is no user %r" % UNPRIVILEGED_USER
    return None


def _as_user(uid: int, gid: int) -> List[str]:
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"]


def first_closed_folder(path: Path, uid: int, gid: int) -> Optional[Path]:
    """The first folder on the way to `path` (itself included) that the
    user cannot pass through, or None when every one is open to it. Asked
    of the system as that user, so that access lists and mount options
    count as well as the mode bits."""
    path = Path(os.path.abspath(path))
    for folder in [*reversed(path.parents), path]:
        test = subprocess.run([*_as_user(uid, gid), "test", "-x", str(folder)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if test.returncode != 0:
            return folder
    return None


class UnprivilegedSession(harness.Session):
    """Runs every Wine program as the user "nobody", in a prefix of its own
    in a fresh temporary folder, on the display of `display_session`.
    ``wine`` on the PATH of its environment is a wrapper that drops to that
    user first, so ``wine()`` and the harness's dialog reader work
    unchanged. (``start()`` does not: the starter could not read the spec
    file the harness writes for it.)

    Nothing of the build tree is run or read by that user: the tools are
    copied into the world it owns (the checkout may lie below a folder it
    cannot enter, such as root's home), and its programs run with that
    world as their working folder. If its own folder cannot be reached
    either, the session refuses to start with a message naming the closed
    folder. ``end()`` stops its server and removes the folder; it is safe
    to call at any point, also after a failed start, and a failed start
    calls it itself."""

    TOOLS = ("starter.exe", "dialog_reader.exe", "recorder.exe")

    def __init__(self, display_session: harness.Session):
        user = pwd.getpwnam(UNPRIVILEGED_USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.root = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-unprivileged-")))
        try:
            self._make(display_session)
        except BaseException:
            self.end()
            raise

    def _make(self, display_session: harness.Session):
        self.home = self.root / "home"
        wrappers = self.root / "bin"
        tools = self.root / "tools"
        for folder in (self.home / "prefix", wrappers, tools):
            folder.mkdir(parents=True)
        drop = " ".join(_as_user(self.uid, self.gid))
        for program in ("wine", "wineserver", "wineboot"):
            wrapper = wrappers / program
            wrapper.write_text('#!/bin/sh\nexec %s %s "$@"\n' % (drop, shutil.which(program)))
            wrapper.chmod(0o755)
        for name in self.TOOLS:
            shutil.copyfile(harness.tool(name), tools / name)
        for folder in (self.root, wrappers, tools):
            folder.chmod(0o755)
        self.give_away(self.home)
        closed = first_closed_folder(self.home, self.uid, self.gid)
        if closed is not None:
            raise RuntimeError("the user %r cannot pass through %s (mode %o), on the way to its Wine world %s; "
                               "set TMPDIR to a folder it can reach" % (UNPRIVILEGED_USER, closed,
                                                                         closed.stat().st_mode & 0o7777, self.root))
        self.path = "%s:%s" % (wrappers, os.environ.get("PATH", "/usr/bin:/bin"))
        super().__init__({"prefix": str(self.home / "prefix"), "display": display_session.display}, tools=tools)
        self.working_folder = self.home
        # Prepared as the harness prepares its own world: a persistent server,
        # one initialisation, unmanaged windows and the desktop held open, so
        # that dialogs do not stall on a desktop that comes and goes.
        harness.prepare_wine(self, self.home / "desktop-ready")

    def unix_environment(self, extra=None):
        env = super().unix_environment(extra)
        env.update(PATH=self.path, HOME=str(self.home))
        return env

    def give_away(self, path: Path):
        """Hands `path` and everything below it to the unprivileged user."""
        for folder, subfolders, files in os.walk(path):
            os.chown(folder, self.uid, self.gid)
            for name in subfolders + files:
                os.chown(os.path.join(folder, name), self.uid, self.gid, follow_symlinks=False)

    def new_folder(self) -> Path:
        """A fresh folder the unprivileged user owns."""
        folder = Path(tempfile.mkdtemp(prefix="product-", dir=self.root))
        folder.chmod(0o755)
        self.give_away(folder)
        return folder

    def end(self):
        prefix = self.root / "home" / "prefix"
        if prefix.exists():
            # As the user the server runs as, straight, so that this works
            # even when the session never got as far as its wrappers.
            env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
            env.update(WINEPREFIX=str(prefix), HOME=str(self.root / "home"))
            subprocess.run([*_as_user(self.uid, self.gid), "wineserver", "-k"], env=env, cwd="/",
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=harness.PROCESS_TIMEOUT)
            # `-k` returns once the server is told; wait until it is gone.
            subprocess.run([*_as_user(self.uid, self.gid), "wineserver", "-w"], env=env, cwd="/",
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=harness.PROCESS_TIMEOUT)
        # Wine's last processes may still be writing to the prefix for a
        # moment after the server was told to stop.
        deadline = time.monotonic() + harness.PROCESS_TIMEOUT
        while self.root.exists() and time.monotonic() < deadline:
            shutil.rmtree(self.root, ignore_errors=True)
            time.sleep(0.1)
