"""The signed launcher under Wine: it starts the runtime as the unsigned one
does, and WinVerifyTrust tells a signed file from an unsigned or changed
one. (Wine checks integrity only: it accepts any certificate chain, so
chain trust is verified with osslsigncode, by the build's `verify` target.)

Environment, besides the harness's: TOBRILUNEX_SIGNED_BUILD (the folder
where signed_build.py left result.json) and TOBRILUNEX_TRUST_CHECK (the
trust_check.exe test tool).
"""

import json
import os
import shutil
import unittest
import zipfile
from pathlib import Path

import signing_support as support
from harness import LauncherTestCase, dos_path, launch_with_starter

TRUST_E_NOSIGNATURE = 0x800B0100
TRUST_E_BAD_DIGEST = 0x80096010
TRUST_E_CERT_SIGNATURE = 0x80096004


def signed_build() -> dict:
    return json.loads((Path(os.environ["TOBRILUNEX_SIGNED_BUILD"]) / "result.json").read_text())


class SignedLauncher(LauncherTestCase):
    def test_signed_launcher_starts_the_runtime(self):
        product = self.product()
        shutil.copyfile(signed_build()["signed"], product.exe)
        launch = launch_with_starter(product)
        self.assertEqual(launch.exit_code, 0)
        self.assertIsNotNone(launch.received, "the signed launcher did not start the runtime")
        self.assertEqual(launch.received["command_line"], product.expected_command_line())

    def test_win_verify_trust_tells_signed_from_unsigned_and_changed(self):
        build = signed_build()
        signed = Path(build["signed"]).read_bytes()
        with zipfile.ZipFile(build["zip"]) as archive:
            javaw = [archive.read(name) for name in archive.namelist() if name.endswith("/runtime/bin/javaw.exe")]
        self.assertEqual(len(javaw), 1, "no javaw.exe in the signed build's ZIP")
        cases = [
            ("signed", signed, 0),
            # Branded and signed again with the product's key when packed.
            ("the packed javaw.exe", javaw[0], 0),
            ("the packed javaw.exe with a code byte changed", support.flip_code_byte(javaw[0]), TRUST_E_BAD_DIGEST),
            ("unsigned", Path(build["unsigned"]).read_bytes(), TRUST_E_NOSIGNATURE),
            ("a code byte changed", support.flip_code_byte(signed), TRUST_E_BAD_DIGEST),
            ("a signature byte changed", support.flip_signature_byte(signed), TRUST_E_CERT_SIGNATURE),
        ]
        for index, (name, data, expected) in enumerate(cases):
            with self.subTest(name):
                path = self.temp.path / ("file%d.exe" % index)
                path.write_bytes(data)
                result = self.session.wine(os.environ["TOBRILUNEX_TRUST_CHECK"], [dos_path(path)])
                self.assertEqual(result.returncode, 0, result.stderr)
                answer = json.loads(result.stdout.decode("ascii"))["result"]
                self.assertEqual(answer, expected, "WinVerifyTrust said %#010x, not %#010x" % (answer, expected))


if __name__ == "__main__":
    unittest.main()
