#include "environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

using Entries = std::vector<std::string>;

TEST(EnvironmentName, LeadingEqualsBelongsToTheName) {
  EXPECT_EQ(environmentName("PATH=C:\\x"), "PATH");
  EXPECT_EQ(environmentName("=C:=C:\\work"), "=C:");
  EXPECT_EQ(environmentName("EMPTY="), "EMPTY");
  EXPECT_EQ(environmentName("A=b=c"), "A");
  EXPECT_EQ(environmentName("NOVALUE"), "NOVALUE");
}

TEST(ChildEnvironment, LastOccurrenceWinsInOrderOfLastOccurrences) {
  const std::vector<std::pair<Entries, Entries>> cases = {
      {{"A=1", "B=2", "a=3"}, {"B=2", "a=3"}},
      {{"Path=x", "PATH=y", "path=z", "Q=1"}, {"path=z", "Q=1"}},
      {{"X=1", "Y=2", "X=3", "Y=4", "Z=5"}, {"X=3", "Y=4", "Z=5"}},
      {{"=C:=C:\\a", "=c:=D:\\b"}, {"=c:=D:\\b"}},
      {{"=C:=x", "C:=y"}, {"=C:=x", "C:=y"}},  // "=C:" and "C:" are different names
      {{"A=", "A=value"}, {"A=value"}},
      {{"\xC3\x84PFEL=1", "\xC3\xA4pfel=2"}, {"\xC3\xA4pfel=2"}},  // Ä, ä
      {{"\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC=1", "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C=2"},
       {"\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C=2"}},                      // ПУТЬ, путь
      {{"\xCE\xA3=1", "\xCF\x82=2", "\xCF\x83=3"}, {"\xCF\x83=3"}},  // Σ, ς, σ
      {{"\xED\xA0\x80=1", "\xED\xA0\x80=2"}, {"\xED\xA0\x80=2"}},    // a lone surrogate name
      {{"ss=1", "\xC3\x9F=2"}, {"ss=1", "\xC3\x9F=2"}},              // ß is not SS
  };
  for (const auto& [entries, kept] : cases) {
    Entries expected = kept;
    expected.push_back("SYSTEMROOT=");
    EXPECT_EQ(childEnvironment(entries), expected);
  }
}

TEST(ChildEnvironment, SystemRootIsAppendedOnlyWhenAbsent) {
  EXPECT_EQ(childEnvironment({}), Entries{"SYSTEMROOT="});
  EXPECT_EQ(childEnvironment({"A=1"}), (Entries{"A=1", "SYSTEMROOT="}));
  EXPECT_EQ(childEnvironment({"SystemRoot=C:\\Windows", "A=1"}), (Entries{"SystemRoot=C:\\Windows", "A=1"}));
  EXPECT_EQ(childEnvironment({"systemroot=", "SYSTEMROOT=C:\\W"}), (Entries{"SYSTEMROOT=C:\\W"}));
  EXPECT_EQ(childEnvironment({"SYSTEMROOTX=1"}), (Entries{"SYSTEMROOTX=1", "SYSTEMROOT="}));
  EXPECT_EQ(childEnvironment({"=SYSTEMROOT=1"}), (Entries{"=SYSTEMROOT=1", "SYSTEMROOT="}));
}

TEST(EnvironmentBlock, SplitAndJoinRoundTrip) {
  const std::u16string block =
      std::u16string(u"A=1\0=C:=C:\\\0B=\u00e9\0", 16) + std::u16string{u'L', u'=', 0xDC01} + std::u16string(2, u'\0');
  const Entries entries = splitEnvironmentBlock(block);
  EXPECT_EQ(entries, (Entries{"A=1", "=C:=C:\\", "B=\xC3\xA9", "L=\xED\xB0\x81"}));
  EXPECT_EQ(environmentBlock(entries), block);
}

TEST(EnvironmentBlock, EmptyListStillEndsInTwoZeros) {
  EXPECT_EQ(environmentBlock({}), std::u16string(2, u'\0'));
  EXPECT_EQ(splitEnvironmentBlock(std::u16string(2, u'\0')), Entries{});
}

TEST(ChildEnvironment, ManyDuplicatesKeepOneEntryPerName) {
  Entries entries;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1000; ++i)
      entries.push_back((round == 1 ? "v" : "V") + std::to_string(i) + "=" + std::to_string(round));
  }
  const Entries child = childEnvironment(entries);
  ASSERT_EQ(child.size(), 1001u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(child[i], "V" + std::to_string(i) + "=2");
}

}  // namespace
}  // namespace launcher
