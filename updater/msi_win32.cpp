// Which package, if any, installed the folder the updater runs in: the
// installed product of the product's upgrade code whose install location is
// that folder.

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

// A property of an installed product in one install context, or nothing
// when the product is not installed in that context.
std::optional<std::string> productProperty(const wchar_t* productCode, MSIINSTALLCONTEXT context,
                                           const wchar_t* property) {
  DWORD length = 0;
  UINT status = MsiGetProductInfoExW(productCode, nullptr, context, property, nullptr, &length);
  if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) return std::nullopt;
  std::u16string units(length + 1, u'\0');
  length = static_cast<DWORD>(units.size());
  status =
      MsiGetProductInfoExW(productCode, nullptr, context, property, reinterpret_cast<wchar_t*>(units.data()), &length);
  if (status != ERROR_SUCCESS) return std::nullopt;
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
    // The install context is the package's scope. (The assignment type
    // would say the same on Windows, but Wine reports 0, per user, for
    // every package.)
    const bool perMachine = productProperty(productCode, MSIINSTALLCONTEXT_MACHINE, L"VersionString").has_value();
    const MSIINSTALLCONTEXT context = perMachine ? MSIINSTALLCONTEXT_MACHINE : MSIINSTALLCONTEXT_USERUNMANAGED;
    std::string location = productProperty(productCode, context, L"InstallLocation").value_or(std::string());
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
