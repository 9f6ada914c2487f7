#!/usr/bin/env bash
# Installs what the tests need, builds the launcher, its test tools and the
# native test programs, and runs every test. Debian 12, as root or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/setup.sh

need_packages "${BUILD_PACKAGES[@]}" "${WINE_PACKAGES[@]}" \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev clang-tidy cppcheck clang-format clang-14 lld-14 llvm-14 \
  python3-pefile python3-yaml llvm icoutils zip unzip librsvg2-bin \
  default-jdk-headless default-jre fonts-dejavu-core imagemagick xdotool \
  osslsigncode openssl softhsm2 libengine-pkcs11-openssl opensc wixl msitools faketime procps git \
  python3-jsonschema python3-rfc3987 python3-cryptography-vectors nodejs zlib1g-dev

# CycloneDX's published schemas, which the bill-of-materials tests check
# against, at the versions tests/sbom/package-lock.json pins. Debian's npm
# only where the node.js installed brings none of its own.
command -v npm >/dev/null || need_packages npm
step "Installing the CycloneDX schemas (npm ci in tests/sbom)"
npm ci --prefix tests/sbom --ignore-scripts --no-audit --no-fund || fail "npm ci in tests/sbom failed"

jobs=$(nproc)

run_preset() {
  local preset=$1
  step "Configuring and building: $preset"
  local log="build/configure-$preset.log"
  mkdir -p build
  cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; fail "configuring $preset failed"; }
  cmake --build --preset "$preset" -j "$jobs" || fail "building $preset failed"
  step "Testing: $preset"
  ctest --preset "$preset" -j "$jobs" || fail "tests of $preset failed"
}

run_preset native
run_preset sanitize
run_preset fuzz
if [ -x scripts/analyze.sh ]; then
  step "Static analysis"
  scripts/analyze.sh || fail "static analysis found problems"
fi
# What the Wine tests make for themselves (temporary folders, Wine servers,
# displays) must be gone when they end, whether they passed or not.
# Only this run's count: its tests get a temporary folder of their own
# (world-writable and sticky like /tmp, for the tests' unprivileged user), so
# that another checkout's suite running beside this one is not counted. Wine
# leaves its servers' socket folders (wine-*) behind; they go with the folder.
temporary=$(mktemp -d "${TMPDIR:-/tmp}/tobrilunex-run-XXXXXX")
chmod 1777 "$temporary"
ours() {
  find "$temporary" -mindepth 1 -maxdepth 1 ! -name 'wine-*' 2>/dev/null || true
  local pid cwd prefix
  for pid in $(pgrep -f '(^|/)(wineserver|Xvfb)' || true); do
    cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
    prefix=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^WINEPREFIX=//p')
    case "$cwd/|$prefix/" in
      "$PWD"/* | *"|$PWD"/* | *"|$temporary"/*) echo "process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline")" ;;
    esac
  done
}
before=$(ours | sort)
TMPDIR=$temporary run_preset windows
# A vendor's own product, as docs/shipping.md builds and proves it: the
# guide's parts and its docs/product.cmake, then the guide's configure, build
# and test commands, in this used checkout after the default build. Its
# build folder is its own: build/product is the vendor's (the guide's
# folder), which this command never touches.
#
# Its signatures are timestamped, as the guide's are, by an RFC 3161
# authority of this run's own on 127.0.0.1 (there may be no network): it
# runs from here until the product's tests have ended, and stops with this
# script however it ends (by itself too, should this script be killed).
step "The guide's example product: configuring, building and testing (preset product, build/guide-product)"
ship="$PWD/build/guide-example"
guide="$PWD/build/guide-product"
authority="$PWD/build/guide-timestamps"
rm -rf "$authority"
TMPDIR=$temporary python3 tests/signing/signing_support.py timestamp-authority "$authority" \
  >build/guide-timestamps.log 2>&1 </dev/null &
authority_pid=$!
stop_authority() {
  if [ -n "${authority_pid:-}" ]; then
    kill "$authority_pid" 2>/dev/null || true
    wait "$authority_pid" 2>/dev/null || true
    authority_pid=
  fi
}
trap stop_authority EXIT
for _ in $(seq 120); do
  [ -s "$authority/url" ] || ! kill -0 "$authority_pid" 2>/dev/null && break
  sleep 0.5
done
[ -s "$authority/url" ] ||
  { cat build/guide-timestamps.log; fail "the local timestamp authority did not start within a minute"; }
python3 tests/packaging/guide_parts.py --source "$PWD" --ship "$ship" \
  --javaw build/windows/tests/tools/maker_javaw.exe \
  --timestamp-url "$(cat "$authority/url")" --timestamp-ca "$authority/ca.crt" >build/guide-parts.log 2>&1 ||
  { cat build/guide-parts.log; fail "making the guide's parts failed"; }
cmake --preset product -B "$guide" --fresh -C "$ship/product.cmake" >build/configure-product.log 2>&1 ||
  { cat build/configure-product.log; fail "configuring the guide's product failed"; }
TMPDIR=$temporary cmake --build "$guide" -j "$jobs" || fail "building the guide's product failed"
# The product test preset's filter and output, in this folder (a test
# preset always runs in its configure preset's folder).
TMPDIR=$temporary ctest --test-dir "$guide" --label-exclude defaults --output-on-failure --no-tests=error \
  -j "$jobs" || fail "tests of the guide's product failed"
stop_authority
for _ in $(seq 50); do
  left=$(comm -13 <(echo "$before") <(ours | sort))
  [ -z "$left" ] && break
  sleep 0.2
done
[ -z "$left" ] || fail "the tests left these behind:
$left"
rm -rf "$temporary"

step "All tests passed"
