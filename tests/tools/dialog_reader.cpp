// Waits for a message box, reports what it shows and presses its OK button.
//
//   dialog_reader [--under HEX-FOLDER] [--timeout-ms N] [--no-press]
//
// With --under, only a box of a process whose executable lies below that
// folder counts, so that tests running side by side on one desktop never
// read or close each other's boxes. Prints one JSON object: title, message
// text (the control with id 0xFFFF), which system icon is shown, the
// buttons, whether the box is topmost or owned, and whether it closed when
// OK was pressed. Exits 0 when a box was found, 1 when none came in time.
//
// Icon handles are private to each process under Wine, so the icon is
// recognised by its pixels: the shown icon is copied from the screen and
// compared with each system icon drawn here on the same background.

#include <string>
#include <vector>

#include "tool_support.hpp"

namespace {

constexpr int messageTextId = 0xFFFF;

struct Options {
  std::wstring under;
  DWORD timeoutMs = 20000;
  bool press = true;
};

std::wstring className(HWND window) {
  wchar_t name[64];
  const int length = GetClassNameW(window, name, 64);
  return std::wstring(name, length > 0 ? length : 0);
}

// Text of a window of another process, through the message that asks its
// own thread (bounded, should that thread hang).
std::wstring windowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           5000, &copied)) {
    return L"";
  }
  text.resize(copied);
  return text;
}

std::wstring processImage(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return L"";
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) size = 0;
  CloseHandle(process);
  path.resize(size);
  return path;
}

bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

struct Search {
  const Options* options;
  HWND found = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  if (!IsWindowVisible(window) || className(window) != L"#32770") return TRUE;
  if (!search.options->under.empty() && !startsWithIgnoringCase(processImage(window), search.options->under)) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

HWND waitForBox(const Options& options) {
  const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
  for (;;) {
    Search search{&options};
    EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(20);
  }
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM context) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// 32-bit pixels, top row first, of a width x height area.
class Pixels {
 public:
  Pixels(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  ~Pixels() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // The colour only, whatever the alpha byte holds.
  DWORD at(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFF; }
  void fill(DWORD colour) {
    GdiFlush();
    for (int i = 0; i < width_ * height_; ++i) bits_[i] = colour;
  }
  int differences(const Pixels& other) const {
    GdiFlush();
    int count = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) count += at(x, y) != other.at(x, y);
    }
    return count;
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  DWORD* bits_ = nullptr;
};

struct IconMatch {
  std::wstring name = L"none";
  int differences = -1;
};

// Which system icon the box's icon control shows, judged by its pixels.
IconMatch recogniseIcon(HWND iconControl) {
  RECT area;
  GetWindowRect(iconControl, &area);
  const int width = area.right - area.left, height = area.bottom - area.top;
  IconMatch best;
  if (width <= 0 || height <= 0) return best;

  Pixels shown(width, height);
  const HDC screen = GetDC(nullptr);
  BitBlt(shown.dc(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  GdiFlush();

  const struct {
    const wchar_t* name;
    LPCWSTR id;
  } candidates[] = {{L"error", IDI_HAND},
                    {L"warning", IDI_EXCLAMATION},
                    {L"information", IDI_ASTERISK},
                    {L"question", IDI_QUESTION},
                    {L"application", IDI_APPLICATION}};
  best.name = L"unknown";
  for (const auto& candidate : candidates) {
    Pixels drawn(width, height);
    // Icons leave their corners clear: the top-left pixel is the background.
    drawn.fill(shown.at(0, 0));
    DrawIconEx(drawn.dc(), 0, 0, LoadIconW(nullptr, candidate.id), 0, 0, 0, nullptr, DI_NORMAL);
    const int differences = shown.differences(drawn);
    if (best.differences < 0 || differences < best.differences) {
      best.differences = differences;
      if (differences == 0) best.name = candidate.name;
    }
  }
  return best;
}

HWND findIconControl(HWND box) {
  for (const HWND child : children(box)) {
    if (className(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child)) {
      return child;
    }
  }
  return nullptr;
}

bool waitUntilClosed(HWND box, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (IsWindow(box) && IsWindowVisible(box)) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

int read(const Options& options) {
  const HWND box = waitForBox(options);
  if (box == nullptr) {
    tools::writeOut("{\"found\": false}\n");
    return 1;
  }

  std::vector<std::string> buttons;
  HWND okButton = nullptr;
  for (const HWND child : children(box)) {
    if (className(child) != L"Button" || !IsWindowVisible(child)) continue;
    const int id = GetDlgCtrlID(child);
    if (id == IDOK) okButton = child;
    buttons.push_back(
        tools::JsonObject().add("id", tools::jsonNumber(id)).add("text", tools::jsonString(windowText(child))).str());
  }

  // Boxes of tests running side by side share the screen: raise this one
  // so that no other covers its icon, and give the icon a moment to be
  // painted. Compare until it matches, within a bound.
  const HWND iconControl = findIconControl(box);
  IconMatch icon;
  if (iconControl != nullptr) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    do {
      SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      icon = recogniseIcon(iconControl);
      if (icon.differences == 0) break;
      Sleep(20);
    } while (GetTickCount64() < deadline);
  }

  const HWND text = GetDlgItem(box, messageTextId);
  tools::JsonObject report;
  report.add("found", "true")
      .add("title", tools::jsonString(windowText(box)))
      .add("has_text_control", tools::jsonBool(text != nullptr))
      .add("text", tools::jsonString(text != nullptr ? windowText(text) : L""))
      .add("icon", tools::jsonString(icon.name))
      .add("icon_differences", std::to_string(icon.differences))
      .add("buttons", tools::jsonArray(buttons))
      .add("topmost", tools::jsonBool((GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0))
      .add("owned", tools::jsonBool(GetWindow(box, GW_OWNER) != nullptr))
      .add("process_image", tools::jsonString(processImage(box)));

  bool closed = false;
  if (options.press && okButton != nullptr) {
    SetForegroundWindow(box);
    PostMessageW(okButton, BM_CLICK, 0, 0);
    closed = waitUntilClosed(box, 5000);
  }
  report.add("pressed", tools::jsonBool(options.press && okButton != nullptr)).add("closed", tools::jsonBool(closed));
  tools::writeOut(report.str() + "\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--under" && i + 1 < argc) {
      if (!tools::unitsFromHex(argv[++i], options.under)) return 2;
    } else if (argument == L"--timeout-ms" && i + 1 < argc) {
      options.timeoutMs = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
    } else if (argument == L"--no-press") {
      options.press = false;
    } else {
      tools::writeOut("{\"error\": \"usage: dialog_reader [--under HEX] [--timeout-ms N] [--no-press]\"}\n");
      return 2;
    }
  }
  return read(options);
}
