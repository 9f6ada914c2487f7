#!/usr/bin/python3
"""A stand-in for a cloud signing service's command-line tool: signs one
file in place, as such a tool does with a key it never hands out.

    sign_service_stub.py --account FOLDER --api-key SECRET [--mode MODE] FILE

FOLDER is the test material of signing_support.make_material(): the
"service" signs with its code-signing key and chain (signer.key,
signer-chain.pem) through osslsigncode, at a fixed time, and admits only
the API key written in FOLDER/api-key (write_api_key()). MODE says how the
service behaves:

    sign       sign FILE in place (the default)
    fail       refuse with exit status 3, echoing the request (its
               arguments, secret included) as careless tools do
    unsigned   report success and leave FILE as it was
    untrusted  sign FILE in place with a self-signed certificate that no CA
               vouches for (made in FOLDER on first use)

A wrong API key is refused with exit status 4, also echoing it. Nothing is
printed on success, and the key never reaches another program's command
line.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SIGNING_TIME = "1700000000"
ACCESS_DENIED = 4
REQUEST_REFUSED = 3


def write_api_key(account, key: str) -> None:
    """Lets the service admit `key` for the material in `account`."""
    Path(account, "api-key").write_text(key + "\n")


def untrusted_identity(account: Path) -> (Path, Path):
    """A self-signed code-signing certificate and its key, made once."""
    key = account / "untrusted.key"
    certificate = account / "untrusted.crt"
    if not certificate.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                        "-out", str(certificate), "-subj", "/CN=Nobody Vouches For This", "-days", "3650",
                        "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=critical,digitalSignature"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
    return certificate, key


def sign_in_place(path: Path, certificates: Path, key: Path) -> None:
    """`path` signed with osslsigncode; the result replaces it only when
    osslsigncode succeeded."""
    with tempfile.TemporaryDirectory(prefix="sign-service-", dir=path.parent) as work:
        signed = Path(work) / "signed"
        result = subprocess.run(["osslsigncode", "sign", "-certs", str(certificates), "-key", str(key),
                                 "-h", "sha256", "-time", SIGNING_TIME, "-in", str(path), "-out", str(signed)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            sys.stderr.write("sign-service: signing failed:\n" + result.stdout + result.stderr)
            sys.exit(REQUEST_REFUSED)
        os.replace(signed, path)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--account", required=True, type=Path)
    parser.add_argument("--api-key", required=True)
    parser.add_argument("--mode", choices=("sign", "fail", "unsigned", "untrusted"), default="sign")
    parser.add_argument("file", type=Path)
    options = parser.parse_args(argv)

    expected = (options.account / "api-key").read_text().strip()
    if options.api_key != expected:
        sys.stderr.write("sign-service: access denied for API key %s\n" % options.api_key)
        return ACCESS_DENIED
    if options.mode == "fail":
        sys.stderr.write("sign-service: request refused: %s\n" % " ".join(argv))
        return REQUEST_REFUSED
    if options.mode == "unsigned":
        return 0
    if options.mode == "untrusted":
        certificates, key = untrusted_identity(options.account)
    else:
        certificates, key = options.account / "signer-chain.pem", options.account / "signer.key"
    sign_in_place(options.file, certificates, key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
