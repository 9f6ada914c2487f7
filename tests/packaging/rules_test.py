"""The packaging rules of cmake/rules.cmake that no configure run shows
alone, asked of the file itself in CMake's script mode (no build, no Wine):

- a settings file gives back every value as it was written (lists,
  brackets, quotes, an empty value), and a -D wins over it;
- the build time: SOURCE_DATE_EPOCH first, else the last commit of the
  source folder's own history (a history of a folder above it does not
  count), else 1980-01-01;
- the file names of the ZIP and the installer (with the architecture), the
  download addresses made of a pattern, and the dotted identifiers.

Usage: rules_test.py --source DIR --work DIR [unittest arguments]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

ARGS = None


def run_rules(script, environment=None, defines=()):
    """Runs `script` after including rules.cmake; returns its messages."""
    os.makedirs(ARGS.work, exist_ok=True)
    path = os.path.join(ARGS.work, "case.cmake")
    with open(path, "w", encoding="utf-8") as f:
        f.write("include([==[%s]==])\n" % os.path.join(ARGS.source, "cmake", "rules.cmake"))
        f.write(script)
    env = dict(os.environ, SOURCE_DATE_EPOCH="")
    env.update(environment or {})
    result = subprocess.run(["cmake", *("-D" + d for d in defines), "-P", path], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, env=env, timeout=60)
    if result.returncode != 0:
        raise AssertionError("cmake -P failed:\n%s%s" % (result.stdout, result.stderr))
    return result.stderr.splitlines()


def git(folder, *args):
    subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True,
                   env=dict(os.environ, GIT_AUTHOR_DATE="@1600000000 +0000", GIT_COMMITTER_DATE="@1600000000 +0000",
                            GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
                            GIT_COMMITTER_EMAIL="t@example.org"))


class SettingsFileTest(unittest.TestCase):
    VALUES = {
        "plain": "Tobrilunex",
        "list": "cmake;-DinputFile=<file>;-P;sign.cmake",
        "brackets": "Acme [Beta] ]==] [==[ Tool",
        "quotes": "O'Brien \"Sons\" \\ $ {x} ${y} @z@",
        "empty": "",
    }

    def write(self, defines=()):
        settings = os.path.join(ARGS.work, "written.settings.cmake")
        lines = ['set(text "")']
        for name, value in self.VALUES.items():
            lines.append("set(value [====[%s]====])" % value)
            lines.append('tobrilunex_setting(text %s "${value}")' % name)
        lines.append("tobrilunex_write_settings([==[%s]==] \"${text}\")" % settings)
        lines.append("include([==[%s]==])" % settings)
        for name in self.VALUES:
            lines.append('message("%s=${%s}")' % (name, name))
        return run_rules("\n".join(lines) + "\n", defines=defines)

    def test_every_value_comes_back_as_written(self):
        self.assertEqual(self.write(), ["%s=%s" % item for item in self.VALUES.items()])

    def test_a_definition_on_the_command_line_wins(self):
        self.assertIn("plain=Other", self.write(defines=["plain=Other"]))


class BuildTimeTest(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(ARGS.work, "history")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(os.path.join(self.folder, "inner"))
        git(self.folder, "init", "-q")
        git(self.folder, "commit", "-q", "--allow-empty", "-m", "one")

    def build_time(self, source, *options, environment=None):
        script = "tobrilunex_build_time(time SOURCE_DIR [==[%s]==] %s)\nmessage(\"${time}\")\n" % (
            source, " ".join(options))
        return run_rules(script, environment=environment)[0]

    def test_the_time_comes_from_the_first_that_is_there(self):
        cases = [
            # (source folder, options, SOURCE_DATE_EPOCH, time)
            (self.folder, (), "", "1600000000"),
            (self.folder, (), "1700000000", "1700000000"),
            (self.folder, ("IGNORE_ENVIRONMENT",), "1700000000", "1600000000"),
            (self.folder, ("DEFAULT", "1650000000"), "", "1650000000"),
            # A folder inside another project's history has none of its own.
            (os.path.join(self.folder, "inner"), (), "", "315532800"),
            (ARGS.work, (), "", "315532800"),
        ]
        for source, options, epoch, expected in cases:
            with self.subTest(source=source, options=options, epoch=epoch):
                self.assertEqual(self.build_time(source, *options, environment={"SOURCE_DATE_EPOCH": epoch}),
                                 expected)


class NamesTest(unittest.TestCase):
    def test_package_file_names(self):
        cases = [
            ("Tobrilunex", "1.1.1", "x64", "Tobrilunex-1.1.1-windows-x64"),
            ("Acme [Beta] Tool", "2.0.1", "x64", "Acme (Beta) Tool-2.0.1-windows-x64"),
            ("]x[", "1.0.0", "arm64", ")x(-1.0.0-windows-arm64"),
        ]
        for name, version, architecture, expected in cases:
            with self.subTest(name=name):
                answer = run_rules('tobrilunex_package_file_name(n [==[%s]==] %s %s)\nmessage("${n}")\n'
                                   % (name, version, architecture))
                self.assertEqual(answer, [expected])
        with self.assertRaisesRegex(AssertionError, 'no architecture "x86"'):
            run_rules("tobrilunex_package_file_name(n Acme 1.0.0 x86)\n")

    def test_download_addresses(self):
        pattern = "https://downloads.example.com/{version}/{file}"
        cases = [
            # (pattern, version, file, address)
            (pattern, "4.3.0", "Acme Studio-4.3.0-windows-x64.msi",
             "https://downloads.example.com/4.3.0/Acme%20Studio-4.3.0-windows-x64.msi"),
            (pattern, "1.0.0", "Z\u00fcrich (Beta)~_.-1.0.0-windows-arm64.zip",
             "https://downloads.example.com/1.0.0/Z%C3%BCrich%20%28Beta%29~_.-1.0.0-windows-arm64.zip"),
            (pattern, "1.0.0", "a&b%c+d#e?.zip", "https://downloads.example.com/1.0.0/a%26b%25c%2Bd%23e%3F.zip"),
            # A literal address naming the package's own version stays as it is;
            # a host's digits are no version.
            ("https://10.1.2.3/4.2.0/acme.msi", "4.2.0", "x.msi", "https://10.1.2.3/4.2.0/acme.msi"),
        ]
        for pattern_, version, file, expected in cases:
            with self.subTest(pattern=pattern_, file=file):
                answer = run_rules('tobrilunex_download_address(a URL [==[%s]==] %s [==[%s]==])\nmessage("${a}")\n'
                                   % (pattern_, version, file))
                self.assertEqual(answer, [expected])
        refused = [
            ("https://downloads.example.com/4.2.0/Acme-Studio-4.2.0-windows-x64.msi", "names the version 4.2.0"),
            ("https://downloads.example.com/4.2.0/{file}", "names the version 4.2.0"),
            ("https://downloads.example.com/{release}/{file}", "holds {release}"),
            ("http://downloads.example.com/{version}/{file}", "is not an https:// address"),
        ]
        for pattern_, message in refused:
            with self.subTest(pattern=pattern_):
                with self.assertRaises(AssertionError) as refusal:
                    run_rules("tobrilunex_download_address(a URL [==[%s]==] 4.3.0 x.msi)\n" % pattern_)
                self.assertRegex(" ".join(str(refusal.exception).split()), "URL: .*" + re.escape(message))

    def test_dotted_identifiers(self):
        cases = [
            # (name, options, identifier)
            ("Acme Studio", "", "Acme.Studio"),
            ("..Acme--Tool..", "", "Acme.Tool"),
            ("Acme-Tool_2", 'ALLOWED "A-Za-z0-9_-"', "Acme-Tool_2"),
            ("\u88fd\u54c1", "FALLBACK Application", "Application"),
            ("\u88fd\u54c1", "", ""),
            ("3D Werkstatt", "FALLBACK Application NO_LEADING_DIGIT", "Application.3D.Werkstatt"),
            ("3D Werkstatt", "", "3D.Werkstatt"),
        ]
        for name, options, expected in cases:
            with self.subTest(name=name, options=options):
                answer = run_rules('tobrilunex_dotted_identifier(n [==[%s]==] %s)\nmessage("[${n}]")\n'
                                   % (name, options))
                self.assertEqual(answer, ["[%s]" % expected])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    shutil.rmtree(ARGS.work, ignore_errors=True)
    unittest.main(argv=[sys.argv[0]] + rest)
