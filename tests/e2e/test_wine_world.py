"""The Wine world the tests run in is the one the harness describes: every
Wine process runs without address-space randomisation (see
fixed_address_space in harness.py; with it, a program start now and then
failed at random)."""

import unittest
from pathlib import Path

from harness import ADDR_NO_RANDOMIZE, LauncherTestCase


def personality(pid):
    """The process's personality flags; None once it has ended."""
    try:
        return int(Path("/proc/%s/personality" % pid).read_text(), 16)
    except OSError:
        return None


def processes_of(prefix: str) -> dict:
    """{pid: command line} of the running processes whose WINEPREFIX is `prefix`."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in environment:
            found[int(entry.name)] = command.strip()
    return found


class WineWorld(LauncherTestCase):
    def test_every_wine_process_runs_without_address_space_randomisation(self):
        # This test process, and so everything it starts.
        self.assertTrue(personality("self") & ADDR_NO_RANDOMIZE, "the test process randomises its children")
        # The world's own processes, started by whoever made the session: the
        # server, Wine's services, the process that holds the desktop.
        running = processes_of(self.session.prefix)
        self.assertTrue(any("services.exe" in command for command in running.values()),
                        "no Wine service process of the session found: %s" % running)
        flags = {pid: personality(pid) for pid in running}
        randomised = {pid: running[pid] for pid, flag in flags.items()
                      if flag is not None and not flag & ADDR_NO_RANDOMIZE}
        self.assertEqual(randomised, {}, "Wine processes with a randomised address space")


if __name__ == "__main__":
    unittest.main()
