// The updater's two registry values: the administrator's policy (read only)
// and the per-user record of the newest feed seen.

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {

bool updatesDisabledByPolicy(std::string_view policyKey) {
  // The 64-bit view whatever the process: policies live there.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideText(policyKey).get(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, L"DisableUpdates", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
}

namespace {

std::optional<std::string> readText(HKEY root, REGSAM view, std::string_view key, std::string_view name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, WideText(key).get(), 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const WideText wideName(name);
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::string> text;
  if (RegQueryValueExW(handle, wideName.get(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size <= 65536) {
    // Room for a terminating zero the value may lack.
    std::u16string units(size / 2 + 1, u'\0');
    if (RegQueryValueExW(handle, wideName.get(), nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      units.resize(size / 2);
      while (!units.empty() && units.back() == u'\0') units.pop_back();
      text = launcher::wtf8FromUtf16(units);
    }
  }
  RegCloseKey(handle);
  return text;
}

}  // namespace

std::optional<std::string> readUserValue(std::string_view key, std::string_view name) {
  return readText(HKEY_CURRENT_USER, 0, key, name);
}

std::optional<std::string> readMachineValue(std::string_view key, std::string_view name) {
  return readText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key, name);
}

Failure writeUserValue(std::string_view key, std::string_view name, std::string_view value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, WideText(key).get(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status == ERROR_SUCCESS) {
    const std::u16string units = launcher::utf16FromWtf8(value);
    status = RegSetValueExW(handle, WideText(name).get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(units.c_str()),
                            static_cast<DWORD>((units.size() + 1) * 2));
    RegCloseKey(handle);
  }
  if (status != ERROR_SUCCESS) {
    return refuse("cannot record the version seen in the registry: " +
                  systemMessage(static_cast<std::uint32_t>(status)));
  }
  return {};
}

}  // namespace updater::sys
