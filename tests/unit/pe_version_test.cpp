// VS_VERSIONINFO: what the resource compiler writes reads back the same,
// and branding changes exactly the product's strings and product version.
#include <gtest/gtest.h>

#include "pe_test_image.hpp"
#include "version_info.hpp"

namespace pe_brand {
namespace {

using pe_test::Bytes;
using pe_test::u16;

// Reads two digits a byte; an odd last digit would be dropped, and a pair that does not start with
// a number makes std::stoi throw. It runs during static initialization, for the constant below.
Bytes fromHex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The version information windres (binutils 2.40) wrote for a VERSIONINFO
// of language 0 with nine strings (one "Copyright © 2023"), table
// "000004b0" and Translation 0x0000, 0x04b0.
const Bytes windresVersionInfo = fromHex(
    "040334000000560053005f00560045005200530049004f004e005f0049004e0046004f0000000000bd04effe00000100"
    "000011000100090000001100000009003f00000000000000040004000100000000000000000000000000000062020000"
    "010053007400720069006e006700460069006c00650049006e0066006f0000003e020000010030003000300030003000"
    "34006200300000003a000d00010043006f006d00700061006e0079004e0061006d006500000000005500700073007400"
    "7200650061006d0020004f007200670000000000580018000100460069006c0065004400650073006300720069007000"
    "740069006f006e00000000004f00700065006e004a0044004b00200050006c006100740066006f0072006d0020006200"
    "69006e006100720079000000320009000100460069006c006500560065007200730069006f006e000000000031003700"
    "2e0030002e0039002e00310000000000320009000100460075006c006c002000560065007200730069006f006e000000"
    "310037002e0030002e0039002b003900000000002c000600010049006e007400650072006e0061006c004e0061006d00"
    "650000006a00610076006100770000004600110001004c006500670061006c0043006f00700079007200690067006800"
    "7400000043006f0070007900720069006700680074002000a90020003200300032003300000000003c000a0001004f00"
    "72006900670069006e0061006c00460069006c0065006e0061006d00650000006a0061007600610077002e0065007800"
    "65000000480014000100500072006f0064007500630074004e0061006d006500000000004f00700065006e004a004400"
    "4b00200050006c006100740066006f0072006d002000310037000000320007000100500072006f006400750063007400"
    "560065007200730069006f006e000000310037002e0030002e0039000000000044000000010056006100720046006900"
    "6c00650049006e0066006f00000000002400040000005400720061006e0073006c006100740069006f006e0000000000"
    "0000b004");

// Keeps the table's order, the keys' spelling and any duplicates, so comparing the result also
// checks where branding put a string.
std::vector<std::pair<std::u16string, std::u16string>> stringsOf(const VersionBlock& table) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (const VersionBlock& block : table.children) out.emplace_back(block.key, textValue(block));
  return out;
}

// The texts hold quotes, markup characters, Latin-1 letters and U+1F600, which takes two UTF-16
// units, so lengths counted in characters would come out wrong. The version appears twice: as text
// for the strings and as four numbers for the fixed part.
const VersionStrings branding{u"Acme \"Q\" & S\u00f6hne",        u"Acme Studio", u"Acme Studio \u00a9", u"4.2.7",
                              u"\u00a9 2026 Acme; <\U0001F600>", {4, 2, 7, 0}};

TEST(VersionInfo, ResourceCompilerOutputReadsAndWritesBackByteForByte) {
  const VersionBlock root = parseVersionInfo(windresVersionInfo);
  // Comparing bytes rather than trees also covers what a tree comparison could overlook: padding,
  // block lengths and the unit in which value lengths are counted.
  EXPECT_EQ(serializeVersionInfo(root), windresVersionInfo);
  const VersionBlock* table = findChild(*findChild(root, u"StringFileInfo"), u"000004b0");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(textValue(*findChild(*table, u"LegalCopyright")), u"Copyright \u00a9 2023");
  EXPECT_EQ(stringsOf(*table).size(), 9u);
}

TEST(VersionInfo, BrandingSetsTheProductsStringsAndKeepsTheRest) {
  VersionBlock root = parseVersionInfo(windresVersionInfo);
  brandVersionInfo(root, branding);
  // Branding changes the tree in memory. Writing and parsing it again shows that the block lengths
  // and padding still agree once the new texts have moved everything after them.
  const VersionBlock reread = parseVersionInfo(serializeVersionInfo(root));
  const VersionBlock& table = *findChild(*findChild(reread, u"StringFileInfo"), u"000004b0");
  // Replaced where they were, the others kept in their order; the missing
  // one (none here) would be appended.
  EXPECT_EQ(stringsOf(table), (std::vector<std::pair<std::u16string, std::u16string>>{
                                  {u"CompanyName", branding.companyName},
                                  {u"FileDescription", branding.fileDescription},
                                  {u"FileVersion", u"17.0.9.1"},
                                  {u"Full Version", u"17.0.9+9"},
                                  {u"InternalName", u"javaw"},
                                  {u"LegalCopyright", branding.legalCopyright},
                                  {u"OriginalFilename", u"javaw.exe"},
                                  {u"ProductName", branding.productName},
                                  {u"ProductVersion", u"4.2.7"},
                              }));
  // Parsed afresh, because `root` was branded in place and no longer holds the old values.
  const VersionBlock original = parseVersionInfo(windresVersionInfo);
  // Fixed part: only the product version (bytes 16..23) differs.
  Bytes expectedFixed = original.value;
  // Each 32-bit field packs two numbers, the higher one in the upper half: 4.2 becomes 0x00040002
  // and 7.0 becomes 0x00070000.
  pe_test::put32(expectedFixed, 16, 0x00040002);
  pe_test::put32(expectedFixed, 20, 0x00070000);
  EXPECT_EQ(reread.value, expectedFixed);
  // Compared as serialized blocks, since the longer strings before it may move VarFileInfo within
  // the resource without changing its content.
  EXPECT_EQ(serializeVersionInfo(*findChild(reread, u"VarFileInfo")),
            serializeVersionInfo(*findChild(original, u"VarFileInfo")));
}

TEST(VersionInfo, EveryStringTableGetsTheStringsMissingOnesAppended) {
  // The first table has one of the five branded strings, between two that must stay; the second
  // has just one, spelled in lower case.
  const Bytes data =
      pe_test::versionInfo(0x10002, 0x30004, 0x10002, 0x30000,
                           {{"040904b0", {{"FileVersion", "1.2.3.4"}, {"ProductName", "Old"}, {"Comments", "kept"}}},
                            {"040704b0", {{"companyname", "Alt"}}}});
  VersionBlock root = parseVersionInfo(data);
  // This input comes from the tests' own writer, so the serializer is held to a second layout
  // besides that of windres.
  EXPECT_EQ(serializeVersionInfo(root), data);
  brandVersionInfo(root, branding);
  const VersionBlock reread = parseVersionInfo(serializeVersionInfo(root));
  const VersionBlock& files = *findChild(reread, u"StringFileInfo");
  ASSERT_EQ(files.children.size(), 2u);
  // ProductName is replaced in second place. The other four branded strings come after Comments,
  // in the order branding adds them.
  EXPECT_EQ(stringsOf(files.children[0]), (std::vector<std::pair<std::u16string, std::u16string>>{
                                              {u"FileVersion", u"1.2.3.4"},
                                              {u"ProductName", branding.productName},
                                              {u"Comments", u"kept"},
                                              {u"CompanyName", branding.companyName},
                                              {u"FileDescription", branding.fileDescription},
                                              {u"ProductVersion", branding.productVersion},
                                              {u"LegalCopyright", branding.legalCopyright},
                                          }));
  // A key in another letter case is the same key, and keeps its spelling.
  EXPECT_EQ(stringsOf(files.children[1]).front(), std::make_pair(std::u16string(u"companyname"), branding.companyName));
  // One string replaced and four appended. A sixth would mean that CompanyName had been added
  // beside companyname.
  EXPECT_EQ(stringsOf(files.children[1]).size(), 5u);
  EXPECT_EQ(pe_test::get32(reread.value, 8), 0x10002u);  // file version kept
  EXPECT_EQ(pe_test::get32(reread.value, 12), 0x30004u);
}

TEST(VersionInfo, WithoutStringTablesOneIsAddedForTheFirstTranslation) {
  // The table's key also supplies the Translation pair, 0x0411 and 0x04b0, which is what remains
  // to name the new table after the erase below.
  Bytes data = pe_test::versionInfo(0x10000, 0, 0x10000, 0, {{"041104b0", {}}});
  VersionBlock root = parseVersionInfo(data);
  findChild(root, u"StringFileInfo");
  // StringFileInfo is written before VarFileInfo, so it is the first child.
  root.children.erase(root.children.begin());  // only VarFileInfo is left
  brandVersionInfo(root, branding);
  const VersionBlock reread = parseVersionInfo(serializeVersionInfo(root));
  const VersionBlock* files = findChild(reread, u"StringFileInfo");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->children.size(), 1u);
  // The key is the language and the code page of the Translation pair as four hex digits each.
  EXPECT_EQ(files->children[0].key, u"041104b0");
  EXPECT_EQ(stringsOf(files->children[0]).size(), 5u);
}

TEST(VersionInfo, RefusesWhatDoesNotParse) {
  // The cases below patch fixed offsets in this block. The root's header and key take 38 bytes,
  // padded to 40, where the signature stands; the 52-byte fixed part ends at 92 (0x5c), where
  // StringFileInfo starts. Its own header and key take 36 bytes, so its value would start at 128
  // (0x80). Changing the root key or the fixed part's size moves all of these.
  const Bytes good = pe_test::versionInfo(1, 2, 3, 4, {{"000004b0", {{"A", "b"}}}});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    // A part of the expected message, enough to show that the input was refused for the intended
    // reason and not for another one.
    const char* reason;
  };
  // Value lengths of text blocks count UTF-16 units, which is why a length of 0x4000 is reported
  // as 0x8000 bytes.
  const Case cases[] = {
      {"root longer than the data", [](Bytes& b) { pe_test::put16(b, 0, static_cast<std::uint32_t>(b.size() + 4)); },
       "version block at resource offset 0x0 of RT_VERSION 1/0409: 0x@ROOT@ bytes run past the end of the entry"},
      {"other root key", [](Bytes& b) { b[6] = 'X'; }, "root block is \"XS_VERSION_INFO\""},
      {"no fixed-part signature", [](Bytes& b) { b[40] = 0; }, "lacks its signature 0xfeef04bd"},
      {"data after the root",
       [](Bytes& b) {
         // The last of the four bytes is not zero, so they cannot pass for padding.
         b.push_back(0);
         b.push_back(0);
         b.push_back(0);
         b.push_back(1);
       },
       "after its root block"},
      {"child longer than its parent", [](Bytes& b) { pe_test::put16(b, 92, 0x7000); },
       "version block at resource offset 0x5c of RT_VERSION 1/0409: 0x7000 bytes run past the end of the block "
       "\"VS_VERSION_INFO\" (0x@END@)"},
      {"length shorter than a header", [](Bytes& b) { pe_test::put16(b, 92, 4); },
       "version block at resource offset 0x5c of RT_VERSION 1/0409: its length 0x4 is less than its own header"},
      {"type 2", [](Bytes& b) { pe_test::put16(b, 92 + 4, 2); }, "has type 0x2"},
      {"a value past its block", [](Bytes& b) { pe_test::put16(b, 92 + 2, 0x4000); },
       "the value of version block \"StringFileInfo\" at resource offset 0x80 of RT_VERSION 1/0409: 0x8000 bytes "
       "run past the end of the block \"StringFileInfo\""},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so that one change cannot hide another.
    Bytes data = good;
    c.change(data);
    std::string reason = c.reason;
    // Fills in lengths that depend on the size of `good`, here 236 bytes: @END@ becomes ec and
    // @ROOT@, four more, becomes f0. The "0x" is cut off because the text already has it, and a
    // reason without the mark stays as it is.
    const auto replace = [&](const std::string& mark, std::size_t value) {
      const std::size_t at = reason.find(mark);
      if (at != std::string::npos) reason.replace(at, mark.size(), hex(value).substr(2));
    };
    replace("@ROOT@", good.size() + 4);
    replace("@END@", good.size());
    try {
      // The second argument names the resource, and the expected messages repeat it.
      parseVersionInfo(data, "RT_VERSION 1/0409");
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << c.what << ": " << error.what();
      // "at" once: one coordinate a message.
      const std::string text = error.what();
      // Looks for a second " at " after the first. With none at all, npos + 1 wraps to 0 and the
      // search again finds nothing, so the check passes.
      EXPECT_EQ(text.find(" at ", text.find(" at ") + 1), std::string::npos) << c.what << ": " << text;
    }
  }
}

// Nesting is bounded: blocks deeper than the format ever needs are refused
// before they are read, so no input makes reading or writing recurse far.
TEST(VersionInfo, RefusesBlocksNestedDeeperThanEight) {
  // The depths lie on both sides of the limit, with the root counted as a level. Depth 8 is the
  // root and seven 8-byte blocks, whose lengths run from 56 down to 8.
  for (std::uint32_t depth : {7u, 8u, 9u}) {
    const Bytes info = pe_test::nestedVersionInfo(depth - 1);  // the root and depth - 1 levels below it
    if (depth <= 8) {
      // Accepted nesting must also be written back unchanged, including blocks with an empty key
      // and no value.
      EXPECT_EQ(serializeVersionInfo(parseVersionInfo(info)), info) << depth;
    } else {
      EXPECT_THROW(parseVersionInfo(info), FormatError) << depth;
    }
  }
}

}  // namespace
}  // namespace pe_brand
