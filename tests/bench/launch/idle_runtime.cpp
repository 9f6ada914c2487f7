// A stand-in for the Java runtime's javaw.exe that does nothing: started by
// the launcher or by the bare starter, it tells the driver it ran and
// exits. With no C runtime and only kernel32 it costs the least a process
// can, so that the benchmark compares the starters, not their child.
//
// When TOBRILUNEX_BENCH_RECORD names a file, it first writes its command
// line there (UTF-16), so the driver can check that both starters hand it
// the same one.

#include "bench_win32.hpp"

extern "C" [[noreturn]] void idleRuntimeEntry() {
  static wchar_t recordPath[32768];
  const DWORD length = GetEnvironmentVariableW(recordVariable, recordPath, sizeof recordPath / sizeof *recordPath);
  if (length > 0 && length < sizeof recordPath / sizeof *recordPath) {
    const HANDLE record =
        CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record != INVALID_HANDLE_VALUE) {
      const wchar_t* line = GetCommandLineW();
      DWORD units = 0;
      while (line[units] != L'\0') ++units;
      DWORD written = 0;
      WriteFile(record, line, units * sizeof(wchar_t), &written, nullptr);
      CloseHandle(record);
    }
  }
  if (const HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, runtimeDoneEvent)) SetEvent(done);
  ExitProcess(0);
}
