#!/usr/bin/env bash
# Runs every benchmark and prints one table: figure, value, goal, pass or
# miss. Debian 12, as root or with sudo; installs what it needs.
#
#  - launch time under Wine: the launcher from its creation to its exit,
#    against a bare floor that only creates the same child with the same
#    command line and, like the launcher, has no C runtime; beside it the
#    bare floor against a copy of itself (the noise of the run) and the
#    launcher against a floor with the MinGW C runtime (what it costs);
#  - how the pure rules' cost grows with their input (1x, 10x, 100x);
#  - the executable's size, its make-up and its imports;
#  - packing the ZIP from a runtime of a full JDK's size (this machine's
#    JDK with a test javaw.exe) against `zip -r -6` on the same folder, and
#    branding javaw.exe alone;
#  - linking java.desktop for Windows from a synthetic Windows JDK
#    (tools/runtime_link) against the same jlink linking the host's own
#    jmods;
#  - the bill of materials of a 140 MB archive of 115 nested jars against
#    the same jars at a tenth of the size.
#
# BENCH_ROUNDS sets the launch rounds (default 101; each round starts each
# program once). Exit status 1 when a figure misses its goal. Not part of
# the tests: the figures depend on the machine and on what else it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/setup.sh

need_packages "${BUILD_PACKAGES[@]}" "${WINE_PACKAGES[@]}" libbenchmark-dev python3-pefile zip default-jdk-headless

jobs=$(nproc)
rounds=${BENCH_ROUNDS:-101}
work=$PWD/build/bench
launch=$work/launch
mkdir -p "$launch"

step "Building the launcher (windows preset)"
cmake --preset windows >/dev/null || fail "configuring the windows preset failed"
cmake --build --preset windows --target launcher pe_brand_tool maker_javaw -j "$jobs" ||
  fail "building the launcher failed"
launcher=build/windows/launcher/Tobrilunex.exe

step "Building the launch benchmark's Windows programs"
cross=x86_64-w64-mingw32-g++-posix
source=tests/bench/launch
warnings=(-std=c++17 -Wall -Wextra -Werror)
# No C runtime at all: the system enters the named function directly.
bare=(-Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -nostdlib -nostartfiles -mwindows -s)
"$cross" "${warnings[@]}" "${bare[@]}" -Wl,--entry,idleRuntimeEntry -o "$launch/javaw.exe" \
  "$source/idle_runtime.cpp" -lkernel32 || fail "building the stand-in runtime failed"
"$cross" "${warnings[@]}" "${bare[@]}" -Wl,--entry,bareStarterEntry -o "$launch/bare_floor.exe" \
  "$source/bare_starter.cpp" -lkernel32 || fail "building the bare floor failed"
# The MinGW C runtime starts and ends this one.
"$cross" "${warnings[@]}" -DFLOOR_WITH_C_RUNTIME -Os -fno-exceptions -fno-rtti -mwindows -municode -static -s \
  -o "$launch/c_runtime_floor.exe" "$source/bare_starter.cpp" || fail "building the floor with the C runtime failed"
"$cross" "${warnings[@]}" -O2 -municode -static -s -o "$launch/launch_driver.exe" "$source/launch_driver.cpp" ||
  fail "building the launch driver failed"

# A product folder whose runtime is the idle stand-in; the floors sit
# beside the launcher so that all start from the same place. The copy of
# the bare floor is the same bytes under another name.
product=$launch/product
rm -rf "$product"
mkdir -p "$product/runtime/bin" "$product/app"
cp "$launcher" "$launch/bare_floor.exe" "$launch/c_runtime_floor.exe" "$product/"
cp "$launch/bare_floor.exe" "$product/bare_floor_copy.exe"
cp "$launch/javaw.exe" "$product/runtime/bin/javaw.exe"
: >"$product/app/builder.jar"

step "Launch time under Wine ($rounds rounds)"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
unset DISPLAY
# One server for the whole run, so that each start costs a process and not
# a server start; stopped again at the end (only this prefix's server).
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# As root, the measured programs (and the server, started by the
# preparation) run at a higher priority than whatever else the machine is
# doing, which narrows the noise.
priority=()
[ "$(id -u)" -eq 0 ] && priority=(nice -n -10)
wineserver -k >/dev/null 2>&1 || true
# Prepared as the tests prepare theirs: a persistent server, one
# initialisation.
"${priority[@]}" /usr/bin/python3 tests/e2e/harness.py prepare || fail "preparing the Wine prefix failed"
windows_path() { winepath -w "$1" 2>/dev/null; }
"${priority[@]}" setarch "$(uname -m)" -R wine "$launch/launch_driver.exe" "$(windows_path "$product/Tobrilunex.exe")" \
  "$(windows_path "$product/bare_floor.exe")" "$(windows_path "$product/bare_floor_copy.exe")" \
  "$(windows_path "$product/c_runtime_floor.exe")" "$rounds" >"$launch/result.txt" ||
  fail "the launch benchmark failed"
wineserver -k >/dev/null 2>&1 || true

step "Scaling of the pure rules (bench preset)"
cmake --preset bench >/dev/null || fail "configuring the bench preset failed"
cmake --build --preset bench -j "$jobs" || fail "building the benchmarks failed"
# Repetitions in random order, so that a burst of load elsewhere on the
# machine spreads over all sizes instead of spoiling one; medians are kept.
build/bench/tests/bench/scaling_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_format=json \
  >"$work/scaling.json" || fail "the scaling benchmark failed"

step "Packing a runtime of a full JDK's size"
jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
/usr/bin/python3 tests/bench/pack_bench.py --cmake cmake --script cmake/scripts/zip_build.cmake \
  --settings build/windows/packaging/zip.settings.cmake --pe-brand build/windows/host-tools/pe_brand/pe_brand \
  --jdk "$jdk" --javaw build/windows/tests/tools/maker_javaw.exe \
  --launcher "$launcher" --work "$work/pack" --rounds "${PACK_ROUNDS:-5}" >"$work/pack.json" ||
  fail "the packing benchmark failed"

step "Linking a Windows runtime on Linux"
/usr/bin/python3 tests/bench/link_bench.py --javaw build/windows/tests/tools/maker_javaw.exe \
  --work "$work/link" --rounds "${LINK_ROUNDS:-3}" >"$work/link.json" || fail "the link benchmark failed"

step "The bill of materials of a large archive"
/usr/bin/python3 tests/bench/bill_bench.py --work "$work/bill" --rounds "${BILL_ROUNDS:-3}" >"$work/bill.json" ||
  fail "the bill benchmark failed"

step "Results ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))"
/usr/bin/python3 tests/bench/bench_report.py --launch "$launch/result.txt" --scaling "$work/scaling.json" \
  --size "$launcher" --pack "$work/pack.json" \
  --link "$work/link.json" --bill "$work/bill.json"
