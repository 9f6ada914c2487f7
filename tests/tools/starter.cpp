// Starts a program exactly as a Windows parent would, for what `wine
// program args` cannot express: an exact command line (odd quoting,
// unpaired surrogates, nothing at all), an exact environment block, an
// inheritable handle of the parent's own, and pipes in place of the
// standard streams. Also answers a few questions only a Windows process
// can (system messages, short names) and shows message boxes on demand.
//
//   starter run SPEC-FILE        start as SPEC-FILE says, wait, print JSON
//   starter message CODE         the system message for an error code
//   starter names HEX-PATH       the short (8.3) and long forms of a path
//   starter msgbox STYLE HEX-TITLE HEX-TEXT   show a message box
//   starter hold-desktop HEX-READY-FILE       keep the desktop open
//   starter signal NAME          set the named event (made if need be)
//
// SPEC-FILE (a Windows path) holds lines "key=value"; texts are hex UTF-16
// units (four digits each, see unitsFromHex):
//   application=HEX    lpApplicationName; absent: null
//   command_line=HEX   lpCommandLine; absent: null, empty: an empty string
//   environment=HEX    the whole block, terminating zeros included;
//                      absent: the starter's own environment
//   directory=HEX      working directory; absent: the starter's
//   probe=1            open an inheritable named event and hand its value
//                      on as TOBRILUNEX_PROBE_HANDLE (appended to the block)
//   pipes=1            pipes as standard input, output and error; what
//                      comes out is reported
//   inherit=0          bInheritHandles FALSE (default TRUE)
//   flags=HEX          creation flags added to CREATE_UNICODE_ENVIRONMENT
//
// The program runs in a job of the starter's, so that the report can wait
// for the program and everything it started, and count them.

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.hpp"

namespace {

struct Spec {
  bool hasApplication = false;
  std::wstring application;
  bool hasCommandLine = false;
  std::wstring commandLine;
  bool hasEnvironment = false;
  std::wstring environment;
  bool hasDirectory = false;
  std::wstring directory;
  bool probe = false;
  bool pipes = false;
  bool inherit = true;
  DWORD flags = 0;
};

bool readFile(const std::wstring& path, std::string& content) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  content.clear();
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return true;
}

bool parseSpec(const std::string& content, Spec& spec) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = line.substr(0, equals);
    const std::wstring value(line.begin() + equals + 1, line.end());
    std::wstring units;
    if (key == "probe") {
      spec.probe = value == L"1";
    } else if (key == "pipes") {
      spec.pipes = value == L"1";
    } else if (key == "inherit") {
      spec.inherit = value != L"0";
    } else if (key == "flags") {
      spec.flags = static_cast<DWORD>(wcstoul(value.c_str(), nullptr, 16));
    } else if (!tools::unitsFromHex(value, units)) {
      return false;
    } else if (key == "application") {
      spec.hasApplication = true;
      spec.application = units;
    } else if (key == "command_line") {
      spec.hasCommandLine = true;
      spec.commandLine = units;
    } else if (key == "environment") {
      spec.hasEnvironment = true;
      spec.environment = units;
    } else if (key == "directory") {
      spec.hasDirectory = true;
      spec.directory = units;
    } else {
      return false;
    }
  }
  return true;
}

std::string hexBytes(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Reads a pipe to its end on a thread of its own, so that a writer never
// blocks on a full pipe while the starter waits for it.
class PipeReader {
 public:
  explicit PipeReader(HANDLE readEnd) : readEnd_(readEnd) {
    thread_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(readEnd_, buffer, sizeof buffer, &got, nullptr) && got > 0) data_.append(buffer, got);
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  std::string finish() {
    thread_.join();
    CloseHandle(readEnd_);
    return data_;
  }

 private:
  HANDLE readEnd_;
  std::string data_;
  std::thread thread_;
};

int run(const std::wstring& specPath) {
  std::string content;
  Spec spec;
  if (!readFile(specPath, content) || !parseSpec(content, spec)) {
    tools::writeOut("{\"error\": \"cannot read the spec file\"}\n");
    return 2;
  }

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  tools::JsonObject report;

  HANDLE probe = nullptr;
  std::wstring probeName;
  if (spec.probe) {
    probeName = L"TobrilunexProbe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    probe = CreateEventW(&inheritable, TRUE, FALSE, probeName.c_str());
    const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(probe));
    const std::wstring entry = L"TOBRILUNEX_PROBE_HANDLE=" + value;
    if (spec.hasEnvironment) {
      // The block ends in two zeros; the entry goes in front of the last.
      spec.environment.insert(spec.environment.size() - 1, entry + L'\0');
    } else {
      SetEnvironmentVariableW(L"TOBRILUNEX_PROBE_HANDLE", value.c_str());
    }
    report.add("probe", tools::JsonObject()
                            .add("value", tools::jsonNumber(reinterpret_cast<std::uintptr_t>(probe)))
                            .add("name", tools::jsonString(probeName))
                            .add("facts", tools::jsonHandle(probe, tools::queryHandle(probe)))
                            .str());
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr,
         errorWrite = nullptr;
  if (spec.pipes) {
    CreatePipe(&inputRead, &inputWrite, &inheritable, 0);
    CreatePipe(&outputRead, &outputWrite, &inheritable, 1 << 20);
    CreatePipe(&errorRead, &errorWrite, &inheritable, 1 << 20);
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = errorWrite;
  }

  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
  SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association);

  std::wstring commandLine = spec.commandLine;
  commandLine.push_back(L'\0');
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(spec.hasApplication ? spec.application.c_str() : nullptr,
                                      spec.hasCommandLine ? commandLine.data() : nullptr, nullptr, nullptr,
                                      spec.inherit, spec.flags | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                                      spec.hasEnvironment ? spec.environment.data() : nullptr,
                                      spec.hasDirectory ? spec.directory.c_str() : nullptr, &startup, &process);
  const DWORD createError = created ? 0 : GetLastError();
  report.add("created", tools::jsonBool(created != FALSE)).add("create_error", tools::jsonNumber(createError));

  if (spec.pipes) {
    CloseHandle(inputRead);
    CloseHandle(inputWrite);
    CloseHandle(outputWrite);
    CloseHandle(errorWrite);
  }
  std::optional<PipeReader> output, error;
  if (spec.pipes) {
    output.emplace(outputRead);
    error.emplace(errorRead);
  }

  if (created) {
    const bool inJob = AssignProcessToJobObject(job, process.hProcess) != FALSE;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);

    // Everything the program started has ended when the job reports no
    // active process; bounded, in case a child hangs.
    bool allExited = false;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (inJob && !allExited) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr);
      if (accounting.ActiveProcesses == 0) {
        allExited = true;
        break;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED overlapped = nullptr;
      GetQueuedCompletionStatus(port, &message, &key, &overlapped,
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)));
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr);
    report.add("pid", tools::jsonNumber(process.dwProcessId))
        .add("exit_code", tools::jsonNumber(exitCode))
        .add("in_job", tools::jsonBool(inJob))
        .add("all_exited", tools::jsonBool(allExited))
        .add("total_processes", tools::jsonNumber(accounting.TotalProcesses));
  }
  if (spec.pipes) {
    report.add("stdout_hex", "\"" + hexBytes(output->finish()) + "\"")
        .add("stderr_hex", "\"" + hexBytes(error->finish()) + "\"");
  }
  tools::writeOut(report.str() + "\n");
  return 0;
}

std::wstring systemMessage(DWORD code) {
  constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t buffer[1024];
    DWORD length = FormatMessageW(flags, nullptr, code, language, buffer, 1024, nullptr);
    if (length == 0) continue;
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
    return std::wstring(buffer, length);
  }
  return L"";
}

int message(const std::wstring& code) {
  const DWORD value = static_cast<DWORD>(wcstoul(code.c_str(), nullptr, 10));
  tools::writeOut(tools::JsonObject().add("message", tools::jsonString(systemMessage(value))).str() + "\n");
  return 0;
}

int names(const std::wstring& hexPath) {
  std::wstring path;
  if (!tools::unitsFromHex(hexPath, path)) return 2;
  std::wstring shortName(32768, L'\0'), longName(32768, L'\0');
  shortName.resize(GetShortPathNameW(path.c_str(), shortName.data(), 32768));
  longName.resize(GetLongPathNameW(path.c_str(), longName.data(), 32768));
  tools::writeOut(
      tools::JsonObject().add("short", tools::jsonString(shortName)).add("long", tools::jsonString(longName)).str() +
      "\n");
  return 0;
}

int messageBox(const std::wstring& style, const std::wstring& hexTitle, const std::wstring& hexText) {
  std::wstring title, text;
  if (!tools::unitsFromHex(hexTitle, title) || !tools::unitsFromHex(hexText, text)) return 2;
  return MessageBoxW(nullptr, text.c_str(), title.c_str(), static_cast<UINT>(wcstoul(style.c_str(), nullptr, 0)));
}

// Holds the desktop open until the process is ended: the window system's
// desktop process then stays for the whole test run instead of being
// started afresh (and inside the caller's job) by the first dialog.
// `readyFile` is created once the desktop is there.
int holdDesktop(const std::wstring& hexReadyFile) {
  std::wstring readyFile;
  if (!tools::unitsFromHex(hexReadyFile, readyFile)) return 2;
  GetDesktopWindow();
  const HANDLE ready = CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}

int signalEvent(const std::wstring& name) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  return event != nullptr && SetEvent(event) ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"hold-desktop" && argc == 3) return holdDesktop(argv[2]);
  if (command == L"signal" && argc == 3) return signalEvent(argv[2]);
  if (command == L"run" && argc == 3) return run(argv[2]);
  if (command == L"message" && argc == 3) return message(argv[2]);
  if (command == L"names" && argc == 3) return names(argv[2]);
  if (command == L"msgbox" && argc == 5) return messageBox(argv[2], argv[3], argv[4]);
  tools::writeOut(
      "{\"error\": \"usage: starter run SPEC | message CODE | names HEX | msgbox STYLE HEX HEX | hold-desktop "
      "HEX | signal NAME\"}\n");
  return 2;
}
