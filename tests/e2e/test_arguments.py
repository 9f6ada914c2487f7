"""Every argument after the launcher's own name reaches the Java
application unchanged and in order. (Command lines at and past the
system's limit: tests/hostile/test_extreme_input.py.)"""

import unittest

from harness import LauncherTestCase, dos_path, launch_with_starter, launch_with_wine, quote_argument

# Arguments as the user's shell would pass them (Wine makes the command line).
ARGV_CASES = [
    ["plain"],
    ["with space"],
    ["tab\there"],
    ['say "hi"'],
    ['quote"inside'],
    ["trailing\\"],
    ["spaced trailing\\"],
    ["two\\\\"],
    ['back\\"slash'],
    [""],
    ["a", "", "b"],
    ["ünïcödé 製品 Ωμέγα 🎉"],
    ["C:\\Program Files\\Thing\\", "--flag=value", "\\\\server\\share\\file name.txt"],
    ["-Xmx2g", "-jar", "other.jar"],
]

# The launcher's own command line after its name, as the system gives it,
# and the forwarded part of the child's command line, written out by hand.
COMMAND_LINE_CASES = [
    ("", ""),
    ("   \t  ", ""),
    (" a  b\t c ", "a b c"),
    ('"a b" c', '"a b" c'),
    ('""', '""'),
    ('"" ""', '"" ""'),
    ('a\\\\"b c"', '"a\\b c"'),  # even backslashes before a quote: half of them, the quote opens a run
    ('\\"', '\\"'),  # odd: a literal quote
    ('x\\y\\\\', 'x\\y\\\\'),  # backslashes before no quote are literal
    ('"unclosed run', '"unclosed run"'),
    ('"a""b"', 'a\\"b'),  # a doubled quote in a run is one quote and ends the run
    ('"trailing\\\\" next', 'trailing\\ next'),
    ("x\ud800y z\udc00", "x\ud800y z\udc00"),  # unpaired surrogates pass through
    ("\udbff\udfff \ud83d", "\U0010ffff \ud83d"),  # a pair stays a pair, read back as one character
]


class ForwardedFromWine(LauncherTestCase):
    def test_arguments_arrive_unchanged_and_in_order(self):
        product = self.product()
        for arguments in ARGV_CASES:
            with self.subTest(arguments=arguments):
                if product.record_file.exists():
                    product.record_file.unlink()
                launch = launch_with_wine(product, arguments)
                self.assertEqual(launch.exit_code, 0)
                self.assertEqual(launch.received["command_line"], product.expected_command_line(arguments))

    def test_quoting_by_hand(self):
        # The same rules as expected_command_line, spelt out once.
        product = self.product()
        launch = launch_with_wine(product, ["a b", "", 'c"d', "e\\", "f g\\", 'h\\"i'])
        self.assertTrue(launch.received["command_line"].endswith(' "a b" "" c\\"d e\\ "f g\\\\" h\\\\\\"i'))


class ForwardedFromAnExactCommandLine(LauncherTestCase):
    def test_command_lines(self):
        product = self.product()
        launcher = dos_path(product.exe)
        for own_arguments, forwarded in COMMAND_LINE_CASES:
            with self.subTest(own_arguments=own_arguments):
                if product.record_file.exists():
                    product.record_file.unlink()
                launch = launch_with_starter(product, command_line=quote_argument(launcher) + " " + own_arguments)
                self.assertEqual(launch.exit_code, 0)
                expected = product.expected_command_line()
                if forwarded:
                    expected += " " + forwarded
                self.assertEqual(launch.received["command_line"], expected)

    def test_own_name_is_split_by_the_same_rules(self):
        # Whatever the first element says, it is the launcher's name and is
        # dropped; quotes and backslashes in it count as anywhere else.
        product = self.product()
        for command_line, forwarded in (
            ("Tobrilunex a", ["a"]),
            ('"To bri"lunex a', ["a"]),
            ('x"y z"w a', ["a"]),
            ('"C:\\x y\\\\"Tobrilunex.exe a', ["a"]),  # even backslashes: the quote ends the run
            ('"C:\\x y\\"Tobrilunex.exe a', []),  # odd: a literal quote, the run goes on
        ):
            with self.subTest(command_line=command_line):
                if product.record_file.exists():
                    product.record_file.unlink()
                launch = launch_with_starter(product, command_line=command_line)
                self.assertEqual(launch.exit_code, 0)
                self.assertEqual(launch.received["command_line"], product.expected_command_line(forwarded))

    def test_nothing_but_blanks_forwards_nothing(self):
        for command_line in ("", " ", " \t \t"):
            with self.subTest(command_line=command_line):
                product = self.product()
                launch = launch_with_starter(product, command_line=command_line)
                self.assertEqual(launch.exit_code, 0)
                self.assertEqual(launch.received["command_line"], product.expected_command_line())

    def test_wine_gives_a_program_the_exact_command_line(self):
        # What the cases above rely on: the starter's command line reaches a
        # program unchanged, lone surrogates included. The one exception is
        # an empty command line, for which Wine substitutes the program's
        # quoted path; the empty case then reads like the plain start.
        product = self.product()
        for command_line in ("x\ud800y z\udc00", "   \t  ", '"a""b"'):
            with self.subTest(command_line=command_line):
                self.session.start(application=dos_path(product.javaw), command_line=command_line)
                self.assertEqual(product.received()["command_line"], command_line)
        self.session.start(application=dos_path(product.javaw), command_line="")
        self.assertEqual(product.received()["command_line"], quote_argument(dos_path(product.javaw)))


if __name__ == "__main__":
    unittest.main()
