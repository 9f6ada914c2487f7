"""The update settings, refused when configuring with a message that names
the setting, and the keys file a good configuration writes for the updater.

Usage: settings_test.py --source DIR --work DIR --toolchain FILE [unittest arguments]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from configure_case import Configurer  # noqa: E402

ARGS = None


# Configures the project in a folder of the test's own (set up in main()).
configure = None


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kwargs)


class Keys:
    folder = None

    @classmethod
    def make(cls):
        cls.folder = Path(ARGS.work) / "keys"
        shutil.rmtree(cls.folder, ignore_errors=True)
        cls.folder.mkdir(parents=True)
        script = Path(ARGS.source) / "scripts" / "make_update_key.sh"
        for name in ("update", "next"):
            subprocess.run(["bash", str(script), str(cls.folder), name], check=True, capture_output=True)
        kinds = {"rsa": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], "ed25519": ["-algorithm", "ED25519"],
                 "p384": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"]}
        for name, options in kinds.items():
            openssl("genpkey", *options, "-out", str(cls.folder / (name + ".key")))
            openssl("pkey", "-in", str(cls.folder / (name + ".key")), "-pubout", "-out",
                    str(cls.folder / (name + ".pub.pem")))

    @classmethod
    def path(cls, name):
        return str(cls.folder / name)


def good(**changes):
    """Settings that turn updates on, with `changes` (None removes one)."""
    settings = {
        "TOBRILUNEX_UPDATE_URL": "https://updates.example.com/acme/feed",
        "TOBRILUNEX_UPDATE_PACKAGE_URL": "https://downloads.example.com/acme/{version}/{file}",
        "TOBRILUNEX_UPDATE_KEY": Keys.path("update.key"),
    }
    settings.update(changes)
    return {name: value for name, value in settings.items() if value is not None}


def point(public_pem: str) -> bytes:
    der = openssl("pkey", "-pubin", "-in", public_pem, "-outform", "DER").stdout
    return der[-64:]


class UpdateSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Keys.make()

    def test_each_bad_value_stops_the_configuration_naming_the_setting(self):
        url, package, key = "TOBRILUNEX_UPDATE_URL", "TOBRILUNEX_UPDATE_PACKAGE_URL", "TOBRILUNEX_UPDATE_KEY"
        command, public, days = "TOBRILUNEX_UPDATE_SIGN_COMMAND", "TOBRILUNEX_UPDATE_PUBLIC_KEY", "TOBRILUNEX_UPDATE_VALID_DAYS"
        next_key = "TOBRILUNEX_UPDATE_NEXT_KEY"
        sign = "/opt/signer/sign;--in;<file>;--out;<signature>"
        cases = [
            # (settings, the setting named, what the message says)
            # Each setting asks for the others it needs.
            ({url: "https://updates.example.com/feed"}, package, "is empty, but TOBRILUNEX_UPDATE_URL turns updates on"),
            ({package: "https://d.example.com/{file}"}, url, "is empty, but TOBRILUNEX_UPDATE_PACKAGE_URL turns"),
            ({next_key: Keys.path("next.pub.pem")}, url, "is empty, but TOBRILUNEX_UPDATE_NEXT_KEY turns"),
            (good(**{key: None}), key, "is empty, but TOBRILUNEX_UPDATE_URL turns updates on"),
            (good(**{command: sign}), command, "give one of the two, not both"),
            (good(**{key: None, command: sign}), public, "is empty, but TOBRILUNEX_UPDATE_SIGN_COMMAND needs it"),
            (good(**{public: Keys.path("update.pub.pem")}), public, "give it only with TOBRILUNEX_UPDATE_SIGN_COMMAND"),
            # The addresses: https, plain http only to a loopback host.
            (good(**{url: "http://updates.example.com/feed"}), url, "is plain http, which is taken only for a loopback"),
            (good(**{url: "http://localhost.example.com/feed"}), url, "is plain http"),
            (good(**{url: "http://127.0.0.1@example.com/feed"}), url, "is plain http"),
            (good(**{url: "ftp://updates.example.com/feed"}), url, "is not an https:// address"),
            (good(**{url: "https:///feed"}), url, "is not an https:// address"),
            (good(**{url: "https://updates.example.com/my feed"}), url, 'holds " "'),
            (good(**{url: "https://e.com/" + "a" * 2040}), url, "it may have 2048"),
            (good(**{package: "https://d.example.com/acme.zip"}), package, "has no {file}"),
            (good(**{package: "https://d.example.com/{name}/{file}"}), package, "holds a brace"),
            (good(**{package: "http://d.example.com/{file}"}), package, "is plain http"),
            # The keys: ECDSA on P-256, and the algorithm of any other named.
            (good(**{key: Keys.path("rsa.key")}), key, "is an RSA key"),
            (good(**{key: Keys.path("ed25519.key")}), key, "is an Ed25519 key"),
            (good(**{key: Keys.path("p384.key")}), key, "is an EC key on the curve secp384r1"),
            (good(**{key: Keys.path("update.pub.pem")}), key, "is not a PEM private key"),
            (good(**{key: Keys.path("missing.key")}), key, "does not exist"),
            (good(**{key: None, command: sign, public: Keys.path("ed25519.pub.pem")}), public, "is an Ed25519 key"),
            (good(**{key: None, command: "/opt/signer/sign;<file>", public: Keys.path("update.pub.pem")}), command,
             "no item holds <signature>"),
            (good(**{key: None, command: "<file>;<signature>", public: Keys.path("update.pub.pem")}), command,
             "its first item must be the signing program"),
            (good(**{key: None, command: sign + ";<env:1KEY>", public: Keys.path("update.pub.pem")}), command,
             "does not name an environment variable"),
            (good(**{next_key: Keys.path("update.pub.pem")}), next_key, "is the current update key itself"),
            (good(**{next_key: Keys.path("rsa.pub.pem")}), next_key, "is an RSA key"),
            (good(**{next_key: Keys.path("next.key")}), next_key, "is not a PEM public key"),
            # The lifetime.
            (good(**{days: "0"}), days, "from 1 to 365"),
            (good(**{days: "366"}), days, "from 1 to 365"),
            (good(**{days: "30d"}), days, "from 1 to 365"),
        ]  # fmt: skip
        for settings, setting, message in cases:
            with self.subTest(settings=settings):
                status, output, folder = configure(settings)
                self.assertNotEqual(status, 0, "configured anyway")
                self.assertIn("%s: " % setting, output)
                self.assertIn(message, output)
                # No keys for an updater are written by a refused configuration.
                self.assertFalse((folder / "updater" / "generated" / "update_keys.inc").exists())

    def test_the_keys_built_in_are_the_key_and_the_announced_next_key(self):
        cases = [
            (good(), ["update.pub.pem"]),
            (good(TOBRILUNEX_UPDATE_URL="http://127.0.0.1:8123/feed",
                  TOBRILUNEX_UPDATE_PACKAGE_URL="http://[::1]:8123/{version}/{file}",
                  TOBRILUNEX_UPDATE_NEXT_KEY=Keys.path("next.pub.pem")), ["update.pub.pem", "next.pub.pem"]),
            (good(TOBRILUNEX_UPDATE_KEY=None, TOBRILUNEX_UPDATE_SIGN_COMMAND="/opt/s;<file>;<signature>",
                  TOBRILUNEX_UPDATE_PUBLIC_KEY=Keys.path("next.pub.pem")), ["next.pub.pem"]),
        ]
        for settings, keys in cases:
            with self.subTest(settings=settings):
                status, output, folder = configure(settings)
                self.assertNotRegex(output, r"TOBRILUNEX_UPDATE_[A-Z_]+: ", "a setting was refused")
                text = (folder / "updater" / "generated" / "update_keys.inc").read_text()
                lines = text.splitlines()
                self.assertEqual(len(lines), len(keys), text)
                for line, name in zip(lines, keys):
                    match = re.fullmatch(r"\{((?:0x[0-9a-f]{2}, ){63}0x[0-9a-f]{2})\},", line)
                    self.assertIsNotNone(match, "not a brace list of 64 bytes: %r" % line)
                    written = bytes(int(byte, 16) for byte in match.group(1).split(", "))
                    self.assertEqual(written, point(Keys.path(name)), "the key built in is not " + name)
                self.assertEqual(status, 0, output[-3000:])

    def test_without_update_settings_there_are_no_keys(self):
        status, output, folder = configure({})
        self.assertEqual(status, 0, output[-3000:])
        self.assertFalse((folder / "updater" / "generated" / "update_keys.inc").exists())
        self.assertFalse((folder / "updater" / "updater.exe").exists())


def main():
    global ARGS, configure
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--toolchain", required=True)
    ARGS, rest = parser.parse_known_args()
    configure = Configurer(ARGS.source, ARGS.work, ARGS.toolchain, timeout=180)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
