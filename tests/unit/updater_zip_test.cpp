#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "inflate.hpp"
#include "zip_reader.hpp"

namespace updater {
namespace {

const std::string fixtures = UPDATER_FIXTURES;

std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "missing fixture " << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class StringSink final : public ByteSink {
 public:
  bool write(const std::uint8_t* bytes, std::size_t count) override {
    ++writes;
    text.append(reinterpret_cast<const char*>(bytes), count);
    return !full;
  }
  std::string text;
  std::size_t writes = 0;
  bool full = false;
};

TEST(Crc32, CheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // In pieces as in one go.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(crc32(bytes + 4, 5, crc32(bytes, 4)), 0xCBF43926u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
}

// Streams made by zlib with every strategy: stored, fixed and dynamic
// blocks, long matches, output many times the decoder's window.
TEST(Inflate, GivesBackWhatZlibCompressed) {
  for (const char* name : {"empty", "short", "text", "text_best", "text_stored", "text_fixed", "text_huffman",
                           "text_rle", "noise", "zeros"}) {
    const std::string raw = fileBytes(fixtures + "/deflate/" + name + ".raw");
    const std::string compressed = fileBytes(fixtures + "/deflate/" + name + ".deflate");
    StringSink sink;
    const Result<std::uint64_t> size = inflate(compressed, raw.size(), sink);
    ASSERT_TRUE(size) << name << ": " << size.reason();
    EXPECT_EQ(*size, raw.size()) << name;
    EXPECT_TRUE(sink.text == raw) << name << " differs";
  }
}

TEST(Inflate, RefusesDamagedStreams) {
  const std::string text = fileBytes(fixtures + "/deflate/text.deflate");
  const std::string stored = fileBytes(fixtures + "/deflate/text_stored.deflate");
  struct Case {
    const char* what;
    std::string input;
    std::uint64_t limit;
    const char* reason;
  };
  std::string badComplement = stored;
  badComplement[3] ^= 1;
  const Case cases[] = {
      {"empty input", "", 1 << 30, "end early"},
      {"cut in the middle", text.substr(0, text.size() / 2), 1 << 30, "end early"},
      {"one byte short", text.substr(0, text.size() - 1), 1 << 30, "end early"},
      {"a byte after the end", text + '\0', 1 << 30, "go on after their end"},
      {"block type 3", "\x07", 1 << 30, "unknown type"},
      {"stored length and complement differ", badComplement, 1 << 30, "complement"},
      {"more output than the limit", text, 1000, "larger than announced"},
      // A fixed block whose first code is a distance back from nothing.
      {"distance before the start", std::string("\x03\x02", 2), 1 << 30, "before the start"},
      // A dynamic block whose code-length code gives every symbol length 1.
      {"over-subscribed code", std::string("\x05\xe0\x93\x24\x49\x92\x24\x49\x92\x00", 10), 1 << 30,
       "code-length code"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    const Result<std::uint64_t> size = inflate(c.input, c.limit, sink);
    ASSERT_FALSE(size) << c.what;
    EXPECT_NE(size.reason().find(c.reason), std::string::npos) << c.what << ": " << size.reason();
  }
}

TEST(Inflate, StopsWhenTheSinkFails) {
  const std::string compressed = fileBytes(fixtures + "/deflate/zeros.deflate");
  StringSink sink;
  sink.full = true;
  const Result<std::uint64_t> size = inflate(compressed, 1 << 30, sink);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.reason(), "the unpacked data could not be written");
  EXPECT_EQ(sink.writes, 1u);
}

// Reads every entry of an archive and gives {path: contents}, folders as
// "path\" with no contents.
std::map<std::string, std::string> unpacked(const std::string& archive) {
  std::map<std::string, std::string> files;
  const Result<std::vector<ZipEntry>> entries = readZipDirectory(archive, ZipLimits{});
  EXPECT_TRUE(entries) << entries.reason();
  if (!entries) return files;
  for (const ZipEntry& entry : *entries) {
    StringSink sink;
    const Result<void> extracted = extractZipEntry(archive, entry, sink);
    EXPECT_TRUE(extracted) << entry.path << ": " << extracted.reason();
    files[entry.folder ? entry.path + "\\" : entry.path] = sink.text;
  }
  return files;
}

std::map<std::string, std::string> expectedTree() {
  std::map<std::string, std::string> files;
  const std::string tree = fixtures + "/tree/";
  for (const char* folder : {"app\\", "documents\\", "runtime\\", "runtime\\bin\\", "runtime\\conf\\",
                             "runtime\\conf\\empty folder\\", "runtime\\lib\\"}) {
    files[folder] = "";
  }
  for (const std::string name : {"Tobrilunex.exe", "app/builder.jar", "runtime/bin/javaw.exe", "runtime/lib/modules",
                                 "runtime/empty.txt", "documents/r\u00e9sum\u00e9 \u0444\u0430\u0439\u043b.txt"}) {
    std::string path = name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    files[path] = fileBytes(tree + name);
  }
  return files;
}

TEST(ZipReader, UnpacksWhatThePackerWrote) {
  const std::map<std::string, std::string> files = unpacked(fileBytes(fixtures + "/packed.zip"));
  const std::map<std::string, std::string> expected = expectedTree();
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& [path, contents] : expected) {
    const auto found = files.find(path);
    ASSERT_NE(found, files.end()) << "no entry " << path;
    EXPECT_TRUE(found->second == contents) << path << " differs";
  }
}

TEST(ZipReader, UnpacksStoredEntries) {
  const std::string archive = fileBytes(fixtures + "/stored.zip");
  const Result<std::vector<ZipEntry>> entries = readZipDirectory(archive, ZipLimits{});
  ASSERT_TRUE(entries) << entries.reason();
  for (const ZipEntry& entry : *entries) EXPECT_FALSE(entry.deflated) << entry.path;
  std::map<std::string, std::string> expected = expectedTree();
  // zipfile.writestr makes no entries for the folders above a file.
  for (auto it = expected.begin(); it != expected.end();) {
    it = it->first.back() == '\\' && it->first != "runtime\\conf\\empty folder\\" ? expected.erase(it) : ++it;
  }
  EXPECT_EQ(unpacked(archive), expected);
}

TEST(ZipReader, RefusesHostileArchives) {
  const std::pair<const char*, const char*> cases[] = {
      {"parent", "component"},
      {"inner_parent", "component"},
      {"absolute", "absolute path"},
      {"drive", "names a drive or a stream"},
      {"stream", "names a drive or a stream"},
      {"backslash", "holds a backslash"},
      {"device", "names a device"},
      {"device_com", "names a device"},
      {"trailing_dot", "ending in"},
      {"trailing_blank", "ending in"},
      {"empty_component", "component"},
      {"dot_component", "component"},
      {"wildcard", "does not allow"},
      {"duplicate", "names app\\a.txt twice"},
      {"duplicate_case", "twice"},
      {"duplicate_letters", "twice"},
      {"file_and_folder", "has a file"},
      {"truncated_end", "not a ZIP archive"},
      {"truncated_middle", "not a ZIP archive"},
      {"prefixed", "central directory is not where"},
  };
  for (const auto& [name, reason] : cases) {
    const Result<std::vector<ZipEntry>> entries =
        readZipDirectory(fileBytes(fixtures + "/hostile/" + name + ".zip"), ZipLimits{});
    ASSERT_FALSE(entries) << name;
    EXPECT_NE(entries.reason().find(reason), std::string::npos) << name << ": " << entries.reason();
  }
}

TEST(ZipReader, ChecksEachEntrysCrc) {
  const std::string archive = fileBytes(fixtures + "/hostile/crc.zip");
  const Result<std::vector<ZipEntry>> entries = readZipDirectory(archive, ZipLimits{});
  ASSERT_TRUE(entries) << entries.reason();
  StringSink sink;
  EXPECT_EQ(extractZipEntry(archive, entries->front(), sink).reason(), "the entry app\\a.txt fails its CRC-32 check");
}

TEST(ZipReader, KeepsToItsLimits) {
  const std::string archive = fileBytes(fixtures + "/packed.zip");
  EXPECT_EQ(readZipDirectory(archive, ZipLimits{12, 1 << 30}).reason(), "the package has too many entries");
  EXPECT_TRUE(readZipDirectory(archive, ZipLimits{13, 2396903}));
  EXPECT_EQ(readZipDirectory(archive, ZipLimits{13, 2396902}).reason(), "the package unpacks to more than its limit");
}

// One byte of the archive changed anywhere: refused, or read with every
// entry still bounded by what it announces; never a crash.
TEST(ZipReader, SurvivesEveryChangedByte) {
  const std::string archive = fileBytes(fixtures + "/small.zip");
  ASSERT_EQ(unpacked(archive).size(), 3u);
  for (std::size_t at = 0; at < archive.size(); ++at) {
    for (const char change : {'\x01', '\x80', '\xff'}) {
      std::string changed = archive;
      changed[at] = static_cast<char>(changed[at] ^ change);
      const Result<std::vector<ZipEntry>> entries = readZipDirectory(changed, ZipLimits{});
      if (!entries) continue;
      for (const ZipEntry& entry : *entries) {
        StringSink sink;
        const Result<void> extracted = extractZipEntry(changed, entry, sink);
        EXPECT_LE(sink.text.size(), entry.size) << at;
        if (extracted) {
          EXPECT_EQ(sink.text.size(), entry.size) << at;
        }
      }
    }
  }
}

TEST(CheckedEntryPath, WindowsFormOfGoodNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"runtime/bin/javaw.exe", "runtime\\bin\\javaw.exe"},
      {"app/", "app"},
      {"a.b.c", "a.b.c"},
      {".hidden", ".hidden"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9"},
  };
  for (const auto& [name, path] : cases) {
    const Result<std::string> checked = checkedEntryPath(name);
    ASSERT_TRUE(checked) << name << ": " << checked.reason();
    EXPECT_EQ(*checked, path);
  }
  for (const char* name : {"", "/", "a//", "nul", "Aux.tar.gz", "lpt9.x", "COM\xc2\xb9", "conin$", "a/CONOUT$/b",
                           "a\x01", "a|b", "a<b", "\xff", "\xed\xa0\x80", "NUL .txt"}) {
    EXPECT_FALSE(checkedEntryPath(name)) << name;
  }
}

TEST(FoldedPath, OneSpellingForWhatWindowsTakesAsOne) {
  EXPECT_EQ(foldedPath("App\\Builder.JAR"), foldedPath("app\\builder.jar"));
  EXPECT_EQ(foldedPath("\xc3\x89t\xc3\xa9"), foldedPath("\xc3\xa9T\xc3\x89"));                                // Été
  EXPECT_EQ(foldedPath("\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb"), foldedPath("\xd1\x84\xd0\x90\xd0\x99\xd0\x9b"));  // Файл
  EXPECT_NE(foldedPath("a"), foldedPath("b"));
}

}  // namespace
}  // namespace updater
