#!/usr/bin/env bash
# Makes a code-signing key for trying the signed build: a root CA of its
# own, a code-signing certificate issued by it, and both with the key in a
# PKCS#12 file whose password is random. Nothing made here is trusted by any
# Windows machine; a real key comes from a certificate authority, on a
# hardware token or behind a cloud signing service (docs/signing.md).
#
#   bash scripts/make_test_key.sh FOLDER "Maker Name"
#
# writes FOLDER/root.pem (the CA certificate to verify against),
# FOLDER/signer.p12 and FOLDER/signer.pass (readable by you only).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bash scripts/make_test_key.sh FOLDER \"Maker Name\"" >&2
  exit 2
fi
folder=$1
maker=$2
mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077
# The subject's name is given as one RDN value; openssl reads "/" and "="
# in -subj specially, so they are escaped.
escaped=$(printf '%s' "$maker" | sed 's/[\/=+]/\\&/g')

openssl req -x509 -newkey rsa:3072 -sha256 -days 3650 -nodes -subj "/CN=$escaped Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/root.key" -out "$work/root.pem" 2>/dev/null
openssl req -newkey rsa:3072 -sha256 -nodes -subj "/CN=$escaped/O=$escaped" \
  -keyout "$work/signer.key" -out "$work/signer.csr" 2>/dev/null
cat >"$work/signer.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
openssl x509 -req -in "$work/signer.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -set_serial 1 \
  -sha256 -days 825 -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
openssl rand -base64 24 >"$folder/signer.pass"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/root.pem" \
  -name "$maker" -passout "file:$folder/signer.pass" -out "$folder/signer.p12"
umask 022
install -m 644 "$work/root.pem" "$folder/root.pem"
echo "wrote $folder/root.pem, $folder/signer.p12 and $folder/signer.pass"
