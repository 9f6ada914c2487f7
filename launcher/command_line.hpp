// The Windows command-line convention: how the launcher splits its own
// command line into arguments, and how it quotes the child's.
//
// Both work on WTF-8 text. The characters that matter (space, tab, quote,
// backslash) are ASCII, and in UTF-8 an ASCII byte is never part of a longer
// sequence, so working on bytes gives the same result as working on UTF-16
// units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Splits a command line into its arguments:
//  1. Spaces and tabs between arguments are skipped; outside a quoted run a
//     space or tab ends the argument.
//  2. A quote switches the quoted run on or off and is dropped. Inside a
//     quoted run, two quotes in a row give one literal quote and end the
//     quoted run.
//  3. n backslashes followed by a quote give n/2 backslashes (rounded
//     down); for even n the quote then acts as in rule 2, for odd n it is a
//     literal quote. Backslashes not followed by a quote are literal.
//  4. A quoted run that is never closed lasts to the end of the line. A
//     bare pair of quotes is an empty argument.
//  5. The first element (the program's own name) follows the same rules.
//  6. An empty command line gives one element, `executablePath`; a line of
//     nothing but spaces and tabs gives no elements at all.
//
// These are the rules of the Microsoft C runtime before 2008. They differ
// from CommandLineToArgvW, which reads the first element up to the next
// quote or blank without looking at backslashes, and from the C runtime
// since 2008, which stays in the quoted run after a doubled quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine, std::string_view executablePath);

// Appends one argument, quoted so that splitCommandLine reads it back:
//  1. An empty argument is written as "".
//  2. An argument with no space, tab or quote is written unchanged, its
//     backslashes left alone.
//  3. An argument with a space or tab is enclosed in quotes.
//  4. Every quote is written as \" and a run of backslashes directly in
//     front of it is doubled.
//  5. In an enclosed argument, a run of backslashes at the very end is
//     doubled before the closing quote.
void appendQuotedArgument(std::string& commandLine, std::string_view argument);

// Quotes every argument and joins them with single spaces.
std::string joinCommandLine(const std::vector<std::string>& arguments);

}  // namespace launcher
