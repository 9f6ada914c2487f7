"""Runs the real Tobrilunex.exe under Wine and reports what it did.

The pieces
----------
Session
    One Wine world for a whole CTest run: an Xvfb display (for dialogs), a
    WINEPREFIX initialised once, a persistent wineserver (so that each
    program start costs milliseconds, not seconds) and a process that keeps
    the desktop open (so that Wine's desktop process is not started afresh,
    inside a test's job, by the first dialog). The CTest fixture
    ``tobrilunex_wine`` creates it (``harness.py setup``) and ends it
    (``harness.py cleanup``); its state file is named by the environment
    variable TOBRILUNEX_E2E_SESSION. Without that variable, ``session()``
    makes a private session for this Python process and ends it at exit,
    so a test file also runs on its own: ``python3 test_launch.py``.

    The executables come from TOBRILUNEX_EXE (the launcher) and
    TOBRILUNEX_TOOLS (the folder with recorder.exe, starter.exe and
    dialog_reader.exe); tests/e2e/CMakeLists.txt sets both. The product's
    names (LAUNCHER_NAME, APP_TITLE, ARCHIVE_NAME) come from the product.json
    the build writes, named by TOBRILUNEX_PRODUCT, and are today's default
    names without it; without TOBRILUNEX_EXE the launcher is the one named
    there.

Product(parent, name=..., runtime=..., archive=...)
    A product folder: Tobrilunex.exe at the top, the recorder as
    runtime\\bin\\javaw.exe (or nothing, a folder, a file that is no
    program) and a file as app\\builder.jar (or nothing, or a folder). The
    recorder (tests/tools/recorder.cpp) writes runtime\\bin\\received.json
    when it runs: ``product.received()`` reads it (None when it never ran),
    ``product.wait_received()`` polls for it. ``expected_command_line(args)``
    is the child's command line for forwarded args.

LauncherTestCase
    A unittest.TestCase with ``self.session`` and a fresh temporary folder
    per test (``self.temp.path``, removed afterwards unless
    TOBRILUNEX_E2E_KEEP is set); ``self.product(...)`` makes a product in a
    folder of its own there.

Running programs
    ``session.wine(path, args, extra_env)`` runs a program with ``wine``
    and its Unix argv (Wine makes the command line) and returns when that
    program ends: exit status and the Unix-side stdout/stderr.
    ``session.start(application=, command_line=, environment=, ...)`` runs
    a program through the starter (tests/tools/starter.cpp) with an exact
    command line and environment block, optionally an inheritable probe
    handle, pipes as its standard streams, extra creation flags; it waits
    for the program and everything it started (a job) and reports the
    exit status and how many processes ran.
    ``session.watch_dialog(folder)`` starts the dialog reader (for boxes of
    programs below `folder` only) before the program; ``.result()`` gives
    what the box showed, after pressing OK.
    ``launch_with_wine(product, args, dialog=)`` and
    ``launch_with_starter(product, command_line=, dialog=, **start)``
    combine these into a ``Launch`` (exit_code, dialog, received, report,
    stdout, stderr). Both watch for a dialog whether or not one is
    expected: a box nobody expected is closed at once and fails the
    launch with UnexpectedDialog, naming its title and text, instead of
    leaving the launcher waiting for a user until a timeout; an expected
    box that never came fails it with MissingDialog as soon as the
    launcher has ended.
    ``session.system_message(code)``, ``session.path_names(path)`` (8.3 and
    long forms) and ``session.signal(event)`` ask the starter.
    ``session.read_resources(reader, path)`` runs the resource reader
    (tests/image) on an executable and checks that its report is whole.
    ``build_settings(file, names)`` reads values from the build's packaging
    settings files (scope, document types, signing), so that tests prove
    the product as configured rather than the defaults.

What the launcher says and does, once for every test
    LAUNCHER_NAME, APP_TITLE, ARCHIVE_NAME, RUNTIME_OPTIONS, the dialog
    texts (NO_PROGRAM_FOLDER_TEXT, NO_RUNTIME_TEXT, NO_ARCHIVE_TEXT,
    START_FAILED_TEXT) and COMMAND_LINE_LIMIT.

Text
    Windows text is handed around as Python str holding UTF-16 code units
    (lone surrogates are kept as such, ``"\\ud800"``), converted losslessly
    with ``hex_units``; a surrogate pair reads back as the one character it
    spells. ``dos_path`` turns a Unix path into Wine's Z: path.
    ``quote_argument``/``join_command_line`` write a child's command line
    by the Windows convention, as the launcher must.

What Wine does differently from Windows (measured; tests rely on it)
    - An empty command line given to CreateProcessW is replaced by the
      program's quoted path.
    - A program started by an 8.3 path already sees its long path as its
      own module name; other letter case and symbolic links stay as
      started.
    - Every process gets WINE*, SystemDrive and SystemRoot appended to its
      environment; a given SystemRoot (any letter case) is dropped first.
    - The error mode is not inherited; junctions cannot be made; a program
      beyond MAX_PATH cannot be started.
    - Wine's child processes inherit the Unix descriptors of their parent,
      so a pipe read to its end waits for grandchildren too.

A second Wine world (another prefix, another user) on the same display:
a Session subclass with its own unix_environment, tools and working
folder, then ``prepare_wine``. The demonstration and the benchmarks
prepare theirs with ``harness.py prepare``.

Fixture use from another test folder (CMake)::

    tobrilunex_add_wine_test(NAME hostile.foo SCRIPT test_foo.py)

Everything waits by polling with a bound (``wait_for``); nothing asserts
on time.
"""

import atexit
import ctypes
import dataclasses
import json
import ntpath
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Dict, List, Optional, Sequence

# Every Wine process of the tests runs without address-space randomisation.
# Wine's loader (/usr/lib/wine/wine64) is a program at a fixed address that
# ends at 0x7d005000, and every process maps the system's shared user data
# at the fixed address 0x7ffe0000. The kernel (measured on 6.18) starts the
# Unix heap of such a program anywhere in the gigabyte above it: now and
# then on that page, and the process ends at once, status 1, with nothing
# but Wine's "failed to map the shared user data: c0000018" (measured: 7
# of 42,000 starts, so now and then one in a whole run of the suite).
# Without randomisation the heap starts right after the loader, always (0
# of 42,000). The setting (a personality flag) passes to every program
# started from here on, and to everything those start: the servers, the
# tools, the product under test.
ADDR_NO_RANDOMIZE = 0x0040000


def fixed_address_space():
    """Turns address-space randomisation off for the programs this process
    starts from now on (Linux; elsewhere a no-op)."""
    if not sys.platform.startswith("linux"):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current != -1 and not current & ADDR_NO_RANDOMIZE:
        if libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
            raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE) failed")


fixed_address_space()


def _built_product() -> dict:
    """The names of the build under test, from the product.json it writes
    (named by TOBRILUNEX_PRODUCT); empty without it, for the default names."""
    path = os.environ.get("TOBRILUNEX_PRODUCT")
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


PRODUCT = _built_product()
LAUNCHER_NAME = PRODUCT.get("exeName", "Tobrilunex.exe")
APP_TITLE = PRODUCT.get("appName", "Tobrilunex")
ARCHIVE_NAME = PRODUCT.get("jarName", "builder.jar")
# The fixed options before the archive, in their order.
RUNTIME_OPTIONS = ["-Xms64m", "-Xmx1024m", "-Dfile.encoding=UTF-8", "-jar"]

# The launcher's dialog texts, exactly.
NO_PROGRAM_FOLDER_TEXT = "Cannot find the program folder."
NO_RUNTIME_TEXT = (
    "The 'runtime' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first."
)
NO_ARCHIVE_TEXT = (
    "The 'app' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first."
)
START_FAILED_TEXT = "Could not start the program:\n"

# The system's limit for a command line, its terminating zero included.
COMMAND_LINE_LIMIT = 32767
# Wine's own processes may take this long when the machine is busy; a test
# that waits longer has hung.
PROCESS_TIMEOUT = 120
DIALOG_TIMEOUT_MS = 30000
# How long the dialog reader may take to report a box it has already closed.
DIALOG_REPORT_GRACE = 15

SESSION_VARIABLE = "TOBRILUNEX_E2E_SESSION"

ERROR_INTERNAL_ERROR = 1359


# --- Text -----------------------------------------------------------------


def hex_units(text: str) -> str:
    """UTF-16 code units as four hex digits each; lone surrogates allowed."""
    data = text.encode("utf-16-be", "surrogatepass")
    return data.hex()


def dos_path(path) -> str:
    """The Windows path Wine gives a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(str(path)).replace("/", "\\")


def quote_argument(argument: str) -> str:
    """One element of a child's command line, by the Windows convention:
    empty as "", untouched without space, tab or quote, else quoted with
    backslashes doubled before a quote and at the end."""
    if argument == "":
        return '""'
    if not any(c in argument for c in ' \t"'):
        return argument
    enclose = " " in argument or "\t" in argument
    out = []
    backslashes = 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * backslashes + 1) + '"')
        else:
            out.append("\\" * backslashes + c)
        backslashes = 0
    if enclose:
        out.append("\\" * (2 * backslashes))
        return '"' + "".join(out) + '"'
    out.append("\\" * backslashes)
    return "".join(out)


def join_command_line(arguments: Sequence[str]) -> str:
    return " ".join(quote_argument(a) for a in arguments)


def environment_block(entries: Sequence[str]) -> str:
    """An environment block: entries each ended by a zero, then a zero."""
    if not entries:
        return "\0\0"
    return "".join(e + "\0" for e in entries) + "\0"


def wait_for(condition, timeout=PROCESS_TIMEOUT) -> bool:
    """Polls `condition` until it holds (True) or `timeout` passes (False)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


# --- Session --------------------------------------------------------------


def _tool_dir() -> Path:
    return Path(os.environ.get("TOBRILUNEX_TOOLS", ""))


def launcher_exe() -> Path:
    path = os.environ.get("TOBRILUNEX_EXE") or PRODUCT.get("exe")
    if not path:
        raise RuntimeError("neither TOBRILUNEX_EXE nor TOBRILUNEX_PRODUCT is set: run the tests through CTest")
    return Path(path)


def tool(name: str) -> Path:
    return _tool_dir() / name


def build_settings(settings_file, names: Sequence[str]) -> Dict[str, str]:
    """{name: value} of `names` as the build's packaging settings file
    (packaging/zip.settings.cmake, packaging/installer.settings.cmake) gives them to its scripts:
    how the product was configured (scope, document types, signing), read
    from the build, never assumed to be the defaults."""
    script = Path(__file__).with_name("print_settings.cmake")
    result = subprocess.run([os.environ.get("TOBRILUNEX_CMAKE", "cmake"), "-DsettingsFile=%s" % settings_file,
                             "-Dnames=" + ";".join(names), "-P", str(script)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=PROCESS_TIMEOUT)
    if result.returncode != 0:
        raise RuntimeError("reading %s failed (%d): %s" % (settings_file, result.returncode, result.stderr))
    values = dict(line.split("\t", 1) for line in result.stdout.splitlines() if "\t" in line)
    return {name: bytes.fromhex(values[name]).decode("utf-8") for name in names}


@dataclasses.dataclass
class Completed:
    returncode: int
    stdout: bytes
    stderr: bytes


class Session:
    """A running Wine world; see the module documentation."""

    def __init__(self, state: dict, tools: Optional[Path] = None):
        self.prefix = state["prefix"]
        self.display = state["display"]
        self.state = state
        # Where the session's own Windows tools lie: the build's, unless a
        # session keeps copies of its own (see the hostile tests' second
        # world, whose user cannot read the build tree).
        self.tools = Path(tools) if tools is not None else _tool_dir()
        # The Unix working folder of every Wine program of the session.
        self.working_folder: Optional[Path] = None

    def tool(self, name: str) -> Path:
        return self.tools / name

    # The Unix environment every Wine program of the session runs with.
    def unix_environment(self, extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and k != "DISPLAY"}
        env.update(
            WINEPREFIX=self.prefix,
            # Wine's own error reports (and nothing else of its tracing)
            # reach the program's stderr: a program that Wine itself could
            # not start is then not silent.
            WINEDEBUG="-all,err+all",
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
        )
        if self.display:
            env["DISPLAY"] = self.display
        if extra:
            env.update(extra)
        return env

    def wine(self, program, args: Sequence[str] = (), extra_env=None, timeout=PROCESS_TIMEOUT) -> Completed:
        """Runs `program` (a Unix path) with `wine`, its Unix argv as given,
        and returns when that program has ended (not its children)."""
        # Wine's child processes inherit the Unix side's descriptors: with
        # pipes, reading to their end would wait for the children as well.
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            result = subprocess.run(
                ["wine", str(program), *args],
                env=self.unix_environment(extra_env),
                cwd=self.working_folder,
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
                timeout=timeout,
            )
            stdout.seek(0)
            stderr.seek(0)
            return Completed(result.returncode, stdout.read(), stderr.read())

    def _tool_json(self, *args: str) -> dict:
        result = self.wine(self.tool("starter.exe"), list(args))
        if result.returncode != 0:
            raise RuntimeError("starter %s failed with status %d: stdout %r, stderr %r"
                               % (args, result.returncode, result.stdout, result.stderr))
        return json.loads(result.stdout)

    def start(
        self,
        application: Optional[str] = None,
        command_line: Optional[str] = None,
        environment: Optional[Sequence[str]] = None,
        environment_block_text: Optional[str] = None,
        directory: Optional[str] = None,
        probe: bool = False,
        pipes: bool = False,
        inherit: bool = True,
        creation_flags: int = 0,
        spec_folder=None,
    ) -> dict:
        """Starts a program through the starter (see starter.cpp) and returns
        its report: created, create_error, exit_code, total_processes (the
        program and everything it started), all_exited, probe, and with
        pipes stdout/stderr (bytes, decoded from stdout_hex/stderr_hex).
        Windows paths and texts are str; None leaves a field out."""
        lines = []
        if application is not None:
            lines.append("application=" + hex_units(application))
        if command_line is not None:
            lines.append("command_line=" + hex_units(command_line))
        if environment is not None:
            environment_block_text = environment_block(environment)
        if environment_block_text is not None:
            lines.append("environment=" + hex_units(environment_block_text))
        if directory is not None:
            lines.append("directory=" + hex_units(directory))
        if probe:
            lines.append("probe=1")
        if pipes:
            lines.append("pipes=1")
        if not inherit:
            lines.append("inherit=0")
        if creation_flags:
            lines.append("flags=%x" % creation_flags)
        fd, spec_path = tempfile.mkstemp(prefix="start-", suffix=".spec", dir=spec_folder)
        try:
            with os.fdopen(fd, "w") as spec:
                spec.write("\n".join(lines) + "\n")
            # Under load Wine's CreateProcessW now and then fails with
            # ERROR_INTERNAL_ERROR before anything has started; such a start
            # is made again, any other outcome is the test's.
            for _ in range(3):
                report = self._tool_json("run", dos_path(spec_path))
                if report.get("created") or report.get("create_error") != ERROR_INTERNAL_ERROR:
                    break
        finally:
            os.unlink(spec_path)
        for stream in ("stdout", "stderr"):
            if stream + "_hex" in report:
                report[stream] = bytes.fromhex(report.pop(stream + "_hex"))
        return report

    def read_resources(self, reader, path) -> Dict[str, str]:
        """What the system's own interfaces make of the executable at `path`
        (a Unix path), as the resource reader (tests/image/resource_reader.cpp,
        at the Unix path `reader`) prints it: {key: value}. A run that fails
        or whose report was cut short (no final "end" line) raises
        AssertionError with its status and both streams: the reader's own
        failures are "KEY<TAB>error N" lines on stdout, Wine's on stderr."""
        run = self.wine(reader, [dos_path(path)])
        lines = run.stdout.decode("utf-8", "replace").splitlines()
        if run.returncode != 0 or not lines or lines[-1] != "end\t":
            raise AssertionError("the resource reader %s on %s with status %d: stdout %r, stderr %r"
                                 % ("failed" if run.returncode else "stopped short", path, run.returncode,
                                    run.stdout, run.stderr))
        return dict(line.split("\t", 1) for line in lines[:-1] if "\t" in line)

    def system_message(self, code: int) -> str:
        """The system's message for an error code, as the launcher looks it up
        (U.S. English first), trailing line breaks removed."""
        return self._tool_json("message", str(code))["message"]

    def path_names(self, windows_path: str) -> dict:
        """{"short": 8.3 form, "long": long form} of an existing path."""
        return self._tool_json("names", hex_units(windows_path))

    def signal(self, event_name: str):
        """Sets a named event (see TOBRILUNEX_RECORDER_HOLD in recorder.cpp)."""
        result = self.wine(self.tool("starter.exe"), ["signal", event_name])
        if result.returncode != 0:
            raise RuntimeError("could not set event %s" % event_name)

    def watch_dialog(self, folder, press: bool = True) -> "DialogWatch":
        """Starts waiting for a message box of a program that lies below
        `folder` (a Unix path, or a Windows path as a str, "Y:\\..."); call
        before starting the program."""
        return DialogWatch(self, folder, press)


class DialogWatch:
    """A running dialog reader; ``result()`` gives its report: found, title,
    text, icon ("error", "warning", "information", "question",
    "application", "unknown" or "none"), buttons [{id, text}], topmost,
    owned, closed (after pressing OK)."""

    def __init__(self, session: Session, folder, press: bool):
        under = folder if _is_windows_path(folder) else dos_path(folder)
        args = ["wine", str(session.tool("dialog_reader.exe")), "--under", hex_units(under),
                "--timeout-ms", str(DIALOG_TIMEOUT_MS)]
        if not press:
            args.append("--no-press")
        self._process = subprocess.Popen(
            args,
            env=session.unix_environment(),
            cwd=session.working_folder,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self._result = None

    def result(self, timeout=PROCESS_TIMEOUT) -> dict:
        if self._result is None:
            stdout, stderr = self._process.communicate(timeout=timeout)
            try:
                self._result = json.loads(stdout)
            except ValueError:
                raise RuntimeError("dialog reader said %r %r" % (stdout, stderr))
        return self._result

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()
            self._process.communicate()

    def finish(self, expected: bool, exit_code: int) -> Optional[dict]:
        """Ends the watch once the program has ended with `exit_code`, and
        gives the dialog's report when one was `expected`. Once the
        program has ended no box of its can come any more, so nothing here
        waits out the reader's own timeout: a missing box fails at once
        (MissingDialog), and so does a box nobody expected (closed by the
        reader, so that the program ended instead of waiting for a user;
        UnexpectedDialog), each saying what happened."""
        try:
            if exit_code == 0:
                # The launcher ends with status 0 only when it showed nothing.
                if expected:
                    raise MissingDialog(exit_code)
                return None
            try:
                # A box that was shown has been closed by now; the reader is
                # only writing what it found.
                shown = self.result(timeout=DIALOG_REPORT_GRACE)
            except (RuntimeError, subprocess.TimeoutExpired):
                shown = {"found": False}
            if expected and not shown.get("found"):
                raise MissingDialog(exit_code)
            if not expected and shown.get("found"):
                raise UnexpectedDialog(shown)
            return shown if expected else None
        finally:
            self.stop()


class MissingDialog(AssertionError):
    """A launch that should have shown a dialog ended without one."""

    def __init__(self, exit_code: int):
        super().__init__("no dialog was shown; the program ended with status %d" % exit_code)
        self.exit_code = exit_code


class UnexpectedDialog(AssertionError):
    """A launch that should have shown nothing showed a message box."""

    def __init__(self, shown: dict):
        super().__init__("an unexpected dialog was shown: title %r, text %r" % (shown.get("title"),
                                                                                 shown.get("text")))
        self.shown = shown


# Session state on disk, shared by the tests of one CTest run.


def _session_root(state_file: Path) -> Path:
    return state_file.parent / "wine-session"


def _start_xvfb() -> (int, str):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"],
        pass_fds=(write_end,),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return xvfb.pid, ":" + number.decode().strip()


def _detached(args, env, cwd=None):
    # Nothing of ours may hold the caller's pipes open: CTest waits for them.
    subprocess.Popen(
        args,
        env=env,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )


def _run_quietly(args, env, cwd=None, timeout=300, accept=(0,)):
    # Wine's services outlive wineboot and inherit its output: never read
    # that output through a pipe, or the read waits for them.
    status = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=timeout).returncode
    if status not in accept:
        raise RuntimeError("%s failed with status %d" % (" ".join(args[:2]), status))


# Initialising a prefix takes seconds on an idle machine and minutes on one
# that runs other suites beside this one. It is waited for as long as Wine
# is visibly working (the prefix keeps changing: its registry files and the
# files it installs), and given up on after WINE_SETUP_IDLE seconds of no
# change at all, or WINE_SETUP_LIMIT in all, naming what was still running.
WINE_SETUP_IDLE = 180
WINE_SETUP_LIMIT = 1800


def _prefix_state(prefix: Path):
    """What changes while Wine initialises `prefix`: the count, sizes and
    latest change time of its files."""
    count = size = latest = 0
    for folder, _, files in os.walk(prefix):
        for name in files:
            try:
                facts = os.lstat(os.path.join(folder, name))
            except OSError:
                continue
            count += 1
            size += facts.st_size
            latest = max(latest, facts.st_mtime_ns)
    return count, size, latest


def _wine_processes(prefix: Path) -> List[str]:
    """The command lines of the running processes of `prefix`'s Wine world."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if ("WINEPREFIX=%s" % prefix).encode() in environment and command:
            found.append(command)
    return sorted(found)


def _initialise_prefix(env, cwd):
    prefix = Path(env["WINEPREFIX"])
    process = subprocess.Popen(["wineboot", "-u"], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = last_change = time.monotonic()
    state = None
    while True:
        try:
            status = process.wait(timeout=2)
            break
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        current = _prefix_state(prefix)
        if current != state:
            state, last_change = current, now
        idle, total = now - last_change, now - started
        if idle > WINE_SETUP_IDLE or total > WINE_SETUP_LIMIT:
            running = _wine_processes(prefix)
            process.kill()
            process.wait()
            why = ("nothing in the prefix changed for %d s" % idle if idle > WINE_SETUP_IDLE
                   else "still working after %d s" % total)
            raise RuntimeError("wineboot -u did not finish (%s, %d files in the prefix); running then: %s"
                               % (why, state[0], "; ".join(running) or "no Wine process"))
    if status != 0:
        raise RuntimeError("wineboot -u failed with status %d" % status)


def prepare_wine(session: Session, ready_file: Optional[Path] = None, managed: bool = False):
    """Makes the Wine world of `session` (a Session or subclass, through its
    unix_environment) ready for quick, quiet runs: a persistent server, the
    prefix initialised once, no menu entries or add-on installers, and
    unless `managed`, windows that no window manager handles. With a
    `ready_file` (a Unix path the session's user may write) the desktop is
    held open, and the file is made when it is up. Every Wine world of the
    project is prepared here: the tests', the demonstration's and the
    benchmarks'."""
    env = session.unix_environment()
    # A persistent server: every later program start reuses it. (Status 2:
    # a server of this prefix already runs, and is used as it is.)
    _run_quietly(["wineserver", "-p"], env, session.working_folder, accept=(0, 2))
    # "-u" on an empty prefix initialises it once; "-i" there runs a second
    # initialisation beside the first, and the service manager it leaves
    # behind cannot start RpcSs (each dialog then stalls for seconds).
    _initialise_prefix(dict(env, WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"), session.working_folder)
    if not managed:
        # Without a window manager, hiding a managed window waits two
        # seconds for a state change that never comes; unmanaged windows do
        # not wait.
        _run_quietly(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                     env, session.working_folder)
    if ready_file is None:
        return
    # Wine's desktop process ends soon after the last window closes and is
    # started again, inside the caller's job, by the next one: keep it.
    _detached(["wine", str(session.tool("starter.exe")), "hold-desktop", hex_units(dos_path(ready_file))], env,
              session.working_folder)
    if not wait_for(Path(ready_file).exists):
        raise RuntimeError("the desktop did not come up")


def create_session(state_file: Path) -> Session:
    """Creates the Wine world and writes its state to `state_file`."""
    end_session(state_file)
    root = _session_root(state_file)
    prefix = root / "prefix"
    prefix.mkdir(parents=True)
    xvfb_pid, display = _start_xvfb()
    state = {"prefix": str(prefix), "display": display, "xvfb_pid": xvfb_pid}
    state_file.write_text(json.dumps(state))
    session = Session(state)
    prepare_wine(session, root / "desktop-ready")
    return session


def end_session(state_file: Path):
    """Stops the wineserver (and so every Wine process) and the Xvfb of the
    session in `state_file`, and removes its prefix; no-op without one."""
    root = _session_root(state_file)
    if state_file.exists():
        try:
            state = json.loads(state_file.read_text())
        except ValueError:
            state = {}
        if "prefix" in state and Path(state["prefix"]).exists():
            env = Session(state).unix_environment()
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PROCESS_TIMEOUT)
            # `-k` returns once the server is told; its programs, and its last
            # save of the registry into the prefix, are still ending. The
            # prefix goes only when the server is gone, so nothing of this
            # session still runs or writes when its files are removed (as the
            # unprivileged session of tests/hostile does). The server keeps
            # the prefix folder open while it lives, so its inode, which names
            # the server's socket, is not handed to another prefix before.
            subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PROCESS_TIMEOUT)
        pid = state.get("xvfb_pid")
        if pid and _is_our_xvfb(pid, state.get("display", "")):
            os.kill(pid, signal.SIGTERM)
        state_file.unlink()
    shutil.rmtree(root, ignore_errors=True)


def _is_our_xvfb(pid: int, display: str) -> bool:
    # The pid of an Xvfb that ended long ago may belong to another program
    # now; only a process that is still our Xvfb is stopped.
    try:
        command = Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")
    except OSError:
        return False
    return bool(command) and command[0].endswith(b"Xvfb") and b"-displayfd" in command


_session = None


def session() -> Session:
    """The session of this CTest run, or a private one for this process."""
    global _session
    if _session is None:
        shared = os.environ.get(SESSION_VARIABLE)
        if shared and Path(shared).exists():
            _session = Session(json.loads(Path(shared).read_text()))
        else:
            state_file = Path(tempfile.mkdtemp(prefix="tobrilunex-session-")) / "session.json"
            _session = create_session(state_file)

            def end():
                end_session(state_file)
                shutil.rmtree(state_file.parent, ignore_errors=True)

            atexit.register(end)
    return _session


# --- Product folders ------------------------------------------------------


class Product:
    """A product folder under `parent` (a Unix path), named `name`.

    runtime: "recorder" (the stand-in javaw.exe), "missing", "folder" (a
    folder named javaw.exe) or "invalid" (a file that is no program).
    archive: "file", "missing" or "folder"."""

    def __init__(self, parent, name="Prodüct Ωmega 製品", runtime="recorder", archive="file"):
        self.folder = Path(parent) / name
        self.exe = self.folder / LAUNCHER_NAME
        self.javaw = self.folder / "runtime" / "bin" / "javaw.exe"
        self.archive = self.folder / "app" / ARCHIVE_NAME
        self.folder.mkdir(parents=True)
        shutil.copyfile(launcher_exe(), self.exe)
        if runtime != "missing":
            self.javaw.parent.mkdir(parents=True)
        if runtime == "recorder":
            shutil.copyfile(tool("recorder.exe"), self.javaw)
        elif runtime == "folder":
            self.javaw.mkdir()
        elif runtime == "invalid":
            self.javaw.write_bytes(b"This is no program.\r\n")
        if archive != "missing":
            self.archive.parent.mkdir(parents=True)
        if archive == "file":
            self.archive.write_bytes(b"PK\x05\x06" + bytes(18))
        elif archive == "folder":
            self.archive.mkdir()

    @property
    def record_file(self) -> Path:
        return self.javaw.parent / "received.json"

    def received(self) -> Optional[dict]:
        """What the recorder recorded, or None when it has not run, whatever
        now stands where its folder should be (absent, a file, a circle of
        links, closed)."""
        try:
            return json.loads(self.record_file.read_text(encoding="ascii"))
        except OSError:
            return None

    def wait_received(self, timeout=PROCESS_TIMEOUT) -> Optional[dict]:
        """Waits (bounded) for the recorder, which the launcher does not
        wait for; only for launches that did not go through the starter."""
        wait_for(lambda: self.record_file.exists(), timeout)
        return self.received()

    def expected_command_line(self, arguments: Sequence[str] = (), folder=None) -> str:
        """The child's command line for forwarded `arguments`, with the
        install folder `folder` (a Windows path; default this folder)."""
        install = folder or dos_path(self.folder)
        return join_command_line(
            [install + "\\runtime\\bin\\javaw.exe", *RUNTIME_OPTIONS, install + "\\app\\" + ARCHIVE_NAME, *arguments]
        )


class TempFolder:
    """A fresh temporary folder (Unix path, links resolved), removed on
    ``cleanup()`` unless TOBRILUNEX_E2E_KEEP is set."""

    def __init__(self):
        self.path = Path(os.path.realpath(tempfile.mkdtemp(prefix="tobrilunex-e2e-")))

    def cleanup(self):
        if not os.environ.get("TOBRILUNEX_E2E_KEEP"):
            shutil.rmtree(self.path, ignore_errors=True)


@dataclasses.dataclass
class Launch:
    exit_code: int
    dialog: Optional[dict]
    received: Optional[dict]
    report: Optional[dict] = None  # the starter's, when started through it
    stdout: bytes = b""
    stderr: bytes = b""


def _is_windows_path(path) -> bool:
    return isinstance(path, str) and len(path) >= 2 and path[0].isalpha() and path[1] == ":"


def _started_folder(product: Product, application: str):
    """The folder below which a program started by its Windows path lies:
    the product's parent, or, for a path on another drive letter than the
    product's, the folder of that path."""
    if _is_windows_path(application) and application[0].upper() != dos_path(product.folder)[0].upper():
        return ntpath.dirname(application)
    return product.folder.parent


def _watched_folder(product: Product, executable=None) -> Path:
    """The folder below which the launched program lies, however started."""
    if executable is None:
        return product.folder.parent
    return Path(os.path.commonpath([product.folder.parent, Path(executable).parent]))


def launch_with_wine(product: Product, arguments: Sequence[str] = (), dialog=False, extra_env=None,
                     executable=None) -> Launch:
    """Runs the launcher (or `executable`, a Unix path) with `wine` and its
    Unix argv; reads the dialog when one is expected, and after a success
    waits for the recorder, which the launcher does not wait for. A dialog
    that was not expected fails the launch at once (UnexpectedDialog)."""
    s = session()
    watch = s.watch_dialog(_watched_folder(product, executable))
    try:
        result = s.wine(executable or product.exe, arguments, extra_env=extra_env)
    except BaseException:
        watch.stop()
        raise
    shown = watch.finish(dialog, result.returncode)
    received = product.wait_received() if result.returncode == 0 else product.received()
    return Launch(result.returncode, shown, received, None, result.stdout, result.stderr)


def launch_with_starter(product: Product, command_line: Optional[str] = None, application=None, dialog=False,
                        **start_options) -> Launch:
    """Starts the launcher through the starter: by default its own path as
    application and that path quoted as command line; `start_options` go
    to Session.start. Waits for the launcher and everything it started, so
    `received` is final and `report["total_processes"]` counts them. A
    dialog that was not expected fails the launch at once
    (UnexpectedDialog), also for a program started on another drive
    letter than the product's Z: path."""
    s = session()
    if application is None:
        application = dos_path(product.exe)
    if command_line is None:
        command_line = quote_argument(application)
    watch = s.watch_dialog(_started_folder(product, application))
    try:
        report = s.start(application=application, command_line=command_line, **start_options)
    except BaseException:
        watch.stop()
        raise
    shown = watch.finish(dialog, report.get("exit_code", -1))
    return Launch(report.get("exit_code", -1), shown, product.received(), report,
                  report.get("stdout", b""), report.get("stderr", b""))


class LauncherTestCase(unittest.TestCase):
    """A test case with the session and a fresh temporary folder per test;
    ``self.product(...)`` makes a product folder in a folder of its own
    there (arguments as for Product)."""

    def setUp(self):
        self.session = session()
        self.temp = TempFolder()
        self.addCleanup(self.temp.cleanup)
        self._products = 0

    def product(self, **options) -> Product:
        self._products += 1
        return Product(self.temp.path / ("p%d" % self._products), **options)


# --- Fixture entry points -------------------------------------------------


USAGE = """usage: harness.py setup|cleanup STATE-FILE
       harness.py prepare [--managed]   (the world of WINEPREFIX, on DISPLAY if set)"""


def main(argv: List[str]) -> int:
    if len(argv) >= 2 and argv[1] == "prepare" and argv[2:] in ([], ["--managed"]):
        # For the demonstration and the benchmarks: their world is prepared
        # as the tests' is, without a desktop held open.
        state = {"prefix": os.environ["WINEPREFIX"], "display": os.environ.get("DISPLAY", "")}
        Path(state["prefix"]).mkdir(parents=True, exist_ok=True)
        prepare_wine(Session(state), managed=argv[2:] == ["--managed"])
        return 0
    if len(argv) != 3 or argv[1] not in ("setup", "cleanup"):
        print(USAGE, file=sys.stderr)
        return 2
    state_file = Path(argv[2])
    if argv[1] == "setup":
        state_file.parent.mkdir(parents=True, exist_ok=True)
        s = create_session(state_file)
        print("Wine session ready: WINEPREFIX=%s DISPLAY=%s" % (s.prefix, s.display))
    else:
        end_session(state_file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
