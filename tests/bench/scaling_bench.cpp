// How the cost of the launcher's pure rules grows with their input: each
// rule runs at 1x, 10x and 100x a base size, and reports its input size in
// units (UTF-16 units of a command line or text, entries of an
// environment) as the counter "units", so that time per unit can be
// compared across the three sizes. The largest command lines reach the
// system's limit of 32,767 units; the largest environment has 10,000
// entries.
//
// The inputs mix what real ones hold (paths with spaces, quotes, trailing
// backslashes, empty arguments, text beyond ASCII, unpaired surrogates, names
// that differ only in letter case) with runs that are worst for the rule at
// hand (long runs of backslashes before quotes, one enormous argument).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "environment.hpp"
#include "text.hpp"

namespace {

using launcher::utf16FromWtf8;

// A command line of 327 units at 1x reaches 32,700 units, just inside the
// system's limit, at 100x.
constexpr std::size_t commandLineBase = 327;
// An environment of 100 entries at 1x has 10,000 at 100x.
constexpr std::size_t environmentBase = 100;

std::size_t utf16Length(const std::string& text) { return utf16FromWtf8(text).size(); }

// Arguments such as a user's files and options produce.
const std::vector<std::string>& sampleArguments() {
  static const std::vector<std::string> samples{
      "C:\\Program Files\\Tobrilunex\\app\\builder.jar",
      "--option=value",
      "say \"hello\" twice",
      "C:\\trailing folder\\",
      "",
      "Gr\xC3\xBC\xC3\x9F"
      "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80",
      "a\\\\\\\"b",
      "\xED\xA0\x80lone surrogate",
      "plain",
  };
  return samples;
}

// The sample arguments, repeated until quoting them all would take about
// `units` UTF-16 units.
std::vector<std::string> argumentsOfLength(std::size_t units) {
  std::vector<std::string> arguments;
  std::size_t length = 0;
  for (std::size_t i = 0;; ++i) {
    const std::string& argument = sampleArguments()[i % sampleArguments().size()];
    std::string quoted;
    launcher::appendQuotedArgument(quoted, argument);
    const std::size_t added = utf16Length(quoted) + (arguments.empty() ? 0 : 1);
    if (length + added > units) break;
    arguments.push_back(argument);
    length += added;
  }
  return arguments;
}

// One quoted argument made only of the runs the splitter works hardest on:
// backslashes before quotes, doubled quotes, escaped quotes.
std::string hostileCommandLine(std::size_t units) {
  const std::string piece = "\\\\\\\"\"\"\\\\\" x\\\\";
  std::string line = "\"";
  while (line.size() + piece.size() <= units) line += piece;
  return line;
}

void setUnits(benchmark::State& state, std::size_t units) {
  state.counters["units"] = static_cast<double>(units);
  state.counters["time_per_unit"] = benchmark::Counter(
      static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void splitTypical(benchmark::State& state) {
  const std::string line = launcher::joinCommandLine(argumentsOfLength(commandLineBase * state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::splitCommandLine(line, "C:\\Tobrilunex.exe"));
  setUnits(state, utf16Length(line));
}

void splitHostile(benchmark::State& state) {
  const std::string line = hostileCommandLine(commandLineBase * state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::splitCommandLine(line, "C:\\Tobrilunex.exe"));
  setUnits(state, utf16Length(line));
}

void quoteTypical(benchmark::State& state) {
  const std::vector<std::string> arguments = argumentsOfLength(commandLineBase * state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::joinCommandLine(arguments));
  setUnits(state, utf16Length(launcher::joinCommandLine(arguments)));
}

void quoteOneLongArgument(benchmark::State& state) {
  // One argument full of quotes and backslashes: every quote is escaped and
  // every run of backslashes before it doubled.
  std::string argument;
  while (argument.size() < commandLineBase * state.range(0) / 2) argument += "a \\\\\"b\\";
  const std::vector<std::string> arguments{argument};
  for (auto _ : state) benchmark::DoNotOptimize(launcher::joinCommandLine(arguments));
  setUnits(state, utf16Length(launcher::joinCommandLine(arguments)));
}

// `count` entries of which about a quarter repeat an earlier name, often in
// other letter case, with Latin and Cyrillic names, per-drive entries and
// no SYSTEMROOT.
std::vector<std::string> environmentEntries(std::size_t count) {
  std::vector<std::string> entries;
  entries.reserve(count);
  const std::size_t distinct = count - count / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t name = i % distinct;
    const bool repeat = i >= distinct;
    std::string entry;
    switch (name % 4) {
      case 0:
        entry = (repeat ? "path_" : "PATH_") + std::to_string(name);
        break;
      case 1:
        entry =
            (repeat ? "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C_" : "\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC_") + std::to_string(name);
        break;
      case 2:
        entry = "=C" + std::to_string(name) + ":";
        break;
      default:
        entry = "JAVA_TOOL_OPTION_" + std::to_string(name);
        break;
    }
    entry += "=C:\\Program Files\\Common Files\\bin;C:\\Windows";
    entries.push_back(std::move(entry));
  }
  return entries;
}

void childEnvironment(benchmark::State& state) {
  const std::vector<std::string> entries = environmentEntries(environmentBase * state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::childEnvironment(entries));
  setUnits(state, entries.size());
}

void environmentBlockJoin(benchmark::State& state) {
  const std::vector<std::string> entries = environmentEntries(environmentBase * state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::environmentBlock(entries));
  setUnits(state, entries.size());
}

void environmentBlockSplit(benchmark::State& state) {
  const std::vector<std::string> entries = environmentEntries(environmentBase * state.range(0));
  const std::u16string block = launcher::environmentBlock(entries);
  for (auto _ : state) benchmark::DoNotOptimize(launcher::splitEnvironmentBlock(block));
  setUnits(state, entries.size());
}

// UTF-16 of every width WTF-8 has: ASCII, two- and three-byte characters,
// surrogate pairs and unpaired surrogates.
std::u16string mixedUtf16(std::size_t units) {
  std::u16string piece = u"path\\to\\Gr\u00FC\u00DFe \u4E16\u754C \U0001F600 ";
  piece += static_cast<char16_t>(0xD800);  // a high surrogate alone
  piece += u'x';
  piece += static_cast<char16_t>(0xDC00);  // a low surrogate alone
  std::u16string text;
  while (text.size() + piece.size() <= units) text += piece;
  return text;
}

void wtf8FromUtf16(benchmark::State& state) {
  const std::u16string text = mixedUtf16(commandLineBase * state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(launcher::wtf8FromUtf16(text));
  setUnits(state, text.size());
}

void utf16FromWtf8Bench(benchmark::State& state) {
  const std::u16string text = mixedUtf16(commandLineBase * state.range(0));
  const std::string wtf8 = launcher::wtf8FromUtf16(text);
  for (auto _ : state) benchmark::DoNotOptimize(launcher::utf16FromWtf8(wtf8));
  setUnits(state, text.size());
}

}  // namespace

// The argument is the scale: 1x, 10x, 100x.
#define AT_THREE_SCALES(function, name) BENCHMARK(function)->Name(name)->Arg(1)->Arg(10)->Arg(100)

AT_THREE_SCALES(splitTypical, "split/typical");
AT_THREE_SCALES(splitHostile, "split/backslashes_and_quotes");
AT_THREE_SCALES(quoteTypical, "quote/typical");
AT_THREE_SCALES(quoteOneLongArgument, "quote/one_long_argument");
AT_THREE_SCALES(childEnvironment, "environment/child_environment");
AT_THREE_SCALES(environmentBlockJoin, "environment/block_join");
AT_THREE_SCALES(environmentBlockSplit, "environment/block_split");
AT_THREE_SCALES(wtf8FromUtf16, "wtf8/from_utf16");
AT_THREE_SCALES(utf16FromWtf8Bench, "wtf8/to_utf16");

BENCHMARK_MAIN();
