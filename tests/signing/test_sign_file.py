"""cmake/scripts/sign_file.cmake against good and bad key material: every kind of key
gives a signature that verifies and comes off again to give the unsigned
bytes; the same settings give the same bytes; re-signing replaces; changed
bytes fail verification; bad input fails naming its setting and leaves the
destination as it was.

Environment: TOBRILUNEX_SOURCE (the source tree), TOBRILUNEX_UNSIGNED_EXE
(an unsigned launcher), TOBRILUNEX_SIGNING_WORK (a folder to work in).
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import unittest
from pathlib import Path

import signing_support as support

SOURCE = Path(os.environ.get("TOBRILUNEX_SOURCE", Path(__file__).resolve().parents[2]))
SIGN_SCRIPT = SOURCE / "cmake" / "scripts" / "sign_file.cmake"
UNSIGNED = Path(os.environ.get("TOBRILUNEX_UNSIGNED_EXE", ""))
# A runtime's javaw.exe as its maker ships it (unsigned).
JAVAW = Path(os.environ.get("TOBRILUNEX_JAVAW", ""))
# A program GNU ld linked with its symbol table, whose length is not a multiple of 8.
UNSTRIPPED = Path(os.environ.get("TOBRILUNEX_UNSTRIPPED_EXE", ""))
SERVICE = Path(__file__).with_name("sign_service_stub.py")
WORK = Path(os.environ.get("TOBRILUNEX_SIGNING_WORK", "/tmp/tobrilunex-sign-file"))

material = None
token = None


def setUpModule():
    global material, token
    shutil.rmtree(WORK, ignore_errors=True)
    material = support.make_material(WORK / "keys")
    token = support.make_token(WORK / "token", material)


def osslsigncode(*args):
    return subprocess.run(["osslsigncode", *map(str, args)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def verify(path, *extra):
    return osslsigncode("verify", "-CAfile", material.ca, *extra, "-in", path)


def unsigned_bytes():
    return UNSIGNED.read_bytes()


class SigningCase(unittest.TestCase):
    def setUp(self):
        self.folder = WORK / self.id().rsplit(".", 2)[-2] / self.id().rsplit(".", 1)[-1]
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.count = 0

    def sign(self, input_file=None, output=None, environment=None, **settings):
        """Runs the script; returns (completed process, output path)."""
        self.count += 1
        settings_file = support.write_settings(self.folder / ("settings%d.cmake" % self.count), **settings)
        output = Path(output or self.folder / ("signed%d.exe" % self.count))
        run = subprocess.run(
            ["cmake", "-DinputFile=%s" % (input_file or UNSIGNED), "-DoutputFile=%s" % output,
             "-DsettingsFile=%s" % settings_file, "-P", str(SIGN_SCRIPT)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            env=dict(os.environ, **(environment or {})))  # fmt: skip
        return run, output

    def sign_ok(self, **options):
        run, output = self.sign(**options)
        self.assertEqual(run.returncode, 0, run.stdout)
        return output

    def assert_signature_over_unsigned(self, signed, *verify_options):
        report = verify(signed, *verify_options)
        self.assertEqual(report.returncode, 0, report.stdout)
        self.assertIn("Text description: Tobrilunex", report.stdout)
        self.assertEqual(report.stdout.count("Signature Index:"), 1, report.stdout)
        stripped = signed.with_suffix(".stripped")
        removal = osslsigncode("remove-signature", "-in", signed, "-out", stripped)
        self.assertEqual(removal.returncode, 0, removal.stdout)
        self.assertTrue(stripped.read_bytes() == unsigned_bytes(),
                        "removing the signature does not give back the unsigned executable")
        return report.stdout

    def assert_verify_script(self, signed, unsigned, ca, failure=None, *extra):
        """cmake/scripts/verify_file.cmake on `signed` against `unsigned`:
        passes when `failure` is None, else fails saying it (a pattern)."""
        run = subprocess.run(
            ["cmake", "-DsignedFile=%s" % signed, "-DunsignedFile=%s" % unsigned, "-DcaFile=%s" % ca, *extra,
             "-P", str(SOURCE / "cmake" / "scripts" / "verify_file.cmake")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)  # fmt: skip
        if failure is None:
            self.assertEqual(run.returncode, 0, run.stdout)
        else:
            self.assertNotEqual(run.returncode, 0, run.stdout)
            self.assertRegex(" ".join(run.stdout.split()), failure)


PEM = dict(signCert="chain", signKey="key")


def resolve(settings):
    """Settings naming material by its field names, as paths."""
    out = {}
    for name, value in settings.items():
        if isinstance(value, str) and hasattr(material, value):
            value = getattr(material, value)
        elif isinstance(value, str) and token is not None and hasattr(token, value):
            value = getattr(token, value)
        out[name] = value
    return out


class EveryKindOfKey(SigningCase):
    KINDS = [
        ("PEM chain and key", dict(PEM), False),
        ("encrypted PEM key with its passphrase", dict(signCert="chain", signKey="encrypted_key",
                                                       signPasswordFile="key_passphrase"), False),
        ("PKCS#12 with its password", dict(signPkcs12="pkcs12", signPasswordFile="pkcs12_password"), False),
        ("token key, certificate chain file", dict(signCert="chain", signKey="key_uri", signPkcs11Module="module",
                                                   signPasswordFile="pin"), True),
        # No engine named: osslsigncode finds Debian's by itself (and 2.5
        # cannot load one given by path).
        ("token key and certificate", dict(signCert="certificate_uri", signKey="key_uri", signPkcs11Module="module",
                                           signPasswordFile="pin"), True),
    ]

    def test_each_kind_signs_verifiably_and_comes_off_exactly(self):
        reference = self.sign_ok(**resolve(PEM)).read_bytes()
        for name, settings, on_token in self.KINDS:
            with self.subTest(name):
                if on_token and token is None:
                    self.skipTest("SoftHSM (softhsm2, opensc) is not installed")
                environment = token.environment if on_token else None
                signed = self.sign_ok(environment=environment, **resolve(settings))
                report = self.assert_signature_over_unsigned(signed)
                self.assertIn("Signing time: Nov 14 22:13:20 2023 GMT", report)
                self.assertTrue(os.stat(signed).st_mode & stat.S_IXUSR, "the signed file lost its execute bit")
                if "signPkcs12" not in settings and settings["signCert"] == "chain":
                    # The same key, chain and time: the same bytes, wherever the key is kept.
                    self.assertTrue(signed.read_bytes() == reference, "differs from the PEM-signed file")

    def test_same_settings_same_bytes_and_the_time_decides(self):
        first = self.sign_ok(**resolve(PEM)).read_bytes()
        second = self.sign_ok(**resolve(PEM)).read_bytes()
        later = self.sign_ok(signTime="1700000001", **resolve(PEM)).read_bytes()
        self.assertTrue(first == second, "two signings with the same settings differ")
        self.assertNotEqual(first, later)

    def test_resigning_replaces_the_signature(self):
        once = self.sign_ok(**resolve(PEM))
        # Signed again in place with another time, then back with the first.
        self.sign_ok(input_file=once, output=once, signTime="1800000000", **resolve(PEM))
        report = self.assert_signature_over_unsigned(once)
        self.assertIn("Jan 15 08:00:00 2027 GMT", report)
        self.assertFalse(once.with_name(once.name + ".signing").exists())
        again = self.sign_ok(input_file=once, **resolve(PEM))
        self.assertTrue(again.read_bytes() == self.sign_ok(**resolve(PEM)).read_bytes(),
                        "signing a signed file is not signing the unsigned one")

    def test_changed_bytes_fail_verification(self):
        signed = self.sign_ok(**resolve(PEM))
        data = signed.read_bytes()
        for name, changed, expected in (
            ("a code byte", support.flip_code_byte(data), "MISMATCH"),
            ("a signature byte", support.flip_signature_byte(data), "Signature verification: failed"),
        ):  # fmt: skip
            with self.subTest(name):
                path = self.folder / "changed.exe"
                path.write_bytes(changed)
                report = verify(path)
                self.assertNotEqual(report.returncode, 0, report.stdout)
                self.assertIn(expected, report.stdout)

    def test_timestamp_from_an_authority(self):
        with support.TimestampServer(material) as authority:
            signed = self.sign_ok(signTimestampUrl=authority.url, signCaFile=material.ca,
                                  signTimestampCaFile=material.ca, **resolve(PEM))
            self.assertEqual(authority.requests, 1)
        report = self.assert_signature_over_unsigned(signed, "-TSA-CAfile", material.ca)
        self.assertIn("Timestamp Server Signature verification: ok", report)


class Secrets(SigningCase):
    def test_no_password_on_a_command_line_or_in_the_log(self):
        # osslsigncode and openssl behind wrappers that note every command line.
        calls = self.folder / "command-lines.txt"
        wrappers = {}
        for program in ("osslsigncode", "openssl"):
            wrapper = self.folder / program
            wrapper.write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec %s "$@"\n' % (calls, shutil.which(program)))
            wrapper.chmod(0o755)
            wrappers[program] = wrapper
        kinds = [
            (dict(signCert="chain", signKey="encrypted_key", signPasswordFile="key_passphrase"), False),
            (dict(signPkcs12="pkcs12", signPasswordFile="pkcs12_password"), False),
            (dict(signCert="chain", signKey="key_uri", signPkcs11Module="module", signPasswordFile="pin"), True),
        ]
        for settings, on_token in kinds:
            if on_token and token is None:
                continue
            settings = resolve(settings)
            secret = Path(settings["signPasswordFile"]).read_text().strip()
            run, _ = self.sign(environment=token.environment if on_token else None,
                               osslsigncode=wrappers["osslsigncode"], openssl=wrappers["openssl"], **settings)
            self.assertEqual(run.returncode, 0, run.stdout)
            self.assertNotIn(secret, run.stdout)
            lines = calls.read_text()
            self.assertRegex(lines, r"(?m)^sign ")
            self.assertNotIn(secret, lines)


class VerifyScript(SigningCase):
    """cmake/scripts/verify_file.cmake, which the `verify` target runs, against
    intact, changed and mismatched files."""

    def test_it_passes_only_the_unsigned_file_plus_an_intact_signature(self):
        signed = self.sign_ok(**resolve(PEM))
        data = signed.read_bytes()
        other = self.folder / "other-unsigned.exe"
        other.write_bytes(support.flip_code_byte(unsigned_bytes()))
        code_changed = self.folder / "code-changed.exe"
        code_changed.write_bytes(support.flip_code_byte(data))
        signature_changed = self.folder / "signature-changed.exe"
        signature_changed.write_bytes(support.flip_signature_byte(data))
        cases = [
            ("intact", signed, UNSIGNED, material.ca, None),
            ("a code byte changed", code_changed, UNSIGNED, material.ca, "is not the file's"),
            ("a signature byte changed", signature_changed, UNSIGNED, material.ca, "does not verify against"),
            ("another unsigned file", signed, other, material.ca, "without its signature .* is not"),
            ("a CA that did not issue it", signed, UNSIGNED, material.tsa_certificate, "does not verify against"),
            ("no CA file", signed, UNSIGNED, "", "TOBRILUNEX_SIGN_CA_FILE must name"),
        ]
        for name, signed_file, unsigned_file, ca, failure in cases:
            with self.subTest(name):
                self.assert_verify_script(signed_file, unsigned_file, ca, failure, "-DrequireCa=ON")


def padded_image(data: bytes) -> bytes:
    """`data` as the signing tools pad it: zero bytes to a multiple of 8,
    and the header checksum of the padded image (the PE checksum: 16-bit
    words added with the carry folded in, the checksum field counted as
    zero, plus the file's length)."""
    data = bytearray(data + bytes(-len(data) % 8))
    at = int.from_bytes(data[0x3C:0x40], "little") + 24 + 64
    data[at:at + 4] = bytes(4)
    total = 0
    for index in range(0, len(data), 2):
        total += data[index] | data[index + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    data[at:at + 4] = ((total & 0xFFFF) + len(data)).to_bytes(4, "little")
    return bytes(data)


class UnalignedImage(SigningCase):
    """An image whose length is not a multiple of 8 is signed as signing
    tools sign it, padded; the signature comes off to give the padded
    image, and the check against the unsigned file holds only for it."""

    def images(self):
        appended = self.folder / "appended.exe"
        appended.write_bytes(unsigned_bytes() + b"tail")
        return [("linked by GNU ld with its symbol table", UNSTRIPPED),
                ("with data appended after its sections", appended)]

    def test_it_is_signed_padded_and_checked_against_the_padded_bytes(self):
        for name, image in self.images():
            with self.subTest(name):
                data = image.read_bytes()
                self.assertNotEqual(len(data) % 8, 0, "the fixture's length is a multiple of 8: it shows nothing")
                signed = self.sign_ok(input_file=image, **resolve(PEM))
                report = verify(signed)
                self.assertEqual(report.returncode, 0, report.stdout)
                stripped = signed.with_suffix(".stripped")
                removal = osslsigncode("remove-signature", "-in", signed, "-out", stripped)
                self.assertEqual(removal.returncode, 0, removal.stdout)
                self.assertTrue(stripped.read_bytes() == padded_image(data),
                                "without its signature the image is not the input padded to 8 bytes")
                resigned = self.sign_ok(input_file=signed, **resolve(PEM))
                self.assertTrue(resigned.read_bytes() == signed.read_bytes(), "re-signing the padded image differs")

                other = self.folder / "other.exe"
                other.write_bytes(support.flip_code_byte(data))
                self.assert_verify_script(signed, image, material.ca)
                self.assert_verify_script(signed, other, material.ca, "is not .* padded with zero bytes to a multiple of 8")


WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Tobrilunex" Language="1033" Version="1.1.1.0" Manufacturer="Tobrilunex"
           UpgradeCode="6f1c7d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Tobrilunex">
          <Component Id="Launcher" Guid="6f1c7d2e-3a4b-4c5d-8e9f-0a1b2c3d4e60" Win64="yes">
            <File Id="Launcher" Source="Tobrilunex.exe" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Product" Level="1"><ComponentRef Id="Launcher"/></Feature>
  </Product>
</Wix>
"""


class MsiPackage(SigningCase):
    """The same script signs an installer package: a compound file whose
    signature covers the content of its streams."""

    def package(self, name, launcher: bytes) -> Path:
        folder = self.folder / name
        folder.mkdir()
        (folder / "Tobrilunex.exe").write_bytes(launcher)
        (folder / "product.wxs").write_text(WXS)
        run = subprocess.run(["wixl", "-a", "x64", "-o", "product.msi", "product.wxs"], cwd=folder,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        return folder / "product.msi"

    def test_a_package_is_signed_reproducibly_and_re_signed_in_place(self):
        if shutil.which("wixl") is None:
            self.skipTest("wixl (msitools) is not installed")
        package = self.package("a", unsigned_bytes())
        signed = self.sign_ok(input_file=package, output=self.folder / "signed.msi", **resolve(PEM))
        report = verify(signed)
        self.assertEqual(report.returncode, 0, report.stdout)
        self.assertIn("Text description: Tobrilunex", report.stdout)
        self.assertTrue(self.sign_ok(input_file=package, output=self.folder / "again.msi", **resolve(PEM)).read_bytes()
                        == signed.read_bytes(), "two signings of one package differ")
        resigned = self.sign_ok(input_file=signed, output=self.folder / "resigned.msi", **resolve(PEM))
        self.assertTrue(resigned.read_bytes() == signed.read_bytes(), "re-signing a package nested or changed it")

        # A signed package is checked against the package it was made from.
        other = self.package("b", support.flip_code_byte(unsigned_bytes()))
        self.assert_verify_script(signed, package, material.ca)
        self.assert_verify_script(signed, other, material.ca, "is not .* signed: its signature attached to")


class SigningService(SigningCase):
    """TOBRILUNEX_SIGN_COMMAND: a signing service's own tool (the stub, which
    signs with the test CA's key through osslsigncode) signs each kind of
    file in place; what it leaves is verified, and the API key it is given
    from the environment never shows."""

    SECRET = "sk-live-7Qx!9 test key"

    def setUp(self):
        super().setUp()
        import sign_service_stub

        sign_service_stub.write_api_key(material.folder, self.SECRET)

    def service(self, mode="sign", key="<env:TEST_SIGNING_API_KEY>"):
        return ";".join([sys.executable, str(SERVICE), "--account", str(material.folder), "--api-key", key,
                         "--mode", mode, "<file>"])

    def sign_with(self, input_file, mode="sign", ca="ca", **options):
        ca_file = getattr(material, ca) if isinstance(ca, str) else ca
        settings = dict(signToolCommand=self.service(mode, **options), signCaFile=ca_file)
        return self.sign(input_file=input_file, output=self.folder / ("signed-" + input_file.name),
                         environment={"TEST_SIGNING_API_KEY": self.SECRET}, **settings)

    def files(self):
        files = {"launcher": UNSIGNED, "javaw.exe": JAVAW}
        if shutil.which("wixl") is not None:
            files["installer"] = MsiPackage.package(self, "package", unsigned_bytes())
        return files

    def test_the_service_signs_every_kind_of_file_verifiably(self):
        for kind, source in self.files().items():
            with self.subTest(kind):
                run, signed = self.sign_with(source)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertNotIn(self.SECRET, run.stdout)
                report = verify(signed)
                self.assertEqual(report.returncode, 0, report.stdout)
                self.assertIn("Tobrilunex Test signer", report.stdout)
                check = subprocess.run(
                    ["cmake", "-DsignedFile=%s" % signed, "-DunsignedFile=%s" % source, "-DcaFile=%s" % material.ca,
                     "-P", str(SOURCE / "cmake" / "scripts" / "verify_file.cmake")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)  # fmt: skip
                self.assertEqual(check.returncode, 0, "not the input plus one signature:\n" + check.stdout)
                if source.stat().st_mode & stat.S_IXUSR:
                    self.assertTrue(signed.stat().st_mode & stat.S_IXUSR, "the signed file lost its permissions")
                self.assertEqual(list(self.folder.glob("*.signing")), [], "the work folder is left")

    def test_a_failing_lazy_or_untrusted_service_is_refused_and_its_secret_hidden(self):
        cases = [
            # The stub echoes its arguments, the key among them, as careless tools do.
            ("fails", dict(mode="fail"), r"TOBRILUNEX_SIGN_COMMAND failed \(exit status 3; its arguments are hidden\)"),
            ("a literal key it refuses", dict(key=self.SECRET + "x"), r"exit status 4"),
            ("leaves the file unsigned", dict(mode="unsigned"), r"left the file unchanged, unsigned"),
            ("signs with a certificate no CA vouches for", dict(mode="untrusted"), r"does not check out against"),
            ("signs and the CA file is another's", dict(ca=SOURCE / "README.md"), r"does not check out against"),
        ]  # fmt: skip
        for case, options, message in cases:
            with self.subTest(case):
                destination = self.folder / ("signed-" + UNSIGNED.name)
                destination.write_bytes(b"what stood here before")
                run, signed = self.sign_with(UNSIGNED, **options)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertRegex(" ".join(run.stdout.split()), message)
                self.assertNotIn(self.SECRET, run.stdout)
                self.assertNotIn("--api-key", run.stdout, "an argument of the command is shown")
                self.assertEqual(destination.read_bytes(), b"what stood here before")
                self.assertEqual(list(self.folder.glob("*.signing")), [], "the work folder is left")

    def test_what_a_failing_tool_says_is_shown_with_whole_arguments_and_secrets_hidden(self):
        # The tool prints what the row says and fails; {file} is the path of
        # the copy it was given, which stays shown.
        # (No ";" in it: the command is a CMake list.)
        says = "import os, sys\nsys.stdout.write(os.environ['TEST_TOOL_SAYS'])\nsys.exit(3)"
        secret = "k3y"
        cases = [
            ("an argument, not inside other words", ["sign", "--profile", "release"],
             "sign-service: no profile release; designed for sign",
             "sign-service: no profile <hidden>; designed for <hidden>"),
            ("a short argument", ["--retries", "1"], "exit 1 after 10 tries", "exit <hidden> after 10 tries"),
            ("beside letters outside ASCII", ["sign"], "signé, sign", "signé, <hidden>"),
            ("the longer of two arguments first", ["--key", "--key-file", "x"], "--key-file x: --key is unknown",
             "<hidden> <hidden>: <hidden> is unknown"),
            ("a secret, also inside a word", ["--api-key", "<env:TEST_SECRET>"],
             "bad key k3y (Bearer:k3y, tokenk3y)", "bad key <hidden> (Bearer:<hidden>, token<hidden>)"),
            ("an argument holding a secret", ["--key=<env:TEST_SECRET>"], "unknown option --key=k3y",
             "unknown option <hidden>"),
            ("an argument around the file's path", ["--in=<file>"], "cannot read --in={file}",
             "cannot read <hidden>{file}"),
        ]  # fmt: skip
        for case, arguments, printed, shown in cases:
            with self.subTest(case):
                output = self.folder / ("signed-" + UNSIGNED.name)
                copy = output.with_name(output.name + ".signing") / "service" / UNSIGNED.name
                command = ";".join([sys.executable, "-c", says, *arguments, *([] if any(
                    "<file>" in argument for argument in arguments) else ["<file>"])])
                run, _ = self.sign(output=output, signToolCommand=command, signCaFile=material.ca,
                                   environment={"TEST_SECRET": secret,
                                                "TEST_TOOL_SAYS": printed.replace("{file}", str(copy))})
                self.assertNotEqual(run.returncode, 0, run.stdout)
                heading = "its arguments are hidden):\n"
                self.assertIn(heading, run.stdout)
                # CMake wraps the message: compared with the blanks folded.
                told = " ".join(run.stdout.split(heading, 1)[1].split())
                shown = " ".join(shown.replace("{file}", str(copy)).split())
                self.assertEqual(told[:len(shown)], shown)

    def test_settings_it_cannot_use_are_refused(self):
        cases = [
            ("no <file>", dict(signToolCommand="/bin/true;--in-place"), "no item holds <file>"),
            ("a key setting as well", dict(signToolCommand=self.service(), signKey=material.key),
             "leave the key settings empty"),
            ("an unset variable", dict(signToolCommand=self.service(key="<env:TEST_NOT_SET_ANYWHERE>")),
             "the environment variable TEST_NOT_SET_ANYWHERE, which is not set"),
        ]  # fmt: skip
        for case, settings, message in cases:
            with self.subTest(case):
                run, signed = self.sign(environment={"TEST_SIGNING_API_KEY": self.SECRET}, **settings)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertIn(message, " ".join(run.stdout.split()))
                self.assertFalse(signed.exists())


class BadInput(SigningCase):
    """Each case fails, names the setting at fault and says what is wrong;
    whatever stood at the destination stays, and nothing is left beside it."""

    def cases(self):
        missing = self.folder / "no-such-file"
        token_key = dict(signCert="chain", signKey="key_uri", signPkcs11Module="module")
        return [
            ("missing key", dict(PEM, signKey=missing), "TOBRILUNEX_SIGN_KEY must name a PEM private key file"),
            ("key file that is no key", dict(PEM, signKey="ca"), "TOBRILUNEX_SIGN_KEY: .* is not a private key"),
            ("wrong key passphrase", dict(signCert="chain", signKey="encrypted_key", signPasswordFile="wrong_password"),
             "TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the passphrase of the key TOBRILUNEX_SIGN_KEY"),
            ("encrypted key, no passphrase", dict(signCert="chain", signKey="encrypted_key"),
             "TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the passphrase"),
            ("wrong PKCS#12 password", dict(signPkcs12="pkcs12", signPasswordFile="wrong_password"),
             "TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the password of the PKCS#12 file TOBRILUNEX_SIGN_PKCS12"),
            ("missing PKCS#12", dict(signPkcs12=missing, signPasswordFile="pkcs12_password"),
             "TOBRILUNEX_SIGN_PKCS12 must name a PKCS#12 file"),
            ("missing password file", dict(signPkcs12="pkcs12", signPasswordFile=missing),
             "TOBRILUNEX_SIGN_PASSWORD_FILE must name a file"),
            ("PKCS#12 and a key", dict(PEM, signPkcs12="pkcs12"), "leave TOBRILUNEX_SIGN_CERT and TOBRILUNEX_SIGN_KEY"),
            ("certificate without key", dict(signCert="chain"), "TOBRILUNEX_SIGN_CERT .* and TOBRILUNEX_SIGN_KEY"),
            ("certificate of another key", dict(PEM, signKey="other_key"),
             "TOBRILUNEX_SIGN_KEY .* is not the key of the first certificate in TOBRILUNEX_SIGN_CERT"),
            ("certificate file that is no certificate", dict(PEM, signCert="key"),
             "TOBRILUNEX_SIGN_CERT: .* does not begin with a PEM certificate"),
            ("certificate not for code signing", dict(PEM, signCert="server_chain"),
             "TOBRILUNEX_SIGN_CERT: the signing certificate is not for code signing"),
            ("expired certificate", dict(PEM, signCert="expired_chain"),
             "TOBRILUNEX_SIGN_CERT: the signing certificate has expired"),
            ("expired certificate, with a timestamp", dict(PEM, signCert="expired_chain",
                                                           signTimestampUrl="http://127.0.0.1:9/"),
             "TOBRILUNEX_SIGN_CERT: the signing certificate has expired"),
            ("token key, no module", dict(signCert="chain", signKey="pkcs11:token=signing;object=signer"),
             "TOBRILUNEX_SIGN_PKCS11_MODULE must name the token's PKCS#11 module"),
            ("token key, wrong PIN", dict(token_key, signPasswordFile="wrong_pin"),
             "could not sign with the token key TOBRILUNEX_SIGN_KEY .* TOBRILUNEX_SIGN_PASSWORD_FILE its PIN"),
            ("timestamp server that does not answer", dict(PEM, signTimestampUrl="http://127.0.0.1:9/"),
             "TOBRILUNEX_SIGN_TIMESTAMP_URL .* reachable"),
            ("CA that did not issue the certificate", dict(PEM, signCaFile="tsa_certificate"),
             "does not verify against"),
            ("signing time that is no time", dict(PEM, signTime="yesterday"), "TOBRILUNEX_SIGN_TIME must be a Unix time"),
            ("input that is no image", dict(PEM, input_file=material.ca), "neither a Windows image nor an MSI"),
        ]

    def test_each_bad_input_fails_naming_its_setting(self):
        for name, settings, message in self.cases():
            with self.subTest(name):
                if "signPkcs11Module" in settings and token is None:
                    self.skipTest("SoftHSM (softhsm2, opensc) is not installed")
                settings = resolve(settings)
                environment = token.environment if token is not None else None
                output = self.folder / "Tobrilunex.exe"
                output.write_bytes(b"what was there before")
                run, _ = self.sign(output=output, environment=environment, **settings)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertRegex(" ".join(run.stdout.split()), message)
                self.assertEqual(output.read_bytes(), b"what was there before")
                self.assertEqual(sorted(p.name for p in self.folder.glob("Tobrilunex.exe*")), ["Tobrilunex.exe"])


if __name__ == "__main__":
    if not UNSIGNED.is_file() or not JAVAW.is_file():
        sys.exit("TOBRILUNEX_UNSIGNED_EXE and TOBRILUNEX_JAVAW must name an unsigned launcher and javaw.exe")
    unittest.main()
