"""The vendor build under Wine: its error dialog carries the vendor's name
as its title, and a whole product folder under the vendor's names starts
the runtime on the vendor's archive. TOBRILUNEX_PRODUCT names the vendor
build's product.json, so the harness takes the names from there; the
expected values here are the vendor's settings themselves."""

import unittest

import harness
from harness import LauncherTestCase, launch_with_wine
from vendor_build import VENDOR


class VendorBuild(LauncherTestCase):
    def test_the_harness_uses_the_vendors_names(self):
        self.assertEqual((harness.APP_TITLE, harness.LAUNCHER_NAME, harness.ARCHIVE_NAME),
                         (VENDOR["appName"], VENDOR["appName"] + ".exe", VENDOR["jarName"]))

    def test_error_dialog_has_the_vendors_title(self):
        launch = launch_with_wine(self.product(runtime="missing"), dialog=True)
        self.assertTrue(launch.dialog["found"], launch.dialog)
        self.assertEqual(launch.dialog["title"], VENDOR["appName"])
        self.assertTrue(launch.dialog["text"].startswith("The 'runtime' folder is missing."), launch.dialog)
        self.assertEqual(launch.exit_code, 1)

    def test_starts_the_runtime_on_the_vendors_archive(self):
        product = self.product()
        self.assertEqual(product.exe.name, VENDOR["appName"] + ".exe")
        launch = launch_with_wine(product, ["arg"])
        self.assertEqual(launch.exit_code, 0)
        self.assertTrue(launch.received["command_line"].endswith("\\app\\%s\" arg" % VENDOR["jarName"]),
                        launch.received["command_line"])
        self.assertEqual(launch.received["command_line"], product.expected_command_line(["arg"]))


if __name__ == "__main__":
    unittest.main()
