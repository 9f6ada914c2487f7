/*
 * Builds failure texts from the values passed in, without asking the system for anything.
 */
#include "failure.hpp"

#include "text.hpp"

namespace launcher {

std::string unknownErrorText(std::uint32_t code) { return "winapi error #" + std::to_string(code); }

// Trimming narrows only the view; a message of nothing but line ends gives an empty text.
std::string trimmedSystemMessage(std::u16string_view message) {
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n')) message.remove_suffix(1);
  return wtf8FromUtf16(message);
}

std::string reasonText(const Failure& failure, std::string_view systemMessage) {
  std::string text(failure.operation);
  text += ' ';
  text += failure.path;
  text += ": ";
  text += systemMessage;
  return text;
}

}  // namespace launcher
