// The floor for the launcher's job: a program that does nothing but start
// the runtime with a command line it is handed, then exit. Its own command
// line is its name followed by the child's, whose first element names the
// application. It passes no environment block, handles or working folder of
// its own: what is left is the cost of creating one process.
//
// Built twice. With FLOOR_WITH_C_RUNTIME it is an ordinary program of this
// toolchain, started and ended by the same C runtime as the launcher (and
// so importing msvcrt.dll like it). Without, it has no C runtime at all and
// imports kernel32 only: the system enters it directly.

#include "bench_win32.hpp"

namespace {

// Everything after the first element of a command line and the blanks
// that follow it; the element is copied, without its quotes, to `element`.
const wchar_t* splitFirstElement(const wchar_t* line, wchar_t* element) {
  const bool quoted = *line == L'"';
  if (quoted) ++line;
  while (*line != L'\0' && (quoted ? *line != L'"' : (*line != L' ' && *line != L'\t'))) *element++ = *line++;
  *element = L'\0';
  if (quoted && *line == L'"') ++line;
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Starts the child named by the rest of the own command line: 0 when it
// started, the system's error code when not. No C library calls, so that
// both builds run the same code.
int startChild() {
  static wchar_t ownName[32768];
  static wchar_t application[32768];
  static wchar_t childLine[32768];
  const wchar_t* rest = splitFirstElement(GetCommandLineW(), ownName);
  // CreateProcessW may write to the command line it is given: hand it a copy.
  wchar_t* copy = childLine;
  for (const wchar_t* unit = rest; *unit != L'\0';) *copy++ = *unit++;
  *copy = L'\0';
  splitFirstElement(rest, application);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application, childLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return static_cast<int>(GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

#ifdef FLOOR_WITH_C_RUNTIME
int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
  return startChild();
}
#else
extern "C" [[noreturn]] void bareStarterEntry() { ExitProcess(startChild()); }
#endif
