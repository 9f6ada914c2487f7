/*
 * Turns a command line into arguments and arguments back into a command line. Both directions
 * count backslashes as they go, because what a run means is settled only by what follows it.
 * Splitting carries one position from argument to argument; joining appends each quoted argument
 * to one growing string.
 */
#include "command_line.hpp"

#include <cstddef>

namespace launcher {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one argument starting at a non-blank character and returns it;
// `position` ends after the blank that closed it, or at the end of the line.
std::string readArgument(std::string_view line, std::size_t& position) {
  std::string argument;
  bool quoted = false;
  std::size_t backslashes = 0;
  for (; position < line.size(); ++position) {
    const char c = line[position];
    if (c == '\\') {
      // Held back for now: the run is halved before a quote and kept whole before anything else.
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash and switch the quoted run.
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        argument += '"';
      } else if (quoted && position + 1 < line.size() && line[position + 1] == '"') {
        argument += '"';
        // Steps over the second quote of the pair, which would otherwise open a new quoted run.
        ++position;
        quoted = false;
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      continue;
    }
    argument.append(backslashes, '\\');
    backslashes = 0;
    if (isBlank(c) && !quoted) {
      ++position;
      return argument;
    }
    argument += c;
  }
  argument.append(backslashes, '\\');
  return argument;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine, std::string_view executablePath) {
  if (commandLine.empty()) return {std::string(executablePath)};
  std::vector<std::string> arguments;
  std::size_t position = 0;
  while (position < commandLine.size()) {
    if (isBlank(commandLine[position])) {
      ++position;
      continue;
    }
    arguments.push_back(readArgument(commandLine, position));
  }
  return arguments;
}

void appendQuotedArgument(std::string& commandLine, std::string_view argument) {
  if (argument.empty()) {
    commandLine += "\"\"";
    return;
  }
  const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;
  if (!enclose && argument.find('"') == std::string_view::npos) {
    commandLine += argument;
    return;
  }
  if (enclose) commandLine += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes before a quote are doubled, then the quote escaped.
      if (c == '"') commandLine.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    commandLine += c;
  }
  if (enclose) {
    commandLine.append(backslashes, '\\');
    commandLine += '"';
  }
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) commandLine += ' ';
    appendQuotedArgument(commandLine, arguments[i]);
  }
  return commandLine;
}

}  // namespace launcher
