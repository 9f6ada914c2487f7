"""Throwaway keys and certificates for the signing tests, made with openssl
at test time (never committed), a SoftHSM token holding the signing key,
and a local RFC 3161 timestamp authority.

make_material(folder) -> Material
    A test CA; a code-signing certificate with its key (as a PEM chain, an
    encrypted PEM key and a PKCS#12 file, each with a password file); and
    the bad ones: a certificate for another use, an expired one, a key of
    another certificate. A timestamping certificate for the authority.
sign_as(material, source, signed)
    `source` signed into `signed` with the material's key and chain, at a
    fixed time, as a maker signs the program it ships.
make_token(folder, material) -> Token or None
    The signing key (and certificate) on a fresh SoftHSM token; None when
    SoftHSM or its tools are missing.
TimestampServer(material)
    A context manager: an HTTP server on 127.0.0.1 that answers RFC 3161
    requests with `openssl ts -reply`; ``.url``.

As a program, the same authority for a build run by a shell script:

  signing_support.py timestamp-authority FOLDER

makes the material in FOLDER (FOLDER/ca.crt is the CA that verifies the
authority's tokens), serves, writes its address to FOLDER/url once it
answers, and ends on SIGTERM or SIGINT, or when the process that started it
has ended, removing its working folder.
"""

import argparse
import dataclasses
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Optional

SOFTHSM_MODULE = Path("/usr/lib/softhsm/libsofthsm2.so")

EXTENSIONS = """
[code_signing]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[timestamping]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
"""

# `openssl ca` can set any validity period (x509 -req cannot, before 3.4).
CA_CONFIG = """
[ca]
default_ca = test_ca
[test_ca]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
"""

TSA_CONFIG = """
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = {folder}/tsa-serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
"""


@dataclasses.dataclass
class Material:
    folder: Path
    ca: Path  # the test CA's certificate: the CA file for verification
    chain: Path  # signing certificate, then the CA
    key: Path
    encrypted_key: Path
    key_passphrase: Path
    pkcs12: Path
    pkcs12_password: Path
    wrong_password: Path
    other_key: Path  # belongs to another certificate
    server_chain: Path  # for TLS servers, not for code (key: `key`)
    expired_chain: Path  # ended in 2021 (key: `key`)
    tsa_certificate: Path
    tsa_key: Path


def openssl(*args, cwd=None):
    subprocess.run(["openssl", *map(str, args)], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_material(folder) -> Material:
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    p = folder.joinpath
    p("extensions.cnf").write_text(EXTENSIONS)
    p("ca.cnf").write_text(CA_CONFIG.format(folder=folder))
    p("index.txt").write_text("")
    p("serial").write_text("1000\n")

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.crt"),
            "-subj", "/CN=Tobrilunex Test CA", "-days", "3650",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def certificate(name, key, extensions, start, end):
        csr = p(name + ".csr")
        openssl("req", "-new", "-key", key, "-out", csr, "-subj", "/CN=Tobrilunex Test " + name)
        crt = p(name + ".crt")
        openssl("ca", "-batch", "-config", p("ca.cnf"), "-cert", p("ca.crt"), "-keyfile", p("ca.key"),
                "-in", csr, "-out", crt, "-startdate", start, "-enddate", end, "-notext",
                "-extfile", p("extensions.cnf"), "-extensions", extensions)
        chain = p(name + "-chain.pem")
        chain.write_bytes(crt.read_bytes() + p("ca.crt").read_bytes())
        return crt, chain

    for name in ("signer", "other", "tsa"):
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p(name + ".key"))
    valid = ("20200101000000Z", "20991231235959Z")
    _, chain = certificate("signer", p("signer.key"), "code_signing", *valid)
    _, server_chain = certificate("server", p("signer.key"), "server", *valid)
    _, expired_chain = certificate("expired", p("signer.key"), "code_signing", "20200101000000Z", "20210101000000Z")
    tsa_crt, _ = certificate("tsa", p("tsa.key"), "timestamping", *valid)

    p("passphrase").write_text("correct horse\n")
    openssl("pkey", "-in", p("signer.key"), "-aes256", "-passout", "file:" + str(p("passphrase")),
            "-out", p("signer-encrypted.key"))
    p("pkcs12-password").write_text("p12 battery staple\n")
    openssl("pkcs12", "-export", "-in", p("signer.crt"), "-inkey", p("signer.key"), "-certfile", p("ca.crt"),
            "-passout", "file:" + str(p("pkcs12-password")), "-out", p("signer.p12"))
    p("wrong-password").write_text("not it\n")

    return Material(folder=folder, ca=p("ca.crt"), chain=chain, key=p("signer.key"),
                    encrypted_key=p("signer-encrypted.key"), key_passphrase=p("passphrase"),
                    pkcs12=p("signer.p12"), pkcs12_password=p("pkcs12-password"),
                    wrong_password=p("wrong-password"), other_key=p("other.key"), server_chain=server_chain,
                    expired_chain=expired_chain, tsa_certificate=tsa_crt, tsa_key=p("tsa.key"))


def sign_as(material: Material, source, signed):
    subprocess.run(["osslsigncode", "sign", "-certs", str(material.chain), "-key", str(material.key), "-h", "sha256",
                    "-time", "1700000000", "-in", str(source), "-out", str(signed)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# --- The token ------------------------------------------------------------


@dataclasses.dataclass
class Token:
    environment: dict  # SOFTHSM2_CONF, for every process that opens the token
    module: Path
    key_uri: str
    certificate_uri: str
    pin: Path
    wrong_pin: Path


def make_token(folder, material: Material) -> Optional[Token]:
    if not (SOFTHSM_MODULE.exists() and shutil.which("softhsm2-util") and shutil.which("pkcs11-tool")):
        return None
    folder = Path(folder)
    (folder / "tokens").mkdir(parents=True)
    config = folder / "softhsm2.conf"
    config.write_text(f"directories.tokendir = {folder / 'tokens'}\nobjectstore.backend = file\nlog.level = ERROR\n")
    environment = dict(os.environ, SOFTHSM2_CONF=str(config))

    def run(*args):
        subprocess.run([*map(str, args)], env=environment, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    # The PINs go on these command lines: they are throwaway test PINs.
    run("softhsm2-util", "--init-token", "--free", "--label", "signing", "--pin", "2468", "--so-pin", "1357")
    key = folder / "signer.p8"
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", material.key, "-out", key)
    run("softhsm2-util", "--import", key, "--token", "signing", "--label", "signer", "--id", "01", "--pin", "2468")
    key.unlink()
    der = folder / "signer.der"
    openssl("x509", "-in", material.chain, "-outform", "DER", "-out", der)
    run("pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", "signing", "--login", "--pin", "2468",
        "--write-object", der, "--type", "cert", "--id", "01", "--label", "signer")
    (folder / "pin").write_text("2468\n")
    (folder / "wrong-pin").write_text("1111\n")
    return Token(environment={"SOFTHSM2_CONF": str(config)}, module=SOFTHSM_MODULE,
                 key_uri="pkcs11:token=signing;object=signer;type=private",
                 certificate_uri="pkcs11:token=signing;object=signer;type=cert",
                 pin=folder / "pin", wrong_pin=folder / "wrong-pin")


# --- The timestamp authority ----------------------------------------------


class TimestampServer:
    """An RFC 3161 authority on 127.0.0.1 (these machines have no network):
    each POSTed request is answered by `openssl ts -reply` with the test
    timestamping certificate."""

    def __init__(self, material: Material):
        self.material = material
        self.folder = Path(tempfile.mkdtemp(prefix="tobrilunex-tsa-"))
        (self.folder / "tsa.cnf").write_text(TSA_CONFIG.format(folder=self.folder))
        (self.folder / "tsa-serial").write_text("01\n")
        self.requests = 0

    def reply(self, query: bytes) -> bytes:
        with self.lock:
            self.requests += 1
            request = self.folder / "request.tsq"
            response = self.folder / "response.tsr"
            request.write_bytes(query)
            openssl("ts", "-reply", "-config", self.folder / "tsa.cnf", "-queryfile", request,
                    "-signer", self.material.tsa_certificate, "-inkey", self.material.tsa_key,
                    "-chain", self.material.ca, "-out", response)
            return response.read_bytes()

    def __enter__(self):
        server = self
        self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                try:
                    body = server.reply(query)
                except subprocess.CalledProcessError:
                    self.send_error(500)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False


# --- Signed files ---------------------------------------------------------


def write_settings(path, **settings) -> Path:
    """A settings file as cmake/signing.cmake writes it; `settings` by the
    script's names (signCert=..., signTime=...), the rest empty."""
    names = ["signCert", "signKey", "signPkcs12", "signPasswordFile", "signPkcs11Module", "signPkcs11Engine",
             "signTime", "signTimestampUrl", "signCaFile", "signTimestampCaFile", "signDescription", "signToolCommand"]
    values = {name: "" for name in names}
    values.update(signTime="1700000000", signDescription="Tobrilunex",
                  osslsigncode=shutil.which("osslsigncode"), openssl=shutil.which("openssl"))
    unknown = set(settings) - set(values)
    if unknown:
        raise ValueError("unknown settings %s" % sorted(unknown))
    values.update({name: str(value) for name, value in settings.items()})
    Path(path).write_text("".join("set(%s [==[%s]==])\n" % item for item in values.items()))
    return Path(path)


def certificate_table(data: bytes) -> (int, int):
    """Offset and size of the image's certificate table (its signature)."""
    pe = data[0x3C] | data[0x3D] << 8
    optional = pe + 24
    directory = optional + 112 + 4 * 8  # PE32+: the fifth data directory
    offset = int.from_bytes(data[directory:directory + 4], "little")
    size = int.from_bytes(data[directory + 4:directory + 8], "little")
    return offset, size


def flip_code_byte(data: bytes) -> bytes:
    """One byte of the first section (the code) changed."""
    pe = data[0x3C] | data[0x3D] << 8
    optional_size = data[pe + 20] | data[pe + 21] << 8
    section = pe + 24 + optional_size
    raw = int.from_bytes(data[section + 20:section + 24], "little")
    return data[:raw + 100] + bytes([data[raw + 100] ^ 0xFF]) + data[raw + 101:]


def flip_signature_byte(data: bytes) -> bytes:
    """One byte of the signer's signature value changed: the last field of
    the PKCS#7 structure, which ends before the table's zero padding."""
    offset, size = certificate_table(data)
    if size == 0:
        raise ValueError("the image is not signed")
    der = offset + 8  # after the WIN_CERTIFICATE header
    if data[der] != 0x30 or data[der + 1] != 0x82:
        raise ValueError("unexpected signature encoding")
    end = der + 4 + (data[der + 2] << 8 | data[der + 3])
    where = end - 16
    return data[:where] + bytes([data[where] ^ 0xFF]) + data[where + 1:]


# --- The authority as a process of its own -----------------------------------


def serve_timestamps(folder: Path):
    """Runs a TimestampServer until a signal or the parent's end (see the
    module's comment)."""
    parent = os.getppid()
    material = make_material(folder)

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with TimestampServer(material) as authority:
        # Written whole under another name first: a reader never sees half an address.
        partial = folder / "url.partial"
        partial.write_text(authority.url + "\n")
        partial.replace(folder / "url")
        try:
            # A parent killed without a chance to stop the authority leaves it
            # to another parent (init): then it stops by itself.
            while os.getppid() == parent:
                time.sleep(0.5)
        finally:
            (folder / "url").unlink(missing_ok=True)


def main():
    parser = argparse.ArgumentParser(description="A local RFC 3161 timestamp authority on 127.0.0.1")
    commands = parser.add_subparsers(dest="command", required=True)
    authority = commands.add_parser("timestamp-authority")
    authority.add_argument("folder", type=Path)
    options = parser.parse_args()
    serve_timestamps(options.folder.resolve())


if __name__ == "__main__":
    sys.exit(main())
