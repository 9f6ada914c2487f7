// Splitting and quoting by the Windows command-line convention.
//
// The input is read two ways:
//  - as a command line: splitting never fails, and quoting what it gave and
//    splitting again gives the same arguments;
//  - as a list of arguments separated by zero bytes (no argument can hold a
//    zero unit): quoting the list and splitting the line gives it back
//    exactly. Such a list is never empty, so the joined line is never the
//    empty command line, which splits to the executable's path instead.
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::string_view executable = R"(C:\Program Files\T\T.exe)";

std::vector<std::string> splitAtZeros(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t zero = input.find('\0');
    parts.emplace_back(input.substr(0, zero));
    if (zero == std::string_view::npos) return parts;
    input.remove_prefix(zero + 1);
  }
}

bool holdsZero(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  const std::string_view input = fuzz::bytes(data, size);

  const std::vector<std::string> split = splitCommandLine(input, executable);
  if (input.empty()) FUZZ_CHECK(split == std::vector<std::string>{std::string(executable)});
  if (!split.empty() && !holdsZero(split)) FUZZ_CHECK(splitCommandLine(joinCommandLine(split), executable) == split);

  const std::vector<std::string> arguments = splitAtZeros(input);
  const std::string joined = joinCommandLine(arguments);
  FUZZ_CHECK(splitCommandLine(joined, executable) == arguments);
  return 0;
}
