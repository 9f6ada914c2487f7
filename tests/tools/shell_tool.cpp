// What the shell does with an installed product: reads a shell link (.lnk)
// as the Start menu shows it, opens a file the way a click in the Start
// menu or on a document does (ShellExecuteExW, verb "open"), and tells which
// icon it shows for a file. Paths are hex UTF-16 units.
//
//   shell_tool link HEX-PATH   print the link's target, arguments, working
//                              directory and icon location as JSON
//   shell_tool open HEX-PATH   open the file, wait for the started program,
//                              print {"opened", "error", "exit_code"}
//   shell_tool icon HEX-PATH   print where the shell takes the file's icon
//                              from: {"found", "icon", "icon_index"}
//   shell_tool folders         print the user's and the common folders an
//                              installer puts things in as JSON

#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "tool_support.hpp"

namespace {

std::wstring hexArgument(const wchar_t* hex) {
  std::wstring units;
  return tools::unitsFromHex(hex, units) ? units : std::wstring();
}

int readLink(const std::wstring& path) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  tools::JsonObject report;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link));
  if (SUCCEEDED(result)) result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) result = file->Load(path.c_str(), STGM_READ);
  report.add("loaded", tools::jsonBool(SUCCEEDED(result)));
  if (SUCCEEDED(result)) {
    std::wstring text(32768, L'\0');
    const int size = static_cast<int>(text.size());
    auto field = [&](const char* name, HRESULT got) {
      report.add(name, SUCCEEDED(got) ? tools::jsonString(text.c_str()) : std::string("null"));
    };
    field("target", link->GetPath(text.data(), size, nullptr, SLGP_RAWPATH));
    field("arguments", link->GetArguments(text.data(), size));
    field("working_directory", link->GetWorkingDirectory(text.data(), size));
    int iconIndex = 0;
    field("icon", link->GetIconLocation(text.data(), size, &iconIndex));
    report.add("icon_index", std::to_string(iconIndex));
  }
  if (file != nullptr) file->Release();
  if (link != nullptr) link->Release();
  CoUninitialize();
  tools::writeOut(report.str() + "\n");
  return 0;
}

int openFile(const std::wstring& path) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return 2;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ShellExecuteExW(&info);
  const DWORD error = opened ? 0 : GetLastError();
  tools::JsonObject report;
  report.add("opened", tools::jsonBool(opened != FALSE)).add("error", tools::jsonNumber(error));
  if (opened && info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, 60000);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    report.add("exit_code", tools::jsonNumber(exitCode));
  } else {
    report.add("exit_code", "null");
  }
  CoUninitialize();
  tools::writeOut(report.str() + "\n");
  return 0;
}

int iconLocation(const std::wstring& path) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  SHFILEINFOW info{};
  const DWORD_PTR found = SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_ICONLOCATION);
  tools::JsonObject report;
  report.add("found", tools::jsonBool(found != 0));
  report.add("icon", found != 0 ? tools::jsonString(info.szDisplayName) : std::string("null"));
  report.add("icon_index", std::to_string(info.iIcon));
  CoUninitialize();
  tools::writeOut(report.str() + "\n");
  return 0;
}

std::string folderPath(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return "null";
  return tools::jsonString(path);
}

int folders() {
  tools::writeOut(tools::JsonObject()
                      .add("local_appdata", folderPath(CSIDL_LOCAL_APPDATA))
                      .add("programs", folderPath(CSIDL_PROGRAMS))
                      .add("desktop", folderPath(CSIDL_DESKTOPDIRECTORY))
                      .add("common_programs", folderPath(CSIDL_COMMON_PROGRAMS))
                      .add("common_desktop", folderPath(CSIDL_COMMON_DESKTOPDIRECTORY))
                      .add("program_files", folderPath(CSIDL_PROGRAM_FILES))
                      .str() +
                  "\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"link" && argc == 3) return readLink(hexArgument(argv[2]));
  if (command == L"open" && argc == 3) return openFile(hexArgument(argv[2]));
  if (command == L"icon" && argc == 3) return iconLocation(hexArgument(argv[2]));
  if (command == L"folders" && argc == 2) return folders();
  tools::writeOut("{\"error\": \"usage: shell_tool link HEX-PATH | open HEX-PATH | icon HEX-PATH | folders\"}\n");
  return 2;
}
