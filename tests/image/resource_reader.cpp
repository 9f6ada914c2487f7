// Reads an executable's icon, version information and manifest through the
// system's own interfaces, the ones the shell and the loader use, and prints
// what they make of them, one "key<TAB>value" line each (UTF-8):
//   icon.N.id, icon.N.size, icon.N.centre, icon.N.corner   for N = 16 ... 256
//   version.fixed.*, version.translation, version.string.KEY
//   manifest.dpiAware, manifest.dpiAwareness, manifest.longPathAware,
//   manifest.runLevel, manifest.uiAccess, manifest.supportedOS (in order)
// A step that fails prints "KEY<TAB>error N" with the system's error code.
// The last line is "end<TAB>" (after status 0 only): a report without it was
// cut short, the reader ended before it had written everything.
//
// Usage: resource_reader.exe PATH-OF-EXECUTABLE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void print(const std::string& key, const std::string& value) {
  const std::string line = key + "\t" + value + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void printError(const std::string& key) { print(key, "error " + std::to_string(GetLastError())); }

std::string hex(unsigned long value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
  return text;
}

// The pixels of an icon as 32-bit top-down rows (B, G, R, A in memory).
std::vector<DWORD> iconPixels(HICON icon, int size) {
  std::vector<DWORD> pixels;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return pixels;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  HDC screen = GetDC(nullptr);
  if (!info.hbmColor ||
      !GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), pixels.data(), &format, DIB_RGB_COLORS)) {
    pixels.clear();
  }
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return pixels;
}

// For every size: which image the system picks from the group, and the icon
// the shell's extraction makes of it at that size.
void readIcons(const std::wstring& path, HMODULE module) {
  HRSRC groupInfo = FindResourceW(module, L"APP", MAKEINTRESOURCEW(14));
  HGLOBAL group = groupInfo ? LoadResource(module, groupInfo) : nullptr;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string key = "icon." + std::to_string(size);
    if (!group) {
      printError(key + ".id");
    } else {
      const int id =
          LookupIconIdFromDirectoryEx(static_cast<PBYTE>(LockResource(group)), TRUE, size, size, LR_DEFAULTCOLOR);
      print(key + ".id", std::to_string(id));
    }
    HICON icon = nullptr;
    UINT iconId = 0;
    if (PrivateExtractIconsW(path.c_str(), 0, size, size, &icon, &iconId, 1, LR_DEFAULTCOLOR) != 1 || !icon) {
      printError(key + ".size");
      continue;
    }
    ICONINFO info{};
    BITMAP bitmap{};
    if (GetIconInfo(icon, &info) && info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
      print(key + ".size", std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight));
    } else {
      printError(key + ".size");
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    const std::vector<DWORD> pixels = iconPixels(icon, size);
    if (!pixels.empty()) {
      // The centre lies on the white mark; the corner outside the rounded tile.
      const std::size_t half = static_cast<std::size_t>(size / 2);
      print(key + ".centre", hex(pixels[half * static_cast<std::size_t>(size) + half], 8));
      print(key + ".corner", hex(pixels[0], 8));
    }
    DestroyIcon(icon);
  }
}

void readVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<BYTE> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    printError("version");
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    print("version.fixed.file",
          std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS)));
    print("version.fixed.product", std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                                       std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                                       std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
                                       std::to_string(LOWORD(fixed->dwProductVersionLS)));
    print("version.fixed.os", hex(fixed->dwFileOS, 5));
    print("version.fixed.type", std::to_string(fixed->dwFileType));
  } else {
    printError("version.fixed");
  }
  // The strings are read from the table of the first translation, as the
  // shell and the task manager pick it (a runtime's javaw.exe may carry a
  // language-neutral table, 000004b0, instead of U.S. English).
  std::wstring table = L"040904b0";
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    print("version.translation", hex(pair[0], 4) + " " + hex(pair[1], 4));
    wchar_t key[9] = {};
    static const wchar_t digits[] = L"0123456789abcdef";
    const unsigned long code = static_cast<unsigned long>(pair[0]) << 16 | pair[1];
    for (int i = 0; i < 8; ++i) key[i] = digits[(code >> (28 - 4 * i)) & 0xF];
    table = key;
  } else {
    printError("version.translation");
  }
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + name;
    const std::string key = "version.string." + utf8(name);
    wchar_t* text = nullptr;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text) {
      print(key, utf8(text));
    } else {
      printError(key);
    }
  }
}

void readManifest(const std::wstring& path) {
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  if (context == INVALID_HANDLE_VALUE) {
    printError("manifest");
    return;
  }
  const struct {
    const wchar_t* space;
    const wchar_t* name;
  } settings[] = {
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"},
  };
  for (const auto& setting : settings) {
    wchar_t text[256] = {};
    SIZE_T written = 0;
    const std::string key = "manifest." + utf8(setting.name);
    if (QueryActCtxSettingsW(0, context, setting.space, setting.name, text, ARRAYSIZE(text), &written)) {
      print(key, utf8(text));
    } else {
      printError(key);
    }
  }
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
  if (QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel, sizeof runLevel, nullptr)) {
    print("manifest.runLevel", std::to_string(runLevel.RunLevel));
    print("manifest.uiAccess", std::to_string(runLevel.UiAccess));
  } else {
    printError("manifest.runLevel");
  }
  // The element layout differs between system versions (later ones add a
  // tested-version field), so the identifiers are found by their bytes.
  std::vector<BYTE> compatibility(4096);
  SIZE_T written = 0;
  if (QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, compatibility.data(),
                   compatibility.size(), &written)) {
    const GUID known[] = {
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
    };
    const char* names[] = {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"};
    std::string found;
    for (std::size_t offset = 0; offset + sizeof(GUID) <= compatibility.size(); ++offset) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (std::memcmp(compatibility.data() + offset, &known[i], sizeof(GUID)) == 0) {
          found += (found.empty() ? "" : " ") + std::string(names[i]);
        }
      }
    }
    print("manifest.supportedOS", found);
  } else {
    printError("manifest.supportedOS");
  }
  ReleaseActCtx(context);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: resource_reader.exe PATH-OF-EXECUTABLE\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    printError("load");
    return 1;
  }
  readIcons(path, module);
  readVersion(path);
  readManifest(path);
  FreeLibrary(module);
  print("end", "");
  return 0;
}
