"""Checks that nothing in the executable waits for start-up code it does not
have. The launcher links no C runtime: the system calls its entry point
directly, so the tables a C runtime would walk before main (constructors of
global objects, initialiser and TLS callback lists, pseudo-relocations for
data imported from libraries) would silently never run. They must be empty.

The linker's map shows what each table received; the image shows where the
system enters it.

Usage: start_up_test.py --exe Tobrilunex.exe --map Tobrilunex.map [unittest arguments]
"""

import argparse
import re
import sys
import unittest

import pefile

ARGS = None

ENTRY_POINT = "launcherEntry"

# Input sections whose contents only start-up or shut-down code would run.
WAITING_SECTIONS = re.compile(r"\.(ctors?|dtors?)(\..*)?|\.(init|fini|preinit)_array(\..*)?|\.CRT\$X.*|\.tls(\$.*)?")

_map = None


def linker_map():
    """(input sections as (name, size, file), symbols as {name: address})."""
    global _map
    if _map is None:
        with open(ARGS.map) as f:
            text = f.read()
        # The part after the list of discarded sections: what was placed.
        placed = text[text.index("Linker script and memory map") :]
        # " name 0xaddress 0xsize file", the name on a line of its own when
        # it is long.
        sections = [
            (name, int(size, 16), origin)
            for name, size, origin in re.findall(
                r"^ (\.\S+)(?:\s*\n\s+|\s+)0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", placed, re.MULTILINE
            )
        ]
        symbols = {
            name: int(address, 16)
            for address, name in re.findall(r"^\s+0x([0-9a-f]+)\s+([A-Za-z_]\w*)(?: = .*)?$", placed, re.MULTILINE)
        }
        _map = (sections, symbols)
    return _map


class StartUpTest(unittest.TestCase):
    def test_map_lists_what_was_placed(self):
        # The parser must see the launcher's own code, or finding nothing
        # below would prove nothing.
        sections, symbols = linker_map()
        self.assertTrue(any(name.startswith(".text") and size > 0 for name, size, _ in sections))
        self.assertIn(ENTRY_POINT, symbols)

    def test_no_table_waits_for_start_up_code(self):
        sections, _ = linker_map()
        waiting = [f"{name} ({size} bytes) from {origin}" for name, size, origin in sections
                   if WAITING_SECTIONS.fullmatch(name) and size > 0]
        self.assertEqual(waiting, [], "entries that nothing runs")

    def test_no_pseudo_relocations(self):
        _, symbols = linker_map()
        self.assertEqual(symbols["__rt_psrelocs_start"], symbols["__rt_psrelocs_end"],
                         "data imported from a library, which only the C runtime would fix up")

    def test_no_tls_directory(self):
        self.assertFalse(hasattr(pefile.PE(ARGS.exe), "DIRECTORY_ENTRY_TLS"), "TLS callbacks or thread-local data")

    def test_system_enters_the_launchers_own_entry_point(self):
        _, symbols = linker_map()
        header = pefile.PE(ARGS.exe).OPTIONAL_HEADER
        self.assertEqual(header.ImageBase + header.AddressOfEntryPoint, symbols[ENTRY_POINT])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--map", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
