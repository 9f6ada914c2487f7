"""Hostile and extreme input through the real launcher under Wine: command
lines at and past the system's size limit, thousands of arguments,
characters that quoting, the shell or UTF-16 could trip over, in arguments
and in folder names, and large environments full of duplicates. Each case
either arrives exactly as it should or fails with the right dialog and exit
status; nothing arrives cut."""

import os
import unittest

from hostile_support import (COMMAND_LINE_LIMIT, START_FAILED_TEXT, harness, launch, unit_count,
                             units)

# A character of two UTF-16 units and four UTF-8 bytes: the limit counts units.
TWO_UNITS = "\U0001F600"


# The system's error for a name or line too long for it.
ERROR_FILENAME_EXCED_RANGE = 206


class CommandLineLimit(harness.LauncherTestCase):
    """The child's command line may hold 32,767 units, its zero included;
    counted in UTF-16 units, not characters or bytes."""

    def setUp(self):
        super().setUp()
        self.product = harness.Product(self.temp.path)

    def filler(self, line_units: int) -> str:
        """One argument that makes the child's command line `line_units`
        units long without its zero; mostly characters of two units."""
        fixed = unit_count(self.product.expected_command_line(["x"])) - 1
        wanted = line_units - fixed
        return TWO_UNITS * (wanted // 2) + "x" * (wanted % 2)

    def test_a_command_line_exactly_at_the_limit_arrives_whole(self):
        argument = self.filler(COMMAND_LINE_LIMIT - 1)
        outcome = launch(self.product, [argument])
        self.assertEqual(outcome.exit_code, 0)
        self.assertIsNotNone(outcome.received)
        line = outcome.received["command_line"]
        self.assertEqual(unit_count(line), COMMAND_LINE_LIMIT - 1)
        self.assertEqual(units(line), units(self.product.expected_command_line([argument])))

    def test_one_unit_more_is_refused_and_the_child_never_runs(self):
        # Refused with the system's own error for an over-long line, at one
        # and at two units past the limit.
        for line_units in (COMMAND_LINE_LIMIT, COMMAND_LINE_LIMIT + 1):
            with self.subTest(line_units=line_units):
                argument = self.filler(line_units)
                outcome = launch(self.product, [argument], dialog=True)
                self.assertEqual(outcome.exit_code, 1)
                self.assertIsNone(outcome.received)
                self.assertEqual(outcome.report["total_processes"], 1)
                self.assertEqual(outcome.dialog["title"], harness.APP_TITLE)
                self.assertEqual(outcome.dialog["icon"], "error")
                runtime = harness.dos_path(self.product.javaw)
                reason = self.session.system_message(ERROR_FILENAME_EXCED_RANGE)
                self.assertEqual(outcome.dialog["text"], START_FAILED_TEXT + "fork/exec %s: %s" % (runtime, reason))

    def test_the_longest_own_command_line_is_refused_not_cut(self):
        # The launcher's own command line at its limit makes a child's that
        # cannot fit: a dialog, never a shortened list.
        exe = harness.quote_argument(harness.dos_path(self.product.exe))
        argument = "y" * (COMMAND_LINE_LIMIT - 1 - unit_count(exe) - 1)
        outcome = launch(self.product, [argument], dialog=True)
        self.assertEqual(outcome.exit_code, 1)
        self.assertIsNone(outcome.received)
        self.assertTrue(outcome.dialog["text"].startswith(START_FAILED_TEXT + "fork/exec "), outcome.dialog["text"])


class ManyArguments(harness.LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.product = harness.Product(self.temp.path)

    def test_thousands_of_arguments_arrive_unchanged_and_in_order(self):
        shapes = ["", "a", "b c", '"', "\\", 'd\\"e', "f\tg", "h\\ ", '"\\']
        # As many as fit: each adds a blank and its quoted form.
        arguments = []
        length = unit_count(self.product.expected_command_line([]))
        while True:
            argument = shapes[len(arguments) % len(shapes)] + str(len(arguments) % 7)
            length += 1 + unit_count(harness.quote_argument(argument))
            if length > COMMAND_LINE_LIMIT - 1:
                break
            arguments.append(argument)
        self.assertGreater(len(arguments), 3000)
        outcome = launch(self.product, arguments)
        self.assertEqual(outcome.exit_code, 0)
        self.assertEqual(units(outcome.received["command_line"]),
                         units(self.product.expected_command_line(arguments)))

    def test_thousands_of_empty_arguments_each_arrive_as_one(self):
        arguments = [""] * 5000
        outcome = launch(self.product, arguments)
        self.assertEqual(outcome.exit_code, 0)
        self.assertEqual(outcome.received["command_line"], self.product.expected_command_line(arguments))


# Arguments that quoting, a shell, the C runtime or UTF-16 could mishandle.
UNUSUAL_ARGUMENTS = [
    'say "hi"', '"', '""', 'a"b"c', '\\"', '\\\\"',                 # quotes and the backslashes before them
    "C:\\dir\\", "C:\\with space\\", "\\\\server\\share\\", "a\\\\b",  # backslashes, trailing ones
    "a\tb", "\t", " ", "  two  spaces  ",                             # blanks
    "%PATH%", "^&|<>()!", "%~dp0", "$HOME `id`", "*?[]{}",            # shell and batch metacharacters
    "line\nbreak", "carriage\rreturn", "\x01\x7f",                    # control characters
    "\u00e9t\u00e9 \u0391\u03a9 \u0434\u0430 \u6f22\u5b57",           # letters beyond ASCII
    "\U0001F600\U0001D11E", "\u00a0no\u3000break",                     # non-BMP; spaces that are no blanks
    "\ufffd\ufeff\uffff",                                             # replacement, byte-order mark, noncharacter
    "\ud800", "x\udc00y", "\udc00\ud800", "end\udbff",                 # unpaired surrogates
]


class UnusualCharacters(harness.LauncherTestCase):
    def test_arguments_arrive_unit_for_unit(self):
        product = harness.Product(self.temp.path)
        outcome = launch(product, UNUSUAL_ARGUMENTS)
        self.assertEqual(outcome.exit_code, 0)
        self.assertEqual(units(outcome.received["command_line"]),
                         units(product.expected_command_line(UNUSUAL_ARGUMENTS)))

    def test_install_folders_with_unusual_names_work(self):
        # Windows allows neither quotes nor tabs in a file name.
        names = [
            "with space", "%PATH% ^&'()!;,=", "[b]{c}~#@$+`", "x" * 120,
            "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u043a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430",
            "\U0001F600 \U0001D11E",
        ]
        for name in names:
            with self.subTest(name=name):
                product = harness.Product(self.temp.path, name)
                outcome = launch(product, ["argument"])
                self.assertEqual(outcome.exit_code, 0)
                self.assertEqual(units(outcome.received["command_line"]),
                                 units(product.expected_command_line(["argument"])))
                self.assertEqual(outcome.received["working_directory"], harness.dos_path(product.folder))

    def test_a_folder_name_that_is_not_utf8_on_the_unix_side_works(self):
        # The nearest Wine has to an unpaired surrogate in a folder name:
        # Unix names are bytes, and Wine shows bytes that are not UTF-8 as
        # U+FFFD. The launcher must start the runtime that lies there.
        product = harness.Product(self.temp.path, os.fsdecode(b"bytes\xff\xed\xa0\x80"))
        result = self.session.wine(product.exe, ["argument"])
        self.assertEqual(result.returncode, 0)
        record = product.wait_received()
        self.assertIsNotNone(record)
        runtime, rest = record["command_line"].split(" ", 1)
        self.assertEqual(runtime, record["module_path"])
        self.assertIn("\ufffd", runtime)
        archive = "\\app\\" + harness.ARCHIVE_NAME
        self.assertTrue(rest.endswith((archive + " argument", archive + '" argument')), rest)
        self.assertEqual(record["working_directory"], runtime[: -len("\\runtime\\bin\\javaw.exe")])


def folded(entry: str) -> str:
    """An entry's name as the system compares it (right for the letters used
    below; a leading "=" belongs to the name)."""
    equals = entry.find("=", 1)
    return (entry if equals < 0 else entry[:equals]).upper()


def added_by_wine(entry: str) -> bool:
    # Wine gives every process its WINE* variables, SystemDrive and
    # SystemRoot, and moves them to the end.
    name = folded(entry)
    return name.startswith("WINE") or name in ("SYSTEMDRIVE", "SYSTEMROOT")


class LargeEnvironments(harness.LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.product = harness.Product(self.temp.path)

    @staticmethod
    def hostile_environment():
        """Thousands of entries; most names occur several times in other
        letter cases, per-drive names included; a value of 32,000 units;
        unpaired surrogates in names and values."""
        spellings = [("Var%d" % n, "VAR%d" % n, "var%d" % n) for n in range(200)]
        spellings += [("=C:", "=c:"), ("\u00e9t\u00e9", "\u00c9T\u00c9"), ("\u03c3\u03b9", "\u03a3\u0399"),
                      ("\u0434\u0430", "\u0414\u0410"), ("\ud800x", "\ud800X"), ("Path", "PATH", "path")]
        entries = []
        for i in range(4000):
            forms = spellings[(i * 7) % len(spellings)]
            entries.append("%s=%d\udc00%s" % (forms[i % len(forms)], i, "v" * (i % 50)))
        entries.insert(1234, "HUGE=" + "h" * 32000)
        return entries

    def test_every_name_is_kept_once_by_its_last_occurrence_in_order(self):
        entries = self.hostile_environment()
        outcome = launch(self.product, environment=entries)
        self.assertEqual(outcome.exit_code, 0)
        last = {folded(entry): i for i, entry in enumerate(entries)}
        expected = [entry for i, entry in enumerate(entries) if last[folded(entry)] == i]
        child = [entry for entry in outcome.received["environment"] if not added_by_wine(entry)]
        self.assertEqual([units(entry) for entry in child], [units(entry) for entry in expected])

    def test_without_the_launcher_the_duplicates_would_arrive(self):
        # The same block handed straight to the stand-in runtime: Wine keeps
        # every duplicate, so the test above sees the launcher's work.
        entries = self.hostile_environment()
        report = self.session.start(application=harness.dos_path(self.product.javaw),
                                         command_line="javaw.exe", environment=entries)
        self.assertEqual(report["exit_code"], 0)
        child = [entry for entry in self.product.received()["environment"] if not added_by_wine(entry)]
        self.assertEqual(len(child), len(entries))


if __name__ == "__main__":
    unittest.main()
