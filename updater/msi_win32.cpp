// Which package, if any, installed the folder the updater runs in: the
// installed product of the product's upgrade code whose install location is
// that folder.

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

std::string productProperty(const wchar_t* productCode, const wchar_t* property) {
  DWORD length = 0;
  wchar_t probe[1] = {};
  UINT status = MsiGetProductInfoW(productCode, property, probe, &length);
  if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) return {};
  std::u16string units(length + 1, u'\0');
  length = static_cast<DWORD>(units.size());
  status = MsiGetProductInfoW(productCode, property, reinterpret_cast<wchar_t*>(units.data()), &length);
  if (status != ERROR_SUCCESS) return {};
  return narrow(reinterpret_cast<const wchar_t*>(units.c_str()));
}

// Whether two paths name the same folder as Windows compares names: any
// letter case, with or without a trailing backslash.
bool sameFolder(std::string_view first, std::string_view second) {
  const auto trimmed = [](std::string_view folder) {
    std::u16string units = launcher::utf16FromWtf8(folder);
    while (units.size() > 3 && units.back() == u'\\') units.pop_back();
    return units;
  };
  const std::u16string a = trimmed(first);
  const std::u16string b = trimmed(second);
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<InstalledProduct> installedProductIn(std::string_view upgradeCode, std::string_view folder,
                                                   std::string_view folderKey) {
  const WideText code(upgradeCode);
  for (DWORD index = 0;; ++index) {
    wchar_t productCode[39] = {};
    if (MsiEnumRelatedProductsW(code.get(), 0, index, productCode) != ERROR_SUCCESS) break;
    // Assignment type 1: installed for the machine; 0: for this user.
    const bool perMachine = productProperty(productCode, L"AssignmentType") == "1";
    std::string location = productProperty(productCode, L"InstallLocation");
    if (location.empty()) {
      location = (perMachine ? readMachineValue(folderKey, "InstallFolder") : readUserValue(folderKey, "InstallFolder"))
                     .value_or(std::string());
    }
    if (location.empty() || !sameFolder(location, folder)) continue;
    return InstalledProduct{narrow(productCode), perMachine};
  }
  return std::nullopt;
}

}  // namespace updater::sys
