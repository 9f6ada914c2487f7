"""What the hostile-input tests share on top of the end-to-end harness
(tests/e2e/harness.py, whose session, product folders and starter they use).

- The dialog texts the launcher shows, exactly.
- ``launch``: one start of a product's launcher through the starter, with
  the dialog read when one is expected; safe for layouts in which the
  recorder's folder is not even a folder.
- ``units``: text as UTF-16 code units, for comparisons that must not
  depend on how Python's json module pairs surrogates.
- ``loaded_modules``: the DLLs a process loaded, from Wine's loader trace.
- ``UnprivilegedSession``: a second Wine world that runs as the unprivileged
  user "nobody", where file permissions apply (root passes every check).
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

NO_RUNTIME_TEXT = (
    "The 'runtime' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first."
)
NO_APP_TEXT = (
    "The 'app' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first."
)
START_FAILED_TEXT = "Could not start the program:\n"

# The system's limit for a command line, its terminating zero included.
COMMAND_LINE_LIMIT = 32767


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


class UnprivilegedSession(harness.Session):
    """Runs every Wine program as the user "nobody", in a prefix of its own
    in a fresh temporary folder, on the display of `display_session`. ``wine`` on the PATH of its environment
    is a wrapper that drops to that user first, so ``wine()`` and the
    harness's dialog reader work unchanged. (``start()`` does not: the
    starter could not read the spec file the harness writes for it.)"""

    def __init__(self, display_session: harness.Session):
        user = pwd.getpwnam(UNPRIVILEGED_USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid
        # Open to everyone for passing through, as every folder above it is.
        self.root = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-unprivileged-")))
        self.home = self.root / "home"
        wrappers = self.root / "bin"
        for folder in (self.home / "prefix", wrappers):
            folder.mkdir(parents=True)
        drop = "setpriv --reuid=%d --regid=%d --clear-groups" % (self.uid, self.gid)
        for program in ("wine", "wineserver", "wineboot"):
            wrapper = wrappers / program
            wrapper.write_text('#!/bin/sh\nexec %s %s "$@"\n' % (drop, shutil.which(program)))
            wrapper.chmod(0o755)
        self.root.chmod(0o755)
        self.give_away(self.home)
        self.path = "%s:%s" % (wrappers, os.environ.get("PATH", "/usr/bin:/bin"))
        super().__init__({"prefix": str(self.home / "prefix"), "display": display_session.display})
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
        subprocess.run(["wineserver", "-k"], env=self.unix_environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=harness.PROCESS_TIMEOUT)
        # Wine's last processes may still be writing to the prefix for a
        # moment after the server was told to stop.
        deadline = time.monotonic() + harness.PROCESS_TIMEOUT
        while self.root.exists() and time.monotonic() < deadline:
            shutil.rmtree(self.root, ignore_errors=True)
            time.sleep(0.1)
