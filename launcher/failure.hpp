// Failures of system calls, and the texts the user sees for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// A failed system call: what the launcher was doing, on which path, and the
// error code the system gave, taken right after the call.
struct Failure {
  std::string_view operation;  // "fork/exec" or "open"
  std::string path;
  std::uint32_t code = 0;
};

// The last resort when the system has no message for a code.
std::string unknownErrorText(std::uint32_t code);

// A system message as shown: trailing carriage returns and line feeds cut.
std::string trimmedSystemMessage(std::u16string_view message);

// "<operation> <path>: <message>"
std::string reasonText(const Failure& failure, std::string_view systemMessage);

}  // namespace launcher
