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

std::optional<std::string> readUserValue(std::string_view key, std::string_view name) {
  const WideText wideKey(key);
  const WideText wideName(name);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, wideKey.get(), wideName.get(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size > 4096) {
    return std::nullopt;
  }
  std::u16string units(size / 2 + 1, u'\0');
  size = static_cast<DWORD>(units.size() * 2);
  if (RegGetValueW(HKEY_CURRENT_USER, wideKey.get(), wideName.get(), RRF_RT_REG_SZ, nullptr, units.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return narrow(reinterpret_cast<const wchar_t*>(units.c_str()));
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
    return "cannot record the version seen in the registry: " + systemMessage(static_cast<std::uint32_t>(status));
  }
  return std::nullopt;
}

}  // namespace updater::sys
