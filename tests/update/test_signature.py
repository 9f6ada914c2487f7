"""The updater's signature check (ECDSA P-256 over SHA-256, through the
system's BCrypt) under Wine, run by the update_verify tool on the very code
updater.exe links:

- against the published test vectors: NIST's CAVP "SigVer" file for FIPS
  186-3 (the [P-256,SHA-256] section), as Debian's
  python3-cryptography-vectors ships it, each with its expected verdict;
- against signatures that openssl makes, as the build signs the feed
  (`openssl dgst -sha256 -sign`, DER converted to r || s), on a key this
  test makes, and the same with one thing changed;
- against values no verifier may accept: r or s zero or not below the
  group's order, a key that is no point of the curve.
"""

import os
import subprocess
import unittest
from pathlib import Path

from harness import LauncherTestCase, dos_path

import cryptography_vectors

# The order of the P-256 group (FIPS 186-4, D.1.2.3).
ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def cavp_vectors():
    """(name, key, signature, message, valid) for every [P-256,SHA-256] entry."""
    with cryptography_vectors.open_vector_file(
            os.path.join("asymmetric", "ECDSA", "FIPS_186-3", "SigVer.rsp"), "r") as vectors_file:
        text = vectors_file.read()
    section = text.split("[P-256,SHA-256]", 1)[1].split("\n[", 1)[0]
    vectors = []
    entry = {}
    for line in section.splitlines():
        if " = " not in line:
            continue
        name, value = line.split(" = ", 1)
        entry[name] = value.strip()
        if name == "Result":
            key = bytes.fromhex(entry["Qx"].zfill(64)) + bytes.fromhex(entry["Qy"].zfill(64))
            signature = bytes.fromhex(entry["R"].zfill(64)) + bytes.fromhex(entry["S"].zfill(64))
            vectors.append(("CAVP #%d (%s)" % (len(vectors) + 1, entry["Result"]), key, signature,
                            bytes.fromhex(entry["Msg"]), entry["Result"].startswith("P")))
            entry = {}
    return vectors


def der_integers(der: bytes):
    """The two INTEGERs of an ECDSA-Sig-Value (SEQUENCE { r, s })."""
    assert der[0] == 0x30 and der[1] == len(der) - 2, "not a short DER sequence"
    values, position = [], 2
    while position < len(der):
        assert der[position] == 0x02
        length = der[position + 1]
        values.append(int.from_bytes(der[position + 2:position + 2 + length], "big"))
        position += 2 + length
    return values


class OpensslKey:
    """A P-256 key made with openssl, kept in a folder of the test's own."""

    def __init__(self, folder: Path, name: str):
        self.pem = folder / (name + ".pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", str(self.pem)], check=True, capture_output=True)
        spki = subprocess.run(["openssl", "pkey", "-in", str(self.pem), "-pubout", "-outform", "DER"],
                              check=True, capture_output=True).stdout
        # The uncompressed point 04 || X || Y ends the SubjectPublicKeyInfo.
        assert spki[-65] == 0x04
        self.public = spki[-64:]
        self.folder = folder

    def sign(self, message: bytes) -> bytes:
        source = self.folder / "message"
        source.write_bytes(message)
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(self.pem), str(source)],
                             check=True, capture_output=True).stdout
        r, s = der_integers(der)
        return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def flip(data: bytes, index: int) -> bytes:
    changed = bytearray(data)
    changed[index] ^= 0x01
    return bytes(changed)


class SignatureCheck(LauncherTestCase):
    def verdicts(self, cases):
        """Runs every case through update_verify at once: {name: valid}."""
        lines = "".join("%s %s %s\n" % (key.hex(), signature.hex(), message.hex())
                        for _, key, signature, message, _ in cases)
        listing = self.temp.path / "cases.txt"
        listing.write_text(lines)
        result = self.session.wine(self.session.tool("update_verify.exe"), ["signatures", dos_path(listing)])
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        answers = result.stdout.decode("ascii").split()
        self.assertEqual(len(answers), len(cases), result.stdout)
        return {case[0]: answer == "valid" for case, answer in zip(cases, answers)}

    def check(self, cases):
        verdicts = self.verdicts(cases)
        wrong = ["%s: %s, expected %s" % (name, "valid" if verdicts[name] else "invalid",
                                          "valid" if valid else "invalid")
                 for name, _, _, _, valid in cases if verdicts[name] != valid]
        self.assertEqual(wrong, [], "verdicts that differ")

    def test_published_vectors(self):
        vectors = cavp_vectors()
        self.assertEqual(len(vectors), 15, "the [P-256,SHA-256] section of SigVer.rsp was not read whole")
        self.assertTrue(any(v[4] for v in vectors) and not all(v[4] for v in vectors))
        self.check(vectors)

    def test_openssl_signatures_and_changed_ones(self):
        key = OpensslKey(self.temp.path, "update")
        other = OpensslKey(self.temp.path, "other")
        body = (b"tobrilunex-update-feed 1\nproduct {9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}\nversion 1.2.0\n"
                b"released 1767225600\nexpires 1769817600\n")
        messages = [("empty", b""), ("one byte", b"x"), ("a feed's body", body),
                    ("64 KiB", bytes(range(256)) * 256)]
        cases = []
        for label, message in messages:
            signature = key.sign(message)
            cases += [
                ("%s: as signed" % label, key.public, signature, message, True),
                ("%s: a bit of r changed" % label, key.public, flip(signature, 31), message, False),
                ("%s: a bit of s changed" % label, key.public, flip(signature, 32), message, False),
                ("%s: another key" % label, other.public, signature, message, False),
            ]
            if message:
                cases.append(("%s: a bit of the message changed" % label, key.public, signature,
                              flip(message, len(message) - 1), False))
        cases.append(("the feed signed by the other key, checked with the key", key.public, other.sign(body),
                      body, False))
        self.check(cases)

    def test_values_no_verifier_may_accept(self):
        key = OpensslKey(self.temp.path, "update")
        message = b"tobrilunex"
        signature = key.sign(message)
        r, s = signature[:32], signature[32:]
        zero = bytes(32)
        order = ORDER.to_bytes(32, "big")
        not_on_curve = key.public[:63] + bytes([key.public[63] ^ 0x01])
        self.check([
            ("the signature as made", key.public, signature, message, True),
            ("r = 0", key.public, zero + s, message, False),
            ("s = 0", key.public, r + zero, message, False),
            ("r = s = 0", key.public, zero + zero, message, False),
            ("r = n", key.public, order + s, message, False),
            ("s = n", key.public, r + order, message, False),
            ("r and s swapped", key.public, s + r, message, False),
            ("a key that is no point of the curve", not_on_curve, signature, message, False),
            ("the zero key", bytes(64), signature, message, False),
        ])


if __name__ == "__main__":
    unittest.main()
