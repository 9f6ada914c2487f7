// Stand-in for javaw.exe that counts the handles it was given: every handle
// value of the process that is open, with its inherit flag, kind and, for
// files, the device or file it names. A handle that a parent passed on stays
// inheritable in the child, while those the system opens for a new process
// are not, so the inheritable ones are exactly what the launcher let through.
//
// The count goes to "census.json" in the program's own folder, written under
// a temporary name first and then renamed.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Handle values are multiples of four and handed out from the bottom up; a
// process started a moment ago holds none this high.
constexpr std::uintptr_t highestHandle = 65536;

std::string json(const std::wstring& text) {
  std::string out = "\"";
  for (const wchar_t unit : text) {
    if (unit == L'"' || unit == L'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out + "\"";
}

// The name of a file handle's device or file, as the kernel has it.
std::wstring objectName(HANDLE handle) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return L"";
  alignas(8) unsigned char buffer[4096];
  if (query(handle, 1, buffer, sizeof buffer, nullptr) < 0) return L"";
  // The answer starts with a counted string (length in bytes) that points
  // into the same buffer.
  struct CountedString {
    USHORT length;
    USHORT maximumLength;
    const wchar_t* units;
  };
  const auto* name = reinterpret_cast<const CountedString*>(buffer);
  if (name->units == nullptr) return L"";
  return std::wstring(name->units, name->length / sizeof(wchar_t));
}

std::string handleRecord(HANDLE handle, DWORD flags) {
  const DWORD fileType = GetFileType(handle);
  std::string record = "{\"value\": " + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  record += ", \"inheritable\": " + std::string((flags & HANDLE_FLAG_INHERIT) != 0 ? "true" : "false");
  record += ", \"file_type\": " + std::to_string(fileType);
  record += ", \"name\": " + json(fileType == FILE_TYPE_UNKNOWN ? L"" : objectName(handle));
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
