#!/usr/bin/python3
"""Writes a release's update feed, signed, as the updater reads it.

    write_feed.py --output FEED --product {UPGRADE-CODE} --version A.B.C
        --released SECONDS (--valid-days N | --expires SECONDS)
        --package KIND ARCH FILE URL [--package ...]    (URL may hold {version} and {file})
        (--key PRIVATE.pem | --sign-item=ITEM ... --public-key PUBLIC.pem)
        [--next-key PUBLIC.pem] [--openssl PROGRAM]

The feed (UTF-8, LF line ends, at most 65,536 bytes), in this order:

    tobrilunex-update-feed 1
    product {9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}
    version 1.2.0
    released 1767225600
    expires 1769817600
    next-key <base64 of the next key's 64 bytes X||Y>        (optional)
    package zip x64 <size> <sha256 hex> <url>                 (one or more)
    signature <base64 of the 64 bytes r||s>

The signature is ECDSA on P-256 with SHA-256 over the body: every byte
before the `signature` line, its last LF included. So the product, the
version, the release time, the expiry and every package's size, hash and
address are signed. openssl signs (DER, converted here to r||s), or the
vendor's signing command does: its items are given one --sign-item each;
<file> stands for the body to sign, <signature> for the file the command
writes the signature to (DER as openssl writes it, or the 64 bytes r||s),
<env:NAME> for the environment variable NAME, read only here. Before the
feed is written, the signature is verified with openssl against the public
key (the private key's own, or --public-key): a feed that does not verify
is never written. The feed goes to a temporary name beside FEED first and
is renamed into place, so a failure leaves no feed (an earlier one is
removed first).

The same inputs give the same bytes: nothing is read from the clock
(ECDSA's signature differs from run to run, but only the signature line).
"""

import argparse
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path
from urllib.parse import quote

FEED_LIMIT = 65536
URL_LIMIT = 2048
SIZE_LIMIT = 1 << 40
KINDS = ("zip", "msi-user", "msi-machine")
ARCHITECTURES = ("x64", "arm64")
# The DER SubjectPublicKeyInfo of a P-256 key up to its point (04 || X || Y).
P256_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")
# The group's order: r and s lie below it.
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
LOOPBACK = re.compile(r"^http://(127\.[0-9]+\.[0-9]+\.[0-9]+|\[::1\]|localhost)(:[0-9]+)?([/?#]|$)")


class Refusal(Exception):
    """What is wrong, in one line, for the build's message."""


# --- Checks of what goes into the feed -------------------------------------------


def check_version(version: str):
    parts = version.split(".")
    if len(parts) != 3 or not all(re.fullmatch(r"0|[1-9][0-9]{0,4}", p) and int(p) <= 65535 for p in parts):
        raise Refusal("the version %r is not three numbers A.B.C, each 0 to 65535 without leading zeros" % version)


def check_product(product: str):
    if not re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}", product):
        raise Refusal("the product %r is not an upgrade code in braces, upper case" % product)


def check_url(url: str):
    if len(url.encode("utf-8")) > URL_LIMIT:
        raise Refusal("the address %s is longer than %d bytes" % (url, URL_LIMIT))
    if re.search(r"[\x00-\x20\x7f-\U0010ffff]", url):
        raise Refusal("the address %r holds a blank, a control character or a letter outside ASCII "
                      "(an address writes them percent-encoded)" % url)
    if not (re.match(r"^https://[^/?#@]+", url) or LOOPBACK.match(url)):
        raise Refusal("the address %s is neither https:// nor plain http:// to a loopback host" % url)


def package_url(pattern: str, version: str, file_name: str) -> str:
    """The package's address: {file} as the file's name percent-encoded
    (UTF-8), {version} as the version."""
    return pattern.replace("{version}", version).replace("{file}", quote(file_name, safe=""))


# --- Keys and signatures ---------------------------------------------------------


def run_openssl(openssl, args, what, data=None):
    result = subprocess.run([openssl, *args], input=data, capture_output=True)
    if result.returncode != 0:
        problem = result.stderr.decode("utf-8", "replace").strip().splitlines()
        raise Refusal("%s: openssl failed (%s)" % (what, problem[0] if problem else "status %d" % result.returncode))
    return result.stdout


def public_point(openssl, path, private: bool) -> bytes:
    """The 64 bytes X||Y of a P-256 key file (PEM)."""
    args = ["pkey", "-in", str(path), "-passin", "pass:"] if private else ["pkey", "-pubin", "-in", str(path)]
    der = run_openssl(openssl, args + ["-pubout", "-outform", "DER"], "reading the key %s" % path)
    if len(der) != 91 or not der.startswith(P256_PREFIX + b"\x04"):
        raise Refusal("the key %s is no ECDSA P-256 key" % path)
    return der[-64:]


def point_pem(point: bytes) -> bytes:
    der = P256_PREFIX + b"\x04" + point
    text = base64.encodebytes(der).decode("ascii").replace("\n", "")
    lines = [text[i: i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN PUBLIC KEY-----\n" + "\n".join(lines) + "\n-----END PUBLIC KEY-----\n").encode("ascii")


def _der_length(data: bytes, at: int):
    first = data[at]
    if first < 0x80:
        return first, at + 1
    if first == 0x81 and data[at + 1] >= 0x80:
        return data[at + 1], at + 2
    raise Refusal("the signature is not DER")


def der_to_raw(signature: bytes) -> bytes:
    """ECDSA's DER SEQUENCE { INTEGER r, INTEGER s } as the 64 bytes r||s,
    or the 64 bytes as they are."""
    if len(signature) == 64:
        raw = signature
    else:
        try:
            if signature[0] != 0x30:
                raise Refusal("the signature is neither DER nor 64 bytes r||s")
            length, at = _der_length(signature, 1)
            if at + length != len(signature):
                raise Refusal("the signature's DER length is wrong")
            numbers = []
            for _ in range(2):
                if signature[at] != 0x02:
                    raise Refusal("the signature's DER holds no INTEGER")
                length, at = _der_length(signature, at + 1)
                value = signature[at: at + length]
                if len(value) != length or length == 0 or value[0] & 0x80 or (
                        length > 1 and value[0] == 0 and not value[1] & 0x80):
                    raise Refusal("the signature's DER INTEGER is not minimal and positive")
                numbers.append(int.from_bytes(value, "big"))
                at += length
            if at != len(signature):
                raise Refusal("the signature's DER has bytes after s")
        except IndexError:
            raise Refusal("the signature's DER is cut short") from None
        if not all(0 < n < P256_ORDER for n in numbers):
            raise Refusal("the signature's r or s is out of range for P-256")
        raw = b"".join(n.to_bytes(32, "big") for n in numbers)
    return raw


def raw_to_der(raw: bytes) -> bytes:
    def integer(value: bytes) -> bytes:
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return b"\x02" + bytes([len(value)]) + value

    body = integer(raw[:32]) + integer(raw[32:])
    return b"\x30" + bytes([len(body)]) + body


def sign_with_key(openssl, key, body: bytes, work: Path) -> bytes:
    (work / "body").write_bytes(body)
    run_openssl(openssl, ["dgst", "-sha256", "-sign", str(key), "-passin", "pass:", "-out", str(work / "signature"),
                          str(work / "body")], "signing with %s" % key)
    return (work / "signature").read_bytes()


def sign_with_command(items, body: bytes, work: Path) -> bytes:
    body_file, signature_file = work / "body", work / "signature"
    body_file.write_bytes(body)
    command, hidden = [], []
    for item in items:
        for name in re.findall(r"<env:([A-Za-z_][A-Za-z0-9_]*)>", item):
            if name not in os.environ:
                raise Refusal("TOBRILUNEX_UPDATE_SIGN_COMMAND names <env:%s>, which is not set" % name)
            if os.environ[name]:
                hidden.append(os.environ[name])
            item = item.replace("<env:%s>" % name, os.environ[name])
        command.append(item.replace("<file>", str(body_file)).replace("<signature>", str(signature_file)))
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0 or not signature_file.is_file():
        output = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        for secret in hidden:
            output = output.replace(secret, "<hidden>")
        problem = "exit status %d" % result.returncode if result.returncode else "it wrote no signature"
        raise Refusal("TOBRILUNEX_UPDATE_SIGN_COMMAND failed (%s): %s" % (problem, output[-2000:]))
    return signature_file.read_bytes()


def verify(openssl, point: bytes, body: bytes, raw: bytes, work: Path) -> bool:
    (work / "key.pem").write_bytes(point_pem(point))
    (work / "body").write_bytes(body)
    (work / "check.der").write_bytes(raw_to_der(raw))
    result = subprocess.run([openssl, "dgst", "-sha256", "-verify", str(work / "key.pem"), "-signature",
                             str(work / "check.der"), str(work / "body")], capture_output=True)
    return result.returncode == 0


# --- The feed ---------------------------------------------------------------------


def feed_body(product, version, released, expires, next_point, packages) -> bytes:
    """The signed part of the feed. `packages` is [(kind, arch, size, sha256 hex, url)]."""
    check_product(product)
    check_version(version)
    if not 0 <= released < expires:
        raise Refusal("the feed expires (%d) before it is released (%d)" % (expires, released))
    if not packages:
        raise Refusal("the feed names no package")
    lines = ["tobrilunex-update-feed 1", "product " + product, "version " + version, "released %d" % released,
             "expires %d" % expires]
    if next_point is not None:
        lines.append("next-key " + base64.b64encode(next_point).decode("ascii"))
    seen = set()
    for kind, arch, size, digest, url in packages:
        if kind not in KINDS:
            raise Refusal("the package kind %r is none of %s" % (kind, ", ".join(KINDS)))
        if arch not in ARCHITECTURES:
            raise Refusal("the architecture %r is none of %s" % (arch, ", ".join(ARCHITECTURES)))
        if (kind, arch) in seen:
            raise Refusal("two packages of the kind %s for %s" % (kind, arch))
        seen.add((kind, arch))
        if not 1 <= size <= SIZE_LIMIT:
            raise Refusal("a package of %d bytes cannot be announced (1 byte to 1 TiB)" % size)
        if not re.fullmatch(r"[0-9a-f]{64}", digest):
            raise Refusal("the SHA-256 %r is not 64 lower-case hex digits" % digest)
        check_url(url)
        lines.append("package %s %s %d %s %s" % (kind, arch, size, digest, url))
    return ("\n".join(lines) + "\n").encode("utf-8")


def write_feed(args) -> bytes:
    openssl = args.openssl
    if args.key and args.sign_item:
        raise Refusal("sign with a key file or with a signing command, not both")
    if args.key:
        point = public_point(openssl, args.key, private=True)
    elif args.sign_item:
        if not args.public_key:
            raise Refusal("a signing command needs the public key it signs with (--public-key)")
        point = public_point(openssl, args.public_key, private=False)
    else:
        raise Refusal("no key: give --key or a signing command")
    next_point = public_point(openssl, args.next_key, private=False) if args.next_key else None
    if args.expires is not None:
        expires = args.expires
    else:
        if not 1 <= args.valid_days <= 365:
            raise Refusal("a feed is valid for 1 to 365 days, not %d" % args.valid_days)
        expires = args.released + args.valid_days * 86400
    packages = []
    for kind, arch, file_name, url in args.package:
        data = Path(file_name).read_bytes()
        url = package_url(url, args.version, Path(file_name).name)
        packages.append((kind, arch, len(data), hashlib.sha256(data).hexdigest(), url))
    body = feed_body(args.product, args.version, args.released, expires, next_point, packages)

    with tempfile.TemporaryDirectory(prefix="feed-") as folder:
        work = Path(folder)
        signature = (sign_with_key(openssl, args.key, body, work) if args.key
                     else sign_with_command(args.sign_item, body, work))
        raw = der_to_raw(signature)
        if not verify(openssl, point, body, raw, work):
            raise Refusal("the signature does not verify with the public key %s"
                          % (args.public_key or "of " + str(args.key)))
    feed = body + b"signature " + base64.b64encode(raw) + b"\n"
    if len(feed) > FEED_LIMIT:
        raise Refusal("the feed is %d bytes long; the updater reads at most %d" % (len(feed), FEED_LIMIT))
    return feed


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Writes a signed update feed.")
    parser.add_argument("--output", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--released", type=int, required=True)
    parser.add_argument("--valid-days", type=int, default=30)
    parser.add_argument("--expires", type=int)
    parser.add_argument("--package", nargs=4, action="append", default=[], metavar=("KIND", "ARCH", "FILE", "URL"))
    parser.add_argument("--key")
    parser.add_argument("--sign-item", action="append", default=[])
    parser.add_argument("--public-key")
    parser.add_argument("--next-key")
    parser.add_argument("--openssl", default="openssl")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_arguments(argv)
    output = Path(args.output)
    output.unlink(missing_ok=True)
    try:
        feed = write_feed(args)
    except (Refusal, OSError) as problem:
        print("write_feed.py: %s" % problem, file=sys.stderr)
        return 1
    partial = output.with_name(output.name + ".partial")
    partial.write_bytes(feed)
    os.replace(partial, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
