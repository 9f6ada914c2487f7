#!/usr/bin/env bash
# Static analysis of every file in launcher/: clang-tidy with the checks in
# .clang-tidy, and cppcheck. The portable rules are analysed with the native
# build's compile database; the Windows layer and the entry point as a
# 64-bit MinGW-w64 target with the cross compiler's own headers. Any finding
# fails the run. Installs nothing (scripts/test.sh installs clang-tidy,
# cppcheck and the cross compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/setup.sh

cross=x86_64-w64-mingw32-g++-posix
for tool in clang-tidy cppcheck clang++ cmake "$cross"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/test.sh installs it)"
done

work=build/analyze
step "Static analysis: compile database of the portable rules"
cmake -S . -B "$work/native" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null ||
  fail "configuring the native build for analysis failed"
database="$work/native/compile_commands.json"

# The build settings header, as the cross build generates it from the same
# cached settings.
generated="$work/generated"
mkdir -p "$generated"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$work/native/CMakeCache.txt"; }
sed -e "s|@cppAppName@|$(setting appName)|" -e "s|@cppJarName@|$(setting jarName)|" \
  launcher/build_settings.hpp.in >"$generated/build_settings.hpp"

# The cross compiler's C++ library and the MinGW-w64 system headers; its
# compiler-specific folders (include, include-fixed) are left to clang.
windows_flags=(--target=x86_64-w64-mingw32 -std=c++17 -Ilauncher "-I$generated")
while read -r folder; do
  case "$folder" in
    */c++ | */c++/* | */x86_64-w64-mingw32/include) windows_flags+=(-isystem "$(realpath "$folder")") ;;
  esac
done < <("$cross" -xc++ -E -v /dev/null 2>&1 >/dev/null | sed -n '/<\.\.\.> search starts/,/End of search/p' | sed '1d;$d')

# One clang-tidy per file, all at once; each file's findings are printed
# together when it is done.
step "clang-tidy launcher/*.cpp"
findings=0
pids=()
sources=()
for source in launcher/*.cpp; do
  log="$work/$(basename "$source").tidy"
  if grep -q "\"file\": \"$PWD/$source\"" "$database"; then
    clang-tidy --quiet -p "$work/native" "$source" >"$log" 2>&1 &
  else
    clang-tidy --quiet "$source" -- "${windows_flags[@]}" >"$log" 2>&1 &
  fi
  pids+=($!)
  sources+=("$source")
done
for i in "${!pids[@]}"; do
  log="$work/$(basename "${sources[$i]}").tidy"
  if wait "${pids[$i]}"; then
    echo "clean: ${sources[$i]}"
  else
    findings=1
    echo "FINDINGS: ${sources[$i]}"
    grep -v ' warnings\? generated\.$' "$log" || true
  fi
done

step "cppcheck launcher/ (win64)"
# Suppressed, each for one reason:
#  - resourceLeak in the message box: user32 stays loaded on purpose; the
#    process ends right after the dialog, and freeing it would gain nothing.
#  - redundantAssignment in buffer.hpp: cppcheck 2.10 misreads the braced
#    initialisers of `wanted` as assignments to a variable.
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --platform=win64 --library=windows \
  --enable=warning,style,performance,portability --inline-suppr \
  -D_WIN32 -D_WIN64 -DUNICODE -D_UNICODE -Ilauncher "-I$generated" \
  --suppress=missingIncludeSystem \
  --suppress=resourceLeak:launcher/message_box_win32.cpp \
  --suppress=redundantAssignment:launcher/buffer.hpp \
  launcher/ || findings=1

[ "$findings" -eq 0 ] || fail "static analysis found problems (see above)"
step "Static analysis: no findings"
