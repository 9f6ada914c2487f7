#include "system.hpp"
#include "text.hpp"
#include "win32.hpp"

namespace launcher {
namespace {

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// The error icon with the plain OK button, nothing else: not topmost, not
// forced to the foreground, not system-modal.
constexpr UINT errorBoxStyle = MB_ICONERROR | MB_OK;

// UTF-16 with its terminating zero, or nothing when the text holds a zero
// character and so cannot be handed over whole.
std::optional<std::u16string> wideWithoutZero(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return utf16FromWtf8(text);
}

// The system's wchar_t is the same 16-bit unit as char16_t.
const wchar_t* asWide(const std::optional<std::u16string>& text) {
  return text ? reinterpret_cast<const wchar_t*>(text->c_str()) : nullptr;
}

}  // namespace

bool messageBox(std::string_view title, std::string_view text) {
  // Bound by name when first needed, so that a launch that succeeds never
  // loads the window system at all. user32 is a known system library: the
  // bare name cannot be taken from the program's folder.
  const HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return false;
  const auto showMessageBox =
      reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
  if (showMessageBox == nullptr) return false;

  const std::optional<std::u16string> caption = wideWithoutZero(title);
  const std::optional<std::u16string> message = wideWithoutZero(text);
  showMessageBox(nullptr, asWide(message), asWide(caption), errorBoxStyle);
  return true;
}

}  // namespace launcher
