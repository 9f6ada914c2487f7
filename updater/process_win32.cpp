// Processes: the application that started the updater, msiexec, the
// updater's own staged copy, and the launcher after an update.

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

void writeLine(DWORD which, std::string_view line) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text += '\n';
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::uint64_t creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::string startFailed(const std::string& application) {
  const auto code = static_cast<std::uint32_t>(GetLastError());
  return "cannot start " + application + ": " + systemMessage(code);
}

}  // namespace

void writeOutput(std::string_view line) { writeLine(STD_OUTPUT_HANDLE, line); }
void writeError(std::string_view line) { writeLine(STD_ERROR_HANDLE, line); }

std::uint32_t parentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  if (parent == 0) return 0;
  // A parent that has exited leaves its id free for another process: only
  // one created before this process can be the one that started it.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
  if (process == nullptr) return 0;
  const std::uint64_t parentCreated = creationTime(process);
  CloseHandle(process);
  const std::uint64_t ownCreated = creationTime(GetCurrentProcess());
  return parentCreated != 0 && parentCreated <= ownCreated ? parent : 0;
}

void waitForExit(std::uint32_t processId) {
  if (processId == 0) return;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return;
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

Result<std::uint32_t> runAndWait(const std::string& application, const std::string& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  WideText line(commandLine);
  const WideText program(application);
  if (!CreateProcessW(program.get(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return refuse(startFailed(application));
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

Result<std::uint32_t> runElevatedAndWait(const std::string& application, const std::string& parameters) {
  // shell32 only for this one call, which only a per-machine install makes.
  // By its full path in the system folder, never from the current folder.
  const HMODULE shell = LoadLibraryW(WideText(systemFolder() + "\\shell32.dll").get());
  if (shell == nullptr) return refuse(startFailed(application));
  const auto execute = reinterpret_cast<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>(
      reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteExW")));
  const WideText file(application);
  const WideText arguments(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.get();
  info.lpParameters = arguments.get();
  info.nShow = SW_SHOWNORMAL;
  const bool started = execute != nullptr && execute(&info) && info.hProcess != nullptr;
  // The reason is taken before the library is freed.
  const std::string reason = started ? std::string() : startFailed(application);
  FreeLibrary(shell);
  if (!started) return refuse(reason);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  return status;
}

Failure startProgram(const std::string& application, const std::string& commandLine, const std::string& folder,
                     bool inheritHandles) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (inheritHandles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Only handles marked inheritable pass; the standard ones a starter gave
    // are, and making them so here is harmless when they were not.
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      }
    }
  }
  PROCESS_INFORMATION process{};
  WideText line(commandLine);
  const WideText program(application);
  const WideText workingFolder(folder);
  if (!CreateProcessW(program.get(), line.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                      workingFolder.get(), &startup, &process)) {
    return refuse(startFailed(application));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

void endAbruptly(std::uint32_t status) {
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t message[300];
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    DWORD length = FormatMessageW(flags, nullptr, code, language, message, 300, nullptr);
    // One line: the system ends its messages with a full stop and a line end.
    while (length > 0 && (message[length - 1] == L'\n' || message[length - 1] == L'\r' || message[length - 1] == L' ' ||
                          message[length - 1] == L'.')) {
      --length;
    }
    if (length > 0) {
      std::string text = narrow(message, length);
      for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      return text;
    }
  }
  std::string text = "error ";
  text += std::to_string(code);
  return text;
}

}  // namespace updater::sys
