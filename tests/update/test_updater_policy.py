"""updater.exe under Wine before any feed: the administrator's policy value
turns updates off, and only the value the documentation names does.

The updater here is the one built with test values (update_test_updater in
tests/tools): its maker and product are "Tobrilunex Tests" and "Updater
Policy", so the policy key is HKLM\\Software\\Policies\\Tobrilunex
Tests\\Updater Policy, and its feed address is a loopback port where
nothing listens: any run that gets past the policy fails to fetch.
"""

import unittest

from harness import LauncherTestCase

POLICY_KEY = r"HKLM\Software\Policies\Tobrilunex Tests\Updater Policy"


class Policy(LauncherTestCase):
    def updater(self, *arguments):
        return self.session.wine(self.session.tool("update_test_updater") / "updater.exe", list(arguments))

    def set_policy(self, kind, data):
        result = self.session.wine("reg", ["add", POLICY_KEY, "/v", "DisableUpdates", "/t", kind, "/d", data, "/f"])
        self.assertEqual(result.returncode, 0, result.stderr)

    def tearDown(self):
        self.session.wine("reg", ["delete", POLICY_KEY, "/f"])
        super().tearDown()

    def test_the_policy_turns_check_and_apply_off(self):
        self.set_policy("REG_DWORD", "1")
        for command in (["check"], ["apply"], ["apply", "--restart"]):
            with self.subTest(command=command):
                result = self.updater(*command)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (3, b"off\n", b""))

    def test_other_values_leave_updates_on(self):
        # Each of these leaves the updater going on to the feed, which it
        # cannot fetch: status 2 and the reason, nothing on standard output.
        cases = [("REG_DWORD", "0"), ("REG_DWORD", "2"), ("REG_SZ", "1"), (None, None)]
        for kind, data in cases:
            with self.subTest(kind=kind, data=data):
                self.session.wine("reg", ["delete", POLICY_KEY, "/f"])
                if kind:
                    self.set_policy(kind, data)
                result = self.updater("check")
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(result.stdout, b"")
                self.assertRegex(result.stderr.decode(), r"^updater: cannot fetch the feed: .+\n$")

    def test_a_wrong_command_line_is_one_reason(self):
        for command in ([], ["update"], ["check", "--restart"], ["apply", "--now"]):
            with self.subTest(command=command):
                result = self.updater(*command)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr, b"updater: usage: updater.exe check | apply [--restart]\n")


if __name__ == "__main__":
    unittest.main()
