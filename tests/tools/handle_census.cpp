// Stand-in for javaw.exe that counts the handles it was given: every handle
// value of the process that is open, with its inherit flag, kind and, for
// files, the device or file it names. A handle that a parent passed on stays
// inheritable in the child, while those the system opens for a new process
// are not, so the inheritable ones are exactly what the launcher let through.
//
// The count goes to "census.json" in the program's own folder, written under
// a temporary name first and then renamed.

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool_support.hpp"

namespace {

// Handle values are multiples of four and handed out from the bottom up; a
// process started a moment ago holds none this high.
constexpr std::uintptr_t highestHandle = 65536;

std::string handleRecord(HANDLE handle, DWORD flags) {
  const DWORD fileType = GetFileType(handle);
  std::string record = "{\"value\": " + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  record += ", \"inheritable\": " + std::string((flags & HANDLE_FLAG_INHERIT) != 0 ? "true" : "false");
  record += ", \"file_type\": " + std::to_string(fileType);
  record += ", \"name\": " +
            tools::jsonString(fileType == FILE_TYPE_UNKNOWN ? L"" : tools::detail::queryObjectString(handle, 1));
  return record + "}";
}

std::wstring ownFolder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring module(path, length);
  return module.substr(0, module.find_last_of(L'\\') + 1);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::string handles;
  for (std::uintptr_t value = 4; value <= highestHandle; value += 4) {
    const auto handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    if (!handles.empty()) handles += ", ";
    handles += handleRecord(handle, flags);
  }
  std::string standard;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (!standard.empty()) standard += ", ";
    standard += std::to_string(reinterpret_cast<std::uintptr_t>(GetStdHandle(which)));
  }
  const std::string text = "{\"standard\": [" + standard + "], \"handles\": [" + handles + "]}\n";

  const std::wstring target = ownFolder() + L"census.json";
  const std::wstring temporary = target + L".partial";
  const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool complete =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(file);
  if (!complete || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;
  return 0;
}
