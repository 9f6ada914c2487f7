// UTF-16 for calls into the system and back, shared by the updater's
// system layer (the conversion itself is the launcher's, lossless for
// unpaired surrogates).
#pragma once

#include <string>
#include <string_view>

#include "text.hpp"

namespace updater::sys {

// UTF-16 with its terminating zero, for one call into the system.
class WideText {
 public:
  explicit WideText(std::string_view text) : units_(launcher::utf16FromWtf8(text)) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(units_.c_str()); }
  wchar_t* data() { return reinterpret_cast<wchar_t*>(units_.data()); }

 private:
  std::u16string units_;
};

inline std::string narrow(const wchar_t* units, std::size_t length) {
  return launcher::wtf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(units), length));
}

inline std::string narrow(const wchar_t* units) {
  return narrow(units, std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(units)));
}

}  // namespace updater::sys
