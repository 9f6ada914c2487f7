"""The feed writer (tools/update_feed/write_feed.py) and the build's feed
script (cmake/scripts/update_feed_build.cmake), natively: the feed's exact
form, its signature checked by openssl as the updater checks it (r||s over
the body), signing commands, and what the writer refuses.

Usage: test_feed_writer.py --source DIR [unittest arguments]
"""

import argparse
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = None
PRODUCT = "{9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}"
RELEASED = 1767225600


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *[str(a) for a in args]], check=True, capture_output=True, **kwargs)


def der_signature(raw: bytes) -> bytes:
    """r||s as the DER openssl verifies."""

    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        value = b"\0" + value if value[0] & 0x80 else value
        return b"\x02" + bytes([len(value)]) + value

    body = integer(raw[:32]) + integer(raw[32:])
    return b"\x30" + bytes([len(body)]) + body


def verifies(public_pem: Path, body: bytes, raw: bytes, work: Path) -> bool:
    (work / "v.body").write_bytes(body)
    (work / "v.sig").write_bytes(der_signature(raw))
    run = subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(public_pem), "-signature", str(work / "v.sig"),
                          str(work / "v.body")], capture_output=True)
    return run.returncode == 0


def split_feed(feed: bytes):
    """(body, [raw signatures]) of a feed."""
    at = feed.index(b"\nsignature ") + 1
    signatures = [base64.b64decode(line.split(b" ")[1], validate=True) for line in feed[at:].splitlines()]
    return feed[:at], signatures


class FeedWriterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = Path(tempfile.mkdtemp(prefix="feed-keys-"))
        for name in ("update", "other", "next"):
            subprocess.run(["bash", str(SOURCE / "scripts" / "make_update_key.sh"), str(cls.keys), name], check=True,
                           capture_output=True)
        openssl("genpkey", "-algorithm", "ED25519", "-out", cls.keys / "ed25519.key")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="feed-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.zip = self.work / "Acme Stüdio-2.0.0-windows-x64.zip"
        self.zip.write_bytes(b"PK a zip of version 2")
        self.msi = self.work / "Acme Stüdio-2.0.0-windows-x64.msi"
        self.msi.write_bytes(b"an installer" * 1000)
        self.feed = self.work / "out.feed"

    def write(self, *extra, key="update", packages=None):
        packages = packages if packages is not None else [
            ("zip", "x64", self.zip, "https://d.example.com/{version}/{file}"),
            ("msi-user", "x64", self.msi, "https://d.example.com/{version}/{file}")]
        command = [sys.executable, str(SOURCE / "tools" / "update_feed" / "write_feed.py"), "--output", str(self.feed),
                   "--product", PRODUCT, "--version", "2.0.0", "--released", str(RELEASED)]
        if key:
            command += ["--key", str(self.keys / (key + ".key"))]
        for package in packages:
            command += ["--package", *map(str, package)]
        return subprocess.run(command + list(extra), capture_output=True, text=True)

    def test_the_feed_is_the_signed_body_in_its_fixed_form(self):
        run = self.write("--valid-days", "7", "--next-key", self.keys / "next.pub.pem")
        self.assertEqual(run.returncode, 0, run.stderr)
        feed = self.feed.read_bytes()
        body, signatures = split_feed(feed)
        next_point = openssl("pkey", "-pubin", "-in", self.keys / "next.pub.pem", "-outform", "DER").stdout[-64:]
        name = "Acme%20St%C3%BCdio-2.0.0-windows-x64"
        expected = "\n".join([
            "tobrilunex-update-feed 1",
            "product " + PRODUCT,
            "version 2.0.0",
            "released %d" % RELEASED,
            "expires %d" % (RELEASED + 7 * 86400),
            "next-key " + base64.b64encode(next_point).decode(),
            "package zip x64 21 %s https://d.example.com/2.0.0/%s.zip"
            % (hashlib.sha256(self.zip.read_bytes()).hexdigest(), name),
            "package msi-user x64 12000 %s https://d.example.com/2.0.0/%s.msi"
            % (hashlib.sha256(self.msi.read_bytes()).hexdigest(), name),
        ]) + "\n"  # fmt: skip
        self.assertEqual(body.decode("utf-8"), expected)
        self.assertEqual(len(signatures), 1)
        self.assertEqual(len(signatures[0]), 64)
        self.assertTrue(feed.endswith(b"\n") and b"\r" not in feed and b" \n" not in feed)
        self.assertTrue(verifies(self.keys / "update.pub.pem", body, signatures[0], self.work),
                        "openssl does not verify the feed's signature with the update key")
        # The signature covers every byte of the body: the version, the expiry.
        for old, new in ((b"version 2.0.0", b"version 2.0.1"), (b"expires", b"expireS")):
            self.assertFalse(verifies(self.keys / "update.pub.pem", body.replace(old, new), signatures[0], self.work))
        self.assertFalse(verifies(self.keys / "other.pub.pem", body, signatures[0], self.work))

    def test_the_same_inputs_give_the_same_body(self):
        bodies = []
        for _ in range(2):
            self.assertEqual(self.write().returncode, 0)
            bodies.append(split_feed(self.feed.read_bytes())[0])
        self.assertEqual(bodies[0], bodies[1])
        self.assertIn(b"expires %d\n" % (RELEASED + 30 * 86400), bodies[0])

    def test_a_signing_command_signs_with_the_key_behind_it(self):
        stub = self.work / "sign.sh"
        # A service's tool: its API key from the environment, the key
        # behind it, DER or r||s as it writes.
        stub.write_text('#!/bin/sh\n[ "$2" = "sk-secret-1" ] || { echo "denied for $2" >&2; exit 3; }\n'
                        'openssl dgst -sha256 -sign "$1" -out "$4.der" "$3" || exit 4\n'
                        'if [ "$5" = raw ]; then python3 -c "import sys; sys.path.insert(0, sys.argv[3]); '
                        'import write_feed as w; open(sys.argv[2], \'wb\').write(w.der_to_raw(open(sys.argv[1], '
                        '\'rb\').read()))" "$4.der" "$4" "%s"; else mv "$4.der" "$4"; fi\n'
                        % (SOURCE / "tools" / "update_feed"))
        stub.chmod(0o755)

        def sign(key, secret, form="der", public="update"):
            items = [str(stub), str(self.keys / (key + ".key")), "<env:FEED_SIGNING_KEY>", "<file>", "<signature>", form]
            os.environ["FEED_SIGNING_KEY"] = secret
            try:
                return self.write(*["--sign-item=" + item for item in items], "--public-key",
                                  self.keys / (public + ".pub.pem"), key=None)
            finally:
                del os.environ["FEED_SIGNING_KEY"]

        for form in ("der", "raw"):
            with self.subTest(form=form):
                run = sign("update", "sk-secret-1", form)
                self.assertEqual(run.returncode, 0, run.stderr)
                body, signatures = split_feed(self.feed.read_bytes())
                self.assertTrue(verifies(self.keys / "update.pub.pem", body, signatures[0], self.work))
        cases = [
            # (what, key, secret, what the refusal says)
            ("a service that signs with another key", "other", "sk-secret-1", "does not verify with the public key"),
            ("a service that fails", "update", "sk-wrong-2", "TOBRILUNEX_UPDATE_SIGN_COMMAND failed (exit status 3)"),
        ]
        for what, key, secret, message in cases:
            with self.subTest(what):
                self.feed.write_bytes(b"an earlier feed")
                run = sign(key, secret)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertNotIn(secret, run.stderr, "the secret reached the output")
                self.assertFalse(self.feed.exists(), "a refused feed (or an earlier one) is left")
        run = self.write("--sign-item=/bin/true", "--sign-item=<env:NOT_SET_ANYWHERE>", "--sign-item=<signature>",
                         "--public-key", self.keys / "update.pub.pem", key=None)
        self.assertIn("<env:NOT_SET_ANYWHERE>, which is not set", run.stderr)

    def test_what_the_feed_cannot_carry_is_refused(self):
        https = "https://d.example.com/{file}"
        cases = [
            # (arguments, key, packages, what the refusal says)
            ([], "ed25519", None, "is no ECDSA P-256 key"),
            (["--version", "2.0"], "update", None, "is not three numbers"),
            (["--version", "2.01.0"], "update", None, "is not three numbers"),
            (["--version", "65536.0.0"], "update", None, "is not three numbers"),
            (["--product", "{9d0c9f0e-6b8a-4c35-9c43-5b0d6f0a1e22}"], "update", None, "upper case"),
            (["--valid-days", "0"], "update", None, "1 to 365 days"),
            (["--expires", str(RELEASED)], "update", None, "expires"),
            ([], "update", [], "names no package"),
            ([], "update", [("zip", "x64", None, https), ("zip", "x64", None, https)], "two packages of the kind zip"),
            ([], "update", [("appx", "x64", None, https)], "kind 'appx'"),
            ([], "update", [("zip", "x86", None, https)], "architecture 'x86'"),
            ([], "update", [("zip", "x64", None, "http://d.example.com/{file}")], "neither https:// nor plain http"),
            ([], "update", [("zip", "x64", None, "https://d.example.com/a b/{file}")], "holds a blank"),
            ([], "update", [("zip", "x64", None, "https://d.example.com/" + "a" * 2030 + "/{file}")],
             "longer than 2048 bytes"),
            ([], "update", [("zip", "x64", "empty", https)], "0 bytes cannot be announced"),
        ]  # fmt: skip
        (self.work / "empty").write_bytes(b"")
        for arguments, key, packages, message in cases:
            with self.subTest(arguments=arguments, packages=packages):
                if packages is not None:
                    packages = [(k, a, self.work / f if f else self.zip, u) for k, a, f, u in packages]
                self.feed.write_bytes(b"an earlier feed")
                run = self.write(*arguments, key=key, packages=packages)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, "not one line: %r" % run.stderr)
                self.assertFalse(self.feed.exists(), "a refused feed (or an earlier one) is left")

    def test_loopback_addresses_take_plain_http(self):
        for url in ("http://127.0.0.1:8080/{file}", "http://127.31.4.9/{file}", "http://[::1]:80/{file}",
                    "http://localhost/{file}"):
            with self.subTest(url=url):
                run = self.write(packages=[("zip", "x64", self.zip, url)])
                self.assertEqual(run.returncode, 0, run.stderr)
        for url in ("http://127.0.0.1.example.com/{file}", "http://localhost@example.com/{file}"):
            with self.subTest(url=url):
                self.assertNotEqual(self.write(packages=[("zip", "x64", self.zip, url)]).returncode, 0)

    def test_signatures_in_der_of_every_length_convert_to_r_and_s(self):
        sys.path.insert(0, str(SOURCE / "tools" / "update_feed"))
        import write_feed

        cases = [
            # (r, s): a high bit (a zero byte in front in DER), leading zero
            # bytes (a shorter INTEGER), the smallest values.
            (b"\x80" + bytes(31), b"\x7f" * 32),
            (bytes(3) + b"\x01" * 29, b"\xff" + bytes(30) + b"\x01"),
            (bytes(31) + b"\x01", bytes(31) + b"\x01"),
        ]
        for r, s in cases:
            with self.subTest(r=r.hex(), s=s.hex()):
                der = der_signature(r + s)
                self.assertEqual(write_feed.der_to_raw(der), r + s)
        bad = [
            b"\x31\x06\x02\x01\x01\x02\x01\x01",  # no SEQUENCE
            b"\x30\x07\x02\x01\x01\x02\x01\x01",  # a length beyond the end
            b"\x30\x07\x02\x02\x00\x01\x02\x01\x01",  # a zero byte too many
            b"\x30\x06\x02\x01\x81\x02\x01\x01",  # a negative r
            b"\x30\x06\x02\x01\x00\x02\x01\x01",  # r = 0
            b"\x30\x08\x02\x01\x01\x02\x01\x01\x00\x00",  # bytes after s
            b"\x30\x05\x02\x01\x01\x02\x01",  # cut short
        ]
        for der in bad:
            with self.subTest(der=der.hex()):
                with self.assertRaises(write_feed.Refusal):
                    write_feed.der_to_raw(der)

    def test_the_build_script_lists_the_packages_it_finds_beside_the_feed(self):
        settings = self.work / "update.settings.cmake"
        zip_output = self.work / "Acme Stüdio-2.0.0-windows-x64.zip"
        values = {
            "updateProduct": PRODUCT, "updateVersion": "2.0.0", "updateArchitecture": "arm64", "updateValidDays": "10",
            "updatePackageUrl": "https://d.example.com/acme/{version}/{file}", "zipOutput": str(zip_output),
            "installerOutput": str(self.msi), "scope": "perMachine", "epoch": str(RELEASED), "python": sys.executable,
            "feedWriter": str(SOURCE / "tools" / "update_feed" / "write_feed.py"), "openssl": "openssl",
            "updateKey": str(self.keys / "update.key"), "updateNextKey": "", "updateSignCommand": "",
            "updatePublicKey": "",
        }  # fmt: skip
        settings.write_text("".join("set(%s [==[%s]==])\n" % item for item in values.items()), encoding="utf-8")
        feed = self.work / "Acme Stüdio-2.0.0-windows-x64.feed"
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(RELEASED + 5))
        run = subprocess.run(["cmake", "-DsettingsFile=%s" % settings, "-P",
                              str(SOURCE / "cmake" / "scripts" / "update_feed_build.cmake")],
                             capture_output=True, text=True, env=environment)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        body, signatures = split_feed(feed.read_bytes())
        lines = body.decode("utf-8").splitlines()
        # SOURCE_DATE_EPOCH wins, as it does for the packages.
        self.assertEqual(lines[3:5], ["released %d" % (RELEASED + 5), "expires %d" % (RELEASED + 5 + 10 * 86400)])
        self.assertEqual([re.sub(r" [0-9a-f]{64} ", " <sha> ", line) for line in lines[5:]], [
            "package zip arm64 21 <sha> https://d.example.com/acme/2.0.0/Acme%20St%C3%BCdio-2.0.0-windows-x64.zip",
            "package msi-machine arm64 12000 <sha> "
            "https://d.example.com/acme/2.0.0/Acme%20St%C3%BCdio-2.0.0-windows-x64.msi"])  # fmt: skip
        self.assertTrue(verifies(self.keys / "update.pub.pem", body, signatures[0], self.work))
        # Without any package of the version, no feed.
        zip_output.unlink()
        self.msi.unlink()
        run = subprocess.run(["cmake", "-DsettingsFile=%s" % settings, "-P",
                              str(SOURCE / "cmake" / "scripts" / "update_feed_build.cmake")],
                             capture_output=True, text=True, env=environment)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(feed.exists())


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = Path(args.source).resolve()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
