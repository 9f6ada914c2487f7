// Stand-in for the Java runtime's javaw.exe: records everything the launcher
// handed over and exits with status 0.
//
// The record goes to "received.json" in the recorder's own folder, written
// whole under a temporary name first and then renamed, so that a reader
// never sees half of it. All text is lossless UTF-16 (see jsonString).
//
// When TOBRILUNEX_PROBE_HANDLE holds a handle value (decimal), the record
// says whether that handle exists in this process and what it names: the
// starter opens a named object, makes it inheritable and passes its value,
// so a probe that names that object here was inherited past the launcher.
//
// When TOBRILUNEX_RECORDER_HOLD names an event, the recorder stays after
// writing its record until that event is set (a minute at most), then
// writes "released" beside itself: proof that it outlived its starter.

#include <string>
#include <vector>

#include "tool_support.hpp"

namespace {

std::wstring moduleFileName() {
  std::wstring path(512, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring currentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::wstring path(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, path.data());
  path.resize(length);
  return path;
}

std::vector<std::wstring> environmentEntries() {
  std::vector<std::wstring> entries;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
  FreeEnvironmentStringsW(block);
  return entries;
}

std::string standardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return tools::jsonHandle(handle, tools::queryHandle(handle));
}

std::string probe() {
  wchar_t value[64];
  const DWORD length = GetEnvironmentVariableW(L"TOBRILUNEX_PROBE_HANDLE", value, 64);
  if (length == 0 || length >= 64) return "null";
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wcstoui64(value, nullptr, 10)));
  return tools::jsonHandle(handle, tools::queryHandle(handle));
}

std::string record() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);

  std::vector<std::string> environment;
  for (const std::wstring& entry : environmentEntries()) environment.push_back(tools::jsonString(entry));

  return tools::JsonObject()
             .add("command_line", tools::jsonString(GetCommandLineW()))
             .add("module_path", tools::jsonString(moduleFileName()))
             .add("working_directory", tools::jsonString(currentDirectory()))
             .add("environment", tools::jsonArray(environment))
             .add("stdin", standardHandle(STD_INPUT_HANDLE))
             .add("stdout", standardHandle(STD_OUTPUT_HANDLE))
             .add("stderr", standardHandle(STD_ERROR_HANDLE))
             .add("startup_flags", tools::jsonNumber(startup.dwFlags))
             .add("show_window", tools::jsonNumber(startup.wShowWindow))
             .add("error_mode", tools::jsonNumber(GetErrorMode()))
             .add("probe", probe())
             .str() +
         "\n";
}

bool writeWhole(const std::wstring& path, const std::string& text) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(file);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::string text = record();
  const std::wstring module = moduleFileName();
  const std::wstring folder = module.substr(0, module.find_last_of(L'\\') + 1);
  const std::wstring target = folder + L"received.json";
  const std::wstring temporary = target + L".partial";
  if (!writeWhole(temporary, text)) return 3;
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;

  wchar_t holdName[256];
  const DWORD length = GetEnvironmentVariableW(L"TOBRILUNEX_RECORDER_HOLD", holdName, 256);
  if (length > 0 && length < 256) {
    const HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, holdName);
    if (hold == nullptr || WaitForSingleObject(hold, 60000) != WAIT_OBJECT_0) return 4;
    if (!writeWhole(folder + L"released", "")) return 3;
  }
  return 0;
}
