#!/usr/bin/env bash
# Static analysis of every file in launcher/, updater/ (clang-tidy) and
# tools/pe_brand/ (the build machine's resource editor), with exactly the flags the build uses: clang-tidy (checks in .clang-tidy) through run-clang-tidy on the
# compile databases of the `native` preset (the portable rules as a Linux
# program) and of the `windows` preset (every file, the Windows layer
# included, as a 64-bit MinGW-w64 target), and cppcheck on the Windows
# database; the resource editor, a Linux program, through the native
# database with both. Any finding fails the run. Configures both presets (a configure
# writes the database; nothing is built) and installs nothing
# (scripts/test.sh installs clang-tidy, cppcheck and the cross compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/setup.sh

for tool in clang-tidy run-clang-tidy cppcheck cmake x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/test.sh installs it)"
done

jobs=$(nproc)
# The launcher's and the updater's own sources, by their full paths in the
# databases.
escaped=$(printf '%s' "$PWD/launcher/" | sed 's/[][\.*^$+?(){}|]/\\&/g')
escapedUpdater=$(printf '%s' "$PWD/updater/" | sed 's/[][\.*^$+?(){}|]/\\&/g')
sources="^(${escaped}|${escapedUpdater})[^/]*\\.cpp\$"
escapedTool=$(printf '%s' "$PWD/tools/pe_brand/" | sed 's/[][\.*^$+?(){}|]/\\&/g')
nativeSources="^(${escaped}|${escapedUpdater}|${escapedTool})[^/]*\\.cpp\$"
findings=0
# A log of run-clang-tidy without its progress and summary lines.
findingsIn() {
  grep -v -e ' warnings\? generated\.$' -e '^Suppressed ' -e '^Use -header-filter' -e '^clang-tidy-14 ' "$1" || true
}

for preset in native windows; do
  step "Compile database: $preset preset"
  log="build/configure-$preset.log"
  mkdir -p build
  cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; fail "configuring $preset failed"; }
done

step "clang-tidy: the portable rules and the resource editor (native compile database)"
run-clang-tidy -quiet -j "$jobs" -p build/native "$nativeSources" >build/analyze-native.log 2>&1 || findings=1
findingsIn build/analyze-native.log

step "clang-tidy: every launcher file as a MinGW-w64 target (windows compile database)"
# clang takes the target from this option, not from the cross compiler's
# name; the folders that compiler searches by itself come from the build
# (its C++ library and the MinGW-w64 headers; its own builtin headers,
# include and include-fixed, are left to clang's).
windows_arguments=(-extra-arg-before=--target=x86_64-w64-mingw32)
while IFS= read -r folder; do
  case "$folder" in
    */include | */include-fixed) ;;
    ?*) windows_arguments+=("-extra-arg=-isystem$folder") ;;
  esac
done <build/windows/compiler_include_folders.txt
run-clang-tidy -quiet -j "$jobs" -p build/windows "${windows_arguments[@]}" "$sources" >build/analyze-windows.log 2>&1 ||
  findings=1
findingsIn build/analyze-windows.log

step "cppcheck: every launcher file (windows compile database)"
# Paths are relative to the checkout, as cppcheck writes them. Suppressed,
# each for one reason:
#  - resourceLeak in the message box: user32 stays loaded on purpose; the
#    process ends right after the dialog, and freeing it would gain nothing.
#  - redundantAssignment in buffer.hpp: cppcheck 2.10 misreads the braced
#    initialisers of `wanted` as assignments to a variable.
mkdir -p build/cppcheck
cppcheck --quiet --error-exitcode=1 --project=build/windows/compile_commands.json --file-filter="launcher/*" \
  --cppcheck-build-dir=build/cppcheck --platform=win64 --library=windows \
  --enable=warning,style,performance,portability --inline-suppr \
  -D_WIN32 -D_WIN64 -DUNICODE -D_UNICODE \
  --suppress=missingIncludeSystem \
  --suppress=resourceLeak:launcher/message_box_win32.cpp \
  --suppress=redundantAssignment:launcher/buffer.hpp || findings=1

step "cppcheck: the resource editor (native compile database)"
mkdir -p build/cppcheck-native
cppcheck --quiet --error-exitcode=1 --project=build/native/compile_commands.json --file-filter="tools/pe_brand/*" \
  --cppcheck-build-dir=build/cppcheck-native --enable=warning,style,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem || findings=1

[ "$findings" -eq 0 ] || fail "static analysis found problems (see above)"
step "Static analysis: no findings"
