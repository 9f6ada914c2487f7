#!/usr/bin/env bash
# Makes an update key for trying the update feed: an ECDSA key on P-256, the
# one kind the updater verifies, with its public key beside it. Nothing made
# here is fit for a release: a real key is made once on a machine of its
# own and kept offline, or lives behind a signing service
# (docs/updates.md).
#
#   bash scripts/make_update_key.sh FOLDER [NAME]
#
# writes FOLDER/NAME.key (the private key, PEM, readable by you only:
# TOBRILUNEX_UPDATE_KEY) and FOLDER/NAME.pub.pem (its public key, for
# TOBRILUNEX_UPDATE_PUBLIC_KEY or a release's TOBRILUNEX_UPDATE_NEXT_KEY);
# NAME is "update" unless given. An existing key is never overwritten.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash scripts/make_update_key.sh FOLDER [NAME]" >&2
  exit 2
fi
folder=$1
name=${2:-update}
if [ -e "$folder/$name.key" ]; then
  echo "$folder/$name.key exists already; it is not overwritten" >&2
  exit 1
fi
mkdir -p "$folder"
umask 077
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve \
  -out "$folder/$name.key"
umask 022
openssl pkey -in "$folder/$name.key" -pubout -out "$folder/$name.pub.pem"
echo "wrote $folder/$name.key and $folder/$name.pub.pem"
