#!/usr/bin/env bash
# Shows the launcher at work. Builds Tobrilunex.exe and a small Java desktop
# program, puts them into a product folder as a user receives it, starts
# Tobrilunex.exe under Wine with a few arguments, waits for the Java window,
# saves a screenshot of it and ends the application. Debian 12, as root or
# with sudo.
#
# The product folder's runtime is a stand-in (demo/runtime) that hands the
# launch on to this machine's own java: Debian has no Java runtime for
# Windows to offer, and the launcher does not care which runtime it starts.
#
# Usage: scripts/demo.sh [options] [-- argument...]
#   --headless       use a private virtual display (Xvfb) even when $DISPLAY is set
#   --no-install     install nothing; stop with a message when something is missing
#   --launcher EXE   use this launcher instead of building one
#   --product FILE   the product.json of the build the launcher comes from, for
#                    its names (executable, archive); default: the build's own,
#                    or the default names with --launcher
#   --out DIR        where the product folder and the results go (default: out/demo)
#   --keep-open      leave the application running at the end
#   -- argument...   start the application with these arguments instead of the usual few
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/setup.sh
. "$repo/scripts/lib/setup.sh"

headless=0
install=1
keep_open=0
launcher=""
product_file=""
out="$repo/out/demo"
arguments=(--open "Plan for the new house.tbx" "Grüße aus Köln – Καλημέρα ✓")
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --no-install) install=0 ;;
    --keep-open) keep_open=1 ;;
    --launcher) launcher=$(realpath "${2:?--launcher needs a file}") && shift ;;
    --product) product_file=$(realpath "${2:?--product needs a file}") && shift ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}") && shift ;;
    --) shift && arguments=("$@") && break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' && exit 0 ;;
    *) fail "unknown option $1 (see --help)" ;;
  esac
  shift
done

java_log="$out/java.log"

# Wine turns the arguments into a Unicode command line by the locale's
# character set, and the host's java reads them back the same way.
case $(locale charmap 2>/dev/null) in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# --- What the demonstration needs -------------------------------------------
# default-jdk-headless: javac and jar; default-jre: the AWT libraries that a
# Swing window needs on X11 (the headless runtime has none); fonts-dejavu-core:
# the fonts Java draws with; imagemagick: import, for the screenshot; xdotool:
# finds the window.
DEMO_PACKAGES=(default-jdk-headless default-jre fonts-dejavu-core imagemagick xdotool)
if [ "$install" -eq 1 ]; then
  step "Checking the packages the demonstration needs"
  packages=("${WINE_PACKAGES[@]}" "${DEMO_PACKAGES[@]}")
  [ -n "$launcher" ] || packages+=("${BUILD_PACKAGES[@]}")
  need_packages "${packages[@]}"
fi
commands=(wine wineserver wineboot Xvfb xwininfo xdotool import java javac jar)
[ -n "$launcher" ] || commands+=(cmake)
for command in "${commands[@]}"; do
  command -v "$command" >/dev/null ||
    fail "$command is missing; install ${WINE_PACKAGES[*]} ${DEMO_PACKAGES[*]} (or run without --no-install)"
done
java_home=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
[ -e "$java_home/lib/libawt_xawt.so" ] ||
  fail "the Java runtime in $java_home cannot open windows; install default-jre (or openjdk-17-jre)"

# --- Building ---------------------------------------------------------------
if [ -z "$launcher" ]; then
  step "Building the launcher (cmake --preset windows, target launcher)"
  (cd "$repo" && cmake --preset windows >/dev/null && cmake --build --preset windows --target launcher) ||
    fail "building the launcher failed"
  product_file="$repo/build/windows/product.json"
  launcher=""
fi

# The product's names, from the file the build writes (the branding settings).
product_name() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' "$product_file" "$1"; }
if [ -n "$product_file" ]; then
  [ -f "$product_file" ] || fail "there is no product file at $product_file"
  app_name=$(product_name appName) || fail "cannot read the names in $product_file"
  exe_name=$(product_name exeName) || fail "cannot read the names in $product_file"
  jar_name=$(product_name jarName) || fail "cannot read the names in $product_file"
  [ -n "$launcher" ] || launcher=$(product_name exe)
else
  app_name=Tobrilunex exe_name=Tobrilunex.exe jar_name=builder.jar
fi
[ -f "$launcher" ] || fail "there is no launcher at $launcher"
product="$out/$app_name"
report="$product/app/demo-report.json"
screenshot="$out/$app_name-window.png"

step "Building the Java demo application (app/$jar_name)"
classes="$out/classes"
rm -rf "$classes" "$product"
mkdir -p "$classes" "$product/app"
mapfile -t sources < <(find "$repo/demo/java" -name '*.java' | sort)
javac -encoding UTF-8 --release 11 -Xlint:all -Werror -d "$classes" "${sources[@]}" ||
  fail "compiling the demo application failed"
jar --create --file "$product/app/$jar_name" --main-class com.tobrilunex.demo.DemoApp -C "$classes" . ||
  fail "packing $jar_name failed"

step "Assembling the product folder $product"
cp "$launcher" "$product/$exe_name"
cp -R "$repo/demo/runtime" "$product/runtime"
chmod +x "$product/runtime/bin/javaw.exe"
(cd "$product" && find . -type f | sort | sed 's|^\./|    |')

# --- Display and Wine -------------------------------------------------------
xvfb_pid=""
wine_pid=""
app_pid=""
export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all
cleanup() {
  if [ -n "$app_pid" ] && [ "$keep_open" -eq 0 ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$wine_pid" ]; then kill "$wine_pid" 2>/dev/null || true; fi
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ "$headless" -eq 1 ] || [ -z "${DISPLAY:-}" ]; then
  step "Starting a virtual display (Xvfb)"
  [ "$keep_open" -eq 0 ] || fail "--keep-open needs a display of your own (\$DISPLAY), not Xvfb"
  # Xvfb picks a free display number itself and writes it once it accepts
  # connections, so nobody else's display is touched.
  display_file="$out/xvfb-display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start (see $out/xvfb.log)"
    sleep 0.1
  done
  [ -s "$display_file" ] || fail "Xvfb did not start (see $out/xvfb.log)"
  DISPLAY=":$(head -n1 "$display_file")"
  export DISPLAY
  echo "    display $DISPLAY"
else
  step "Using your display $DISPLAY"
fi
xwininfo -root >/dev/null 2>&1 || fail "cannot open the display $DISPLAY (try --headless)"

# Prepared as the tests prepare theirs: one persistent server, so that every
# start after the first is quick; one initialisation, without add-on
# installers or menu entries on the user's desktop. On a private display
# no window manager runs, so Wine's windows go unmanaged there.
step "Preparing the Wine prefix $WINEPREFIX (the first time takes a while)"
managed=(--managed)
[ -z "$xvfb_pid" ] || managed=()
/usr/bin/python3 "$repo/tests/e2e/harness.py" prepare "${managed[@]}" >"$out/wine-prepare.log" 2>&1 ||
  fail "preparing the Wine prefix failed (see $out/wine-prepare.log)"

# --- Starting the product ---------------------------------------------------
step "Starting $exe_name under Wine"
if [ ${#arguments[@]} -eq 0 ]; then echo "    no arguments"; else printf '    argument: %s\n' "${arguments[@]}"; fi
rm -f "$report" "$java_log"
: >"$java_log"
# Started from elsewhere on purpose: the launcher must make its own folder the
# application's working directory. Without address-space randomisation, as
# the tests run Wine (tests/e2e/harness.py says why).
(cd "$out" && TOBRILUNEX_DEMO_LOG="$java_log" exec setarch "$(uname -m)" -R wine "$product/$exe_name" "${arguments[@]}") &
wine_pid=$!
for _ in $(seq 300); do
  kill -0 "$wine_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$wine_pid" 2>/dev/null; then
  import -window root "PNG24:$screenshot" 2>/dev/null || true
  fail "$exe_name did not return; it is probably showing an error dialog (screenshot: $screenshot)"
fi
status=0
wait "$wine_pid" || status=$?
wine_pid=""
[ "$status" -eq 0 ] || fail "$exe_name ended with status $status (1: it reported an error in a dialog)"
echo "    $exe_name returned 0"

step "Waiting for the Java window"
for _ in $(seq 900); do
  [ -n "$app_pid" ] || app_pid=$(sed -n '1s/^javaw.exe stand-in, pid \([0-9]*\):.*/\1/p' "$java_log")
  [ -f "$report" ] && break
  if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
    app_pid=""
    fail "the Java application ended before showing its window; its output:
$(tail -n 20 "$java_log")"
  fi
  sleep 0.1
done
[ -f "$report" ] || fail "no window after 90 seconds; the Java application's output:
$(tail -n 20 "$java_log")"
window=""
window_title=$(sed -n 's/.*"window": {"title": "\([^"]*\)".*/\1/p' "$report")
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name "^$window_title\$" 2>/dev/null | tail -n1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the report is there but no window \"$window_title\" is visible"
echo "    window $(xwininfo -id "$window" | sed -n 's/^xwininfo: Window id: //p')"

import -window "$window" "PNG24:$screenshot" || fail "taking the screenshot failed"

step "Done"
echo "    product folder: $product"
echo "    report:         $report"
echo "    screenshot:     $screenshot"
if [ "$keep_open" -eq 1 ]; then
  echo "    the application keeps running (process $app_pid); close its window to end it"
  exit 0
fi
echo "    ending the application (process $app_pid)"
kill "$app_pid" 2>/dev/null || true
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
app_pid=""
