// Measures how long the launcher takes from its creation to its exit,
// against floors that do nothing but create the same child with the same
// command line: the bare floor, with no C runtime at all like the launcher;
// a byte-identical copy of it under another name, so that the two floors'
// ratio shows what the noise of the run alone amounts to; and a floor built
// with the MinGW C runtime, for what that runtime costs. All are started the
// same way, in rotating order, from the same folder; each sample is the
// time from just before CreateProcessW to the moment the process has ended.
//
// Usage: launch_driver <launcher.exe> <bare floor.exe> <bare floor copy.exe>
//                      <floor with C runtime.exe> <rounds>
// The launcher's folder must hold the idle runtime as runtime\bin\javaw.exe
// and an archive as app\builder.jar. Prints "name value" lines.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_win32.hpp"

namespace {

// A document path with a space and an option: what a double click on a
// document hands on.
constexpr const wchar_t* launcherArguments = L"\"C:\\Users\\Public\\Documents\\Quarterly report.builder\" --maximized";

// Long enough for a child that is slow to start; a launch that never
// reaches the runtime is an error, not a sample.
constexpr DWORD runtimeTimeoutMs = 20000;

// Lets the ended runtime's process go away before the next start.
constexpr DWORD settleMs = 20;

[[noreturn]] void fail(const std::wstring& what, unsigned long code) {
  std::fprintf(stderr, "launch_driver: %ls (%lu)\n", what.c_str(), code);
  std::exit(1);
}

struct Candidate {
  std::wstring name;
  std::wstring key;  // in the printed names
  std::wstring application;
  std::wstring commandLine;
  std::vector<double> millis;
};

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

double millisPerTick() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Under a loaded Wine a process start now and then fails for reasons of
// the host (CreateProcessW then reports ERROR_INTERNAL_ERROR); the launcher
// and the floors then end with a non-zero status. Such a run is repeated,
// counted and reported; more than this many ends the benchmark, as a fault
// that repeats is no accident.
constexpr int failedStartsTolerated = 5;
int failedStarts = 0;

void failedStart(const std::wstring& what, unsigned long code) {
  std::fprintf(stderr, "launch_driver: %ls (%lu), run repeated\n", what.c_str(), code);
  if (++failedStarts > failedStartsTolerated) fail(L"too many failed starts, the last: " + what, code);
}

// Starts the candidate, waits for it to end and for its child to report,
// and returns the time from creation to exit in milliseconds.
double runOnce(const Candidate& candidate, const std::wstring& folder, HANDLE runtimeDone) {
  for (;;) {
    std::wstring commandLine = candidate.commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    ResetEvent(runtimeDone);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(candidate.application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
      failedStart(L"cannot start " + candidate.name, GetLastError());
      continue;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (status != 0) {
      failedStart(candidate.name + L" ended with a non-zero status", status);
      continue;
    }
    if (WaitForSingleObject(runtimeDone, runtimeTimeoutMs) != WAIT_OBJECT_0) {
      fail(candidate.name + L" did not start the runtime", 0);
    }
    Sleep(settleMs);
    static const double tick = millisPerTick();
    return static_cast<double>(end.QuadPart - start.QuadPart) * tick;
  }
}

// Runs the candidate once with the runtime recording its command line, and
// returns that line.
std::wstring recordedChildLine(const Candidate& candidate, const std::wstring& folder, HANDLE runtimeDone) {
  const std::wstring recordPath = folder + L"\\child-command-line.txt";
  DeleteFileW(recordPath.c_str());
  SetEnvironmentVariableW(recordVariable, recordPath.c_str());
  runOnce(candidate, folder, runtimeDone);
  SetEnvironmentVariableW(recordVariable, nullptr);
  const HANDLE record = CreateFileW(recordPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) fail(L"the runtime wrote no record", GetLastError());
  std::wstring line(32768, L'\0');
  DWORD bytes = 0;
  ReadFile(record, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &bytes, nullptr);
  CloseHandle(record);
  DeleteFileW(recordPath.c_str());
  line.resize(bytes / sizeof(wchar_t));
  return line;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: launch_driver <launcher.exe> <bare floor.exe> <bare floor copy.exe> "
                 "<floor with C runtime.exe> <rounds>\n");
    return 2;
  }
  const int rounds = std::max(1, _wtoi(argv[5]));
  const std::wstring folder = folderOf(argv[1]);
  const HANDLE runtimeDone = CreateEventW(nullptr, TRUE, FALSE, runtimeDoneEvent);
  if (runtimeDone == nullptr) fail(L"cannot create the event", GetLastError());

  std::vector<Candidate> candidates{
      {L"launcher", L"launcher", argv[1], quoted(argv[1]) + L" " + launcherArguments, {}}};
  // The floors get exactly the command line the launcher gave the runtime,
  // and must pass it on unchanged.
  const std::wstring childLine = recordedChildLine(candidates[0], folder, runtimeDone);
  candidates.push_back({L"bare floor", L"bare_floor", argv[2], quoted(argv[2]) + L" " + childLine, {}});
  candidates.push_back(
      {L"copy of the bare floor", L"bare_floor_copy", argv[3], quoted(argv[3]) + L" " + childLine, {}});
  candidates.push_back(
      {L"floor with the C runtime", L"c_runtime_floor", argv[4], quoted(argv[4]) + L" " + childLine, {}});
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (recordedChildLine(candidates[i], folder, runtimeDone) != childLine) {
      fail(candidates[i].name + L" gave the runtime another command line", 0);
    }
  }

  // A warm-up pass fills the system's caches for all of them.
  for (int i = 0; i < 2; ++i) {
    for (const Candidate& candidate : candidates) runOnce(candidate, folder, runtimeDone);
  }
  // Rotating which one goes first spreads any drift evenly.
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& candidate = candidates[(round + i) % candidates.size()];
      candidate.millis.push_back(runOnce(candidate, folder, runtimeDone));
    }
  }

  std::printf("rounds %d\n", rounds);
  for (const Candidate& candidate : candidates) {
    std::printf("%ls_median_ms %.3f\n", candidate.key.c_str(), median(candidate.millis));
  }
  std::printf("failed_starts %d\n", failedStarts);
  // Every sample, in the order taken, for whoever wants to judge the noise.
  for (const Candidate& candidate : candidates) {
    std::printf("samples_%ls", candidate.key.c_str());
    for (const double millis : candidate.millis) std::printf(" %.3f", millis);
    std::printf("\n");
  }
  return 0;
}
