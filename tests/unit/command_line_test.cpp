#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Arguments expected;
};

void checkSplits(const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) {
    EXPECT_EQ(splitCommandLine(c.line, "C:\\self.exe"), c.expected) << "command line: " << c.line;
  }
}

// The program name comes first in every row: it is split like the rest.
TEST(SplitCommandLine, MicrosoftRuntimeDocumentationExamples) {
  checkSplits({
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      // Since 2008 the C runtime stays in the quoted run after "" and reads
      // one argument `ab" c d`; these rules end the run there.
      {R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}},
  });
}

TEST(SplitCommandLine, DeleyArticleExamples) {
  checkSplits({
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p "a b c"")", {"p", R"(a b c")"}},
      {R"(p """CallMeIshmael"""  b  c)", {"p", R"("CallMeIshmael")", "b", "c"}},
      {R"(p "C:\TEST A\\")", {"p", R"(C:\TEST A\)"}},
      {R"(p "\"C:\TEST A\\\"")", {"p", R"("C:\TEST A\")"}},
      {R"(p "a b c"d" e)", {"p", R"(a b cd e)"}},
  });
}

TEST(SplitCommandLine, BlanksQuotesAndBackslashes) {
  checkSplits({
      {"p", {"p"}},
      {"  p  \t a\tb  ", {"p", "a", "b"}},
      {R"(p "")", {"p", ""}},
      {R"(p a "" b)", {"p", "a", "", "b"}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p a\\)", {"p", R"(a\\)"}},
      {R"(p \\server\share)", {"p", R"(\\server\share)"}},
      {R"(p "unclosed run)", {"p", "unclosed run"}},
      {R"(p "unclosed \)", {"p", R"(unclosed \)"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p \")", {"p", "\""}},
      {R"(p \\\\")", {"p", R"(\\)"}},
      {"p a\nb", {"p", "a\nb"}},  // only spaces and tabs separate
      {"p \xC3\xA9t\xC3\xA9 \xED\xA0\x80", {"p", "\xC3\xA9t\xC3\xA9", "\xED\xA0\x80"}},
  });
}

TEST(SplitCommandLine, FirstElementFollowsTheSameRules) {
  // CommandLineToArgvW reads the program name up to the next quote without
  // looking at backslashes; here a quote after an odd run of backslashes is
  // literal in the name too.
  checkSplits({
      {R"("C:\Program Files\T\T.exe" x)", {R"(C:\Program Files\T\T.exe)", "x"}},
      {R"(C:\a\"b x)", {R"(C:\a"b)", "x"}},
      {R"("C:\dir\\" x)", {R"(C:\dir\)", "x"}},
      {R"(a""b x)", {"ab", "x"}},
  });
}

TEST(SplitCommandLine, EmptyLineIsTheExecutableAndBlankLineIsNothing) {
  EXPECT_EQ(splitCommandLine("", "C:\\Program Files\\T\\T.exe"), Arguments{"C:\\Program Files\\T\\T.exe"});
  EXPECT_EQ(splitCommandLine(" ", "C:\\self.exe"), Arguments{});
  EXPECT_EQ(splitCommandLine(" \t \t", "C:\\self.exe"), Arguments{});
}

TEST(QuoteArgument, Rules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"abc", "abc"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\)", R"(a\)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a\b c)", R"("a\b c")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(\")", R"(\\\")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(say "hi" \\)", R"("say \"hi\" \\\\")"},
      {"a\nb", "a\nb"},
      {"-Dfile.encoding=UTF-8", "-Dfile.encoding=UTF-8"},
  };
  for (const auto& [argument, quoted] : cases) {
    std::string line;
    appendQuotedArgument(line, argument);
    EXPECT_EQ(line, quoted) << "argument: " << argument;
  }
}

TEST(JoinCommandLine, QuotesEachElementAndSeparatesWithOneSpace) {
  EXPECT_EQ(joinCommandLine({R"(C:\My App\runtime\bin\javaw.exe)", "-jar", "", "x y"}),
            R"("C:\My App\runtime\bin\javaw.exe" -jar "" "x y")");
  EXPECT_EQ(joinCommandLine({"only"}), "only");
}

// Every string over the characters that matter, up to four long, comes back
// unchanged from splitting the quoted line, alone and between neighbours.
TEST(QuoteThenSplit, RoundTripsEveryShortString) {
  const std::string alphabet = std::string("a \t\"\\") + "\xC3\xA9";
  std::vector<std::string> strings{""};
  for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = strings.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t k = 0; k < 6; ++k) {
        strings.push_back(strings[i] + (k == 5 ? alphabet.substr(5, 2) : alphabet.substr(k, 1)));
      }
    }
    begin = end;
  }
  for (const std::string& s : strings) {
    for (const Arguments& list : {Arguments{s}, Arguments{"p", s}, Arguments{"p", s, s, "z"}}) {
      ASSERT_EQ(splitCommandLine(joinCommandLine(list), "C:\\self.exe"), list) << "line: " << joinCommandLine(list);
    }
  }
}

}  // namespace
}  // namespace launcher
