// Stands in for the Java application that calls the updater: starts
//
//   update_app UPDATER ARGUMENT...
//
// UPDATER with the arguments, handing on its own standard handles (as a
// ProcessBuilder hands on pipes), and exits at once, as the application
// does after `apply`: the updater waits for the application to end before
// it installs. Run under the harness's starter, which waits for every
// process of its job, the test sees everything the updater and its staged
// copy wrote once the update is over. Exits 0 when the updater started, 2
// when it could not be.

#include <string>

#include "tool_support.hpp"

namespace {

// The Windows quoting of one argument (backslashes doubled before a quote).
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += unit;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: update_app UPDATER ARGUMENT...\n", stderr);
    return 2;
  }
  std::wstring line;
  for (int index = 1; index < argc; ++index) appendQuoted(line, argv[index]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "update_app: cannot start the updater (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
