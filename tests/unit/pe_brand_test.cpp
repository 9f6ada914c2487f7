// Branding a whole image: what changes, what stays byte for byte, where the
// new resource section goes, and what is refused.
#include <gtest/gtest.h>

#include "brand.hpp"
#include "pe_image.hpp"
#include "pe_test_image.hpp"
#include "resources.hpp"
#include "version_info.hpp"

namespace pe_brand {
namespace {

using pe_test::Bytes;
using pe_test::SectionHeader;

// The five values end up, in this order, in CompanyName, FileDescription, ProductName,
// ProductVersion and LegalCopyright. They are UTF-8 with the non-ASCII bytes written as escapes,
// and they hold quotes, an ampersand, semicolons and angle brackets, so the comparisons below also
// show that such characters arrive as plain text in UTF-16.
const Branding acme{"Acme \"Q\" & S\xc3\xb6hne; Ltd", "Acme Studio", "Acme Studio \xc2\xa9", "4.2.7",
                    "\xc2\xa9 2026 Acme; <\xc3\xbc>"};

// The icon source of the tests: a complete image built around the launcher's icon resources,
// because brandImage reads icons out of a PE file and not out of a bare tree.
Bytes launcher() { return pe_test::buildImage(pe_test::programWith(pe_test::launcherIcons())); }

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one. After a refusal the caller therefore goes on with an
// empty image, and its own checks fail after this one.
Bytes branded(const Bytes& image, const Branding& branding = acme) {
  const BrandResult result = brandImage(image, launcher(), branding);
  EXPECT_EQ(result.error, "");
  return result.image;
}

// Walks root, StringFileInfo, string table, string. A step that finds nothing hands a null pointer
// down the chain, and the result is then the text "(missing)", so a comparison fails with readable
// output where a dereference would crash. The table name is eight hex digits, language then code
// page: 000004b0 is language 0 with code page 0x4b0, which is 1200, UTF-16.
std::u16string stringIn(const ResourceData& data, const std::u16string& table, const std::u16string& key) {
  const VersionBlock root = parseVersionInfo(data.bytes);
  const VersionBlock* files = findChild(root, u"StringFileInfo");
  const VersionBlock* strings = files == nullptr ? nullptr : findChild(*files, table);
  const VersionBlock* block = strings == nullptr ? nullptr : findChild(*strings, key);
  return block == nullptr ? u"(missing)" : textValue(*block);
}

// Every section but the resources' at the same address and file offset
// with the same bytes.
void expectOtherSectionsKept(const Bytes& before, const Bytes& after) {
  const std::vector<SectionHeader> old = pe_test::sectionsOf(before);
  const std::vector<SectionHeader> now = pe_test::sectionsOf(after);
  // Guards the indexing below. ASSERT leaves just this helper, so the calling test still runs its
  // remaining checks.
  ASSERT_GE(now.size(), old.size());
  // Sections are paired by index and not by name: branding may rename the old resource section or
  // add one at the end, but it must not reorder the others.
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i].name == ".rsrc") continue;
    EXPECT_EQ(now[i].name, old[i].name);
    EXPECT_EQ(now[i].virtualAddress, old[i].virtualAddress) << old[i].name;
    EXPECT_EQ(now[i].virtualSize, old[i].virtualSize) << old[i].name;
    EXPECT_EQ(now[i].rawOffset, old[i].rawOffset) << old[i].name;
    EXPECT_EQ(now[i].raw, old[i].raw) << old[i].name;
  }
}

// Works the header totals out again from the section table of the finished file, so it holds for a
// rewritten section as well as for an added one.
void expectHeadersRight(const Bytes& file) {
  EXPECT_EQ(pe_test::get32(file, pe_test::checkSumOffset), pe_test::independentCheckSum(file));
  const std::vector<SectionHeader> sections = pe_test::sectionsOf(file);
  std::uint32_t end = 0;
  std::uint32_t initialised = 0;
  for (const SectionHeader& s : sections) {
    // Each section ends at its address plus its size, rounded up to the 0x1000 section alignment,
    // and the highest end is the image size. With a last section at 0x4000 that needs less than a
    // page, the result is 0x5000.
    end = std::max<std::uint32_t>(
        end, static_cast<std::uint32_t>(pe_test::roundUp(s.virtualAddress + s.virtualSize, 0x1000)));
    // In these test images .text is the one section that holds code; the rest count with their raw
    // size, an old resource section left in place included.
    if (s.name != ".text") initialised += s.rawSize;
  }
  EXPECT_EQ(pe_test::get32(file, pe_test::optionalOffset + 56), end);         // SizeOfImage
  EXPECT_EQ(pe_test::get32(file, pe_test::optionalOffset + 8), initialised);  // SizeOfInitializedData
  // Directory 4 is the certificate table. Both fields must be zero after branding, whether or not
  // the input had one, since changed bytes no longer match a signature.
  EXPECT_EQ(pe_test::directoryRva(file, 4), 0u);
  EXPECT_EQ(pe_test::directorySize(file, 4), 0u);
}

TEST(BrandImage, WritesTheIdentityAndKeepsEveryOtherResource) {
  const ResourceTree before = pe_test::runtimeResources();
  const Bytes out = branded(pe_test::buildImage(pe_test::programWith(before)));
  const ResourceTree after = readResourceTree(readImage(out));

  // A resource is reached by type, name and language. The at() calls throw when a level is absent,
  // which gtest reports as a failure of this test.
  const ResourceData& version =
      after.at(ResourceKey::number(rtVersion)).at(ResourceKey::number(1)).at(ResourceKey::number(0));
  EXPECT_EQ(stringIn(version, u"000004b0", u"CompanyName"), u"Acme \"Q\" & S\u00f6hne; Ltd");
  EXPECT_EQ(stringIn(version, u"000004b0", u"FileDescription"), u"Acme Studio");
  EXPECT_EQ(stringIn(version, u"000004b0", u"ProductName"), u"Acme Studio \u00a9");
  EXPECT_EQ(stringIn(version, u"000004b0", u"ProductVersion"), u"4.2.7");
  EXPECT_EQ(stringIn(version, u"000004b0", u"LegalCopyright"), u"\u00a9 2026 Acme; <\u00fc>");
  // These three strings are no part of the branding and must come through with the values the
  // runtime had.
  EXPECT_EQ(stringIn(version, u"000004b0", u"FileVersion"), u"17.0.9.1");
  EXPECT_EQ(stringIn(version, u"000004b0", u"InternalName"), u"javaw");
  EXPECT_EQ(stringIn(version, u"000004b0", u"OriginalFilename"), u"javaw.exe");
  const VersionBlock root = parseVersionInfo(version.bytes);
  EXPECT_EQ(pe_test::get32(root.value, 8), 0x110000u);  // file version kept
  EXPECT_EQ(pe_test::get32(root.value, 12), 0x90001u);
  // The branding gives three numbers while the record has room for four, so the last is 0: 4.2.7
  // becomes 0x40002 (4 and 2) and 0x70000 (7 and 0).
  EXPECT_EQ(pe_test::get32(root.value, 16), 0x40002u);  // product version 4.2.7.0
  EXPECT_EQ(pe_test::get32(root.value, 20), 0x70000u);

  // The icons are the launcher's, group and images, nothing of the old ones.
  const ResourceTree icons = pe_test::launcherIcons();
  // Comparing the whole tables, and not single entries, makes a leftover icon id or group name of
  // the runtime fail the test.
  EXPECT_EQ(after.at(ResourceKey::number(rtGroupIcon)), icons.at(ResourceKey::number(rtGroupIcon)));
  EXPECT_EQ(after.at(ResourceKey::number(rtIcon)), icons.at(ResourceKey::number(rtIcon)));
  // Everything else as it was, with language and code page.
  ResourceTree rest = after;
  ResourceTree expectedRest = before;
  // Takes the three types that branding touches out of both trees, so that one comparison covers
  // all that remains, including types this test does not name.
  for (std::uint16_t type : {rtVersion, rtGroupIcon, rtIcon}) {
    rest.erase(ResourceKey::number(type));
    expectedRest.erase(ResourceKey::number(type));
  }
  EXPECT_EQ(rest, expectedRest);
}

TEST(BrandImage, RewritesEveryLanguagesVersionInformation) {
  ResourceTree tree = pe_test::runtimeResources();
  NameTable& versions = tree[ResourceKey::number(rtVersion)];
  versions.clear();
  versions[ResourceKey::number(1)][ResourceKey::number(0x409)] =
      pe_test::data(pe_test::versionInfo(1, 2, 3, 4, {{"040904b0", {{"CompanyName", "Old"}, {"Comments", "en"}}}}));
  versions[ResourceKey::number(1)][ResourceKey::number(0x407)] =
      pe_test::data(pe_test::versionInfo(1, 2, 3, 4, {{"040704e4", {{"Comments", "de"}}}}), 1252);
  const ResourceTree after = pe_test::resourcesOf(branded(pe_test::buildImage(pe_test::programWith(tree))));
  const LanguageTable& languages = after.at(ResourceKey::number(rtVersion)).at(ResourceKey::number(1));
  ASSERT_EQ(languages.size(), 2u);
  EXPECT_EQ(stringIn(languages.at(ResourceKey::number(0x409)), u"040904b0", u"ProductName"), u"Acme Studio \u00a9");
  EXPECT_EQ(stringIn(languages.at(ResourceKey::number(0x409)), u"040904b0", u"Comments"), u"en");
  EXPECT_EQ(stringIn(languages.at(ResourceKey::number(0x407)), u"040704e4", u"ProductName"), u"Acme Studio \u00a9");
  EXPECT_EQ(stringIn(languages.at(ResourceKey::number(0x407)), u"040704e4", u"Comments"), u"de");
  EXPECT_EQ(languages.at(ResourceKey::number(0x407)).codePage, 1252u);
}

TEST(BrandImage, AppendsASectionWhenTheResourcesOutgrowTheirPlace) {
  // .rsrc is followed by .reloc, and the launcher's icons do not fit the
  // old section's 0x200 bytes: the new section comes after .reloc.
  const Bytes before = pe_test::buildImage(pe_test::programWith(pe_test::runtimeResources()));
  const Bytes out = branded(before);
  expectOtherSectionsKept(before, out);
  expectHeadersRight(out);
  const std::vector<SectionHeader> old = pe_test::sectionsOf(before);
  const std::vector<SectionHeader> now = pe_test::sectionsOf(out);
  ASSERT_EQ(now.size(), old.size() + 1);
  // Index 2 is the resource section in programWith's layout. The new name leaves .rsrc to the
  // added section alone.
  EXPECT_EQ(now[2].name, ".oldrsrc");  // kept in place under another name
  EXPECT_EQ(now[2].raw, old[2].raw);
  EXPECT_EQ(now[2].virtualAddress, old[2].virtualAddress);
  const SectionHeader& added = now.back();
  EXPECT_EQ(added.name, ".rsrc");
  // .reloc takes up one page, so the next free address is 0x1000 further on: from 0x4000 to
  // 0x5000. In the file the new data follows directly on .reloc's raw data.
  EXPECT_EQ(added.virtualAddress, old.back().virtualAddress + 0x1000);
  EXPECT_EQ(added.rawOffset, old.back().rawOffset + old.back().rawSize);
  EXPECT_EQ(added.rawSize % 0x200, 0u);
  // Directory 2 is the resource directory. Windows finds resources through it and not through the
  // section name, so the added section has no effect until this entry points there.
  EXPECT_EQ(pe_test::directoryRva(out, 2), added.virtualAddress);
  EXPECT_EQ(pe_test::directorySize(out, 2), added.virtualSize);
  EXPECT_EQ(out.size(), added.rawOffset + added.rawSize);
}

TEST(BrandImage, RewritesInPlaceWhenTheResourcesFit) {
  // The last section, and one with room up to the next section: in place.
  for (bool resourcesLast : {true, false}) {
    pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
    if (resourcesLast) {
      // Drops .reloc, which leaves .rsrc as the last section with nothing behind it to run into.
      layout.sections.pop_back();
    } else {
      layout.fileAlignment = 0x200;
      layout.sections[2].data = Bytes(0x1000, 0);  // reserved room, the tree written over it
      const ResourceTree tree = pe_test::runtimeResources();
      // The content is made from a callback because the tree's data entries hold RVAs, which are
      // known once the builder has placed the section. The tree is captured by copy: buildImage
      // runs the callback after this block has ended, when a reference would dangle.
      layout.sections[2].contentAt = [tree](std::uint32_t rva) {
        Bytes content = serializeResourceTree(tree, rva);
        // Zero padding up to 0x1800 bytes makes the section much larger than its tree, so the
        // launcher's icons fit although .reloc follows.
        content.resize(0x1800, 0);
        return content;
      };
    }
    const Bytes before = pe_test::buildImage(layout);
    const Bytes out = branded(before);
    expectOtherSectionsKept(before, out);
    expectHeadersRight(out);
    const std::vector<SectionHeader> now = pe_test::sectionsOf(out);
    // An equal count means that no section was added. It also guards the index 2 below.
    ASSERT_EQ(now.size(), layout.sections.size()) << resourcesLast;
    EXPECT_EQ(now[2].name, ".rsrc");
    EXPECT_EQ(pe_test::directoryRva(out, 2), now[2].virtualAddress);
    EXPECT_EQ(pe_test::directorySize(out, 2), now[2].virtualSize);
    EXPECT_EQ(readResourceTree(readImage(out)).count(ResourceKey::number(rtGroupIcon)), 1u);
  }
}

// In place only when nothing else lies in the old resource range: a
// relocated pointer there, or one pointing into it, sends the resources to
// a new section and the pointer keeps its bytes and its relocation.
TEST(BrandImage, RewritesInPlaceOnlyWhenNoRelocatedPointerIsInvolved) {
  constexpr std::uint32_t imageBase = 0x40000000;  // the builder's
  constexpr std::uint32_t rdataRva = 0x2000, relocRva = 0x3000, rsrcRva = 0x4000;
  struct Case {
    const char* what;
    std::uint32_t page;   // the relocation block's page
    std::uint16_t entry;  // its one entry (type << 12 | offset)
    bool inPlace;
  };
  const Case cases[] = {
      {"only padding relocations", rdataRva, 0x0000, true},
      {"a relocated pointer inside .rsrc", rsrcRva, 0xaff0, false},
      {"a relocated pointer in .rdata to .rsrc", rdataRva, 0xa010, false},
  };
  for (const Case& c : cases) {
    pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
    layout.sections.pop_back();  // .reloc goes before the resources, which are last: room in place
    Bytes rdata(0x180, 0x5a);
    pe_test::put32(rdata, 0x10, imageBase + rsrcRva + 0x20);
    pe_test::put32(rdata, 0x14, 0);
    layout.sections[1].data = rdata;
    Bytes reloc(12, 0);
    pe_test::put32(reloc, 0, c.page);
    pe_test::put32(reloc, 4, 12);
    pe_test::put16(reloc, 8, c.entry);
    layout.sections.insert(layout.sections.begin() + 2, {".reloc", reloc, {}, 0x42000040});
    layout.resourceSection = 3;
    const ResourceTree tree = pe_test::runtimeResources();
    const bool pointerInResources = c.page == rsrcRva;
    layout.sections[3].contentAt = [tree, pointerInResources](std::uint32_t rva) {
      Bytes content = serializeResourceTree(tree, rva);
      content.resize(0x1000, 0);
      // A pointer the program keeps here.
      if (pointerInResources) pe_test::put32(content, 0xff0, imageBase + rdataRva + 0x40);
      return content;
    };
    Bytes before = pe_test::buildImage(layout);
    pe_test::put32(before, pe_test::optionalOffset + 112 + 8 * 5, relocRva);
    pe_test::put32(before, pe_test::optionalOffset + 112 + 8 * 5 + 4, 12);
    pe_test::put32(before, pe_test::checkSumOffset, pe_test::independentCheckSum(before));
    ASSERT_EQ(pe_test::sectionsOf(before)[3].virtualAddress, rsrcRva);

    const Bytes out = branded(before);
    expectOtherSectionsKept(before, out);
    expectHeadersRight(out);
    const std::vector<SectionHeader> now = pe_test::sectionsOf(out);
    EXPECT_EQ(now.size(), c.inPlace ? 4u : 5u) << c.what;
    EXPECT_EQ(pe_test::directoryRva(out, 2), c.inPlace ? rsrcRva : now.back().virtualAddress) << c.what;
    EXPECT_EQ(pe_test::directoryRva(out, 5), relocRva) << c.what;
    if (!c.inPlace) {
      // The old section, its pointer included, stays where its relocation
      // finds it.
      EXPECT_EQ(now[3].name, ".oldrsrc") << c.what;
      EXPECT_EQ(now[3].raw, pe_test::sectionsOf(before)[3].raw) << c.what;
    }
    EXPECT_EQ(readResourceTree(readImage(out)).count(ResourceKey::number(rtGroupIcon)), 1u) << c.what;
  }
}

// Resources do not depend on the machine: an ARM64 image is branded byte
// for byte as the same x86-64 one, but for its machine field and checksum.
TEST(BrandImage, BrandsArm64ImagesAsX64Ones) {
  pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
  const Bytes x64 = pe_test::buildImage(layout);
  layout.machine = 0xaa64;
  const Bytes arm64 = pe_test::buildImage(layout);
  const Bytes out = branded(arm64);
  Bytes expected = branded(x64);
  // The machine field is the first one of the COFF header, right after the four signature bytes at
  // 0x40. Patching it changes the checksum, so that is computed afterwards.
  pe_test::put16(expected, 0x44, 0xaa64);
  pe_test::put32(expected, pe_test::checkSumOffset, pe_test::independentCheckSum(expected));
  EXPECT_EQ(out, expected);
  expectOtherSectionsKept(arm64, out);
  expectHeadersRight(out);
  const CheckResult check = checkImage(out);
  EXPECT_EQ(check.machine, 0xaa64);
  EXPECT_TRUE(check.brandable) << check.reason;
}

TEST(QueryVersion, FileVersionAndLanguageOfTheFirstVersionEntry) {
  const auto withVersions = [](std::uint16_t machine, const std::vector<std::pair<std::uint16_t, Bytes>>& entries,
                               bool library = false, bool pe32 = false) {
    ResourceTree tree = pe_test::launcherIcons();
    tree.erase(ResourceKey::number(rtVersion));
    for (const auto& [language, info] : entries) {
      tree[ResourceKey::number(rtVersion)][ResourceKey::number(1)][ResourceKey::number(language)] = pe_test::data(info);
    }
    pe_test::TestImage layout = pe_test::programWith(tree);
    layout.machine = machine;
    Bytes image = pe_test::buildImage(layout);
    if (library) pe_test::put16(image, pe_test::peOffset + 4 + 18, 0x2022);  // IMAGE_FILE_DLL
    if (pe32) pe_test::makePe32(image);
    return image;
  };
  const Bytes german = pe_test::versionInfo(0x10002, 0x30004, 0, 0, {{"040704b0", {{"A", "b"}}}});
  const Bytes noTranslation = pe_test::versionInfo(0x110000, 0x90001, 0, 0, {});
  ResourceTree firstNameEmpty = pe_test::launcherIcons();
  firstNameEmpty[ResourceKey::number(rtVersion)].clear();
  firstNameEmpty[ResourceKey::number(rtVersion)][ResourceKey::number(1)] = {};
  firstNameEmpty[ResourceKey::number(rtVersion)][ResourceKey::number(2)][ResourceKey::number(0x409)] =
      pe_test::data(german);
  struct Case {
    const char* what;
    Bytes image;
    const char* fileVersion;
    const char* language;
  };
  const Case cases[] = {
      {"a first name without a language entry: the next one", pe_test::buildImage(pe_test::programWith(firstNameEmpty)),
       "1.2.3.4", "1031"},
      {"x86-64, translation 0x407", withVersions(0x8664, {{0x409, german}}), "1.2.3.4", "1031"},
      {"ARM64, no translation: the entry's language", withVersions(0xaa64, {{0x411, noTranslation}}), "17.0.9.1",
       "1041"},
      {"ARM64 library", withVersions(0xaa64, {{0x409, german}}, true), "1.2.3.4", "1031"},
      {"two languages: the first in the tree", withVersions(0x8664, {{0x411, noTranslation}, {0x409, german}}),
       "1.2.3.4", "1031"},
      {"x86 PE32 library, as check reads it", withVersions(0x14c, {{0x409, german}}, true, true), "1.2.3.4", "1031"},
      {"no version resource", withVersions(0x8664, {}), "", ""},
  };
  for (const Case& c : cases) {
    const VersionQuery result = queryVersion(c.image);
    EXPECT_EQ(result.error, "") << c.what;
    EXPECT_EQ(result.fileVersion, c.fileVersion) << c.what;
    EXPECT_EQ(result.language, c.language) << c.what;
  }
  EXPECT_NE(queryVersion(Bytes(10, 0)).error.find("no DOS header"), std::string::npos);
}

TEST(BrandImage, KeepsSectionsAfterTheRelocationsAndTheSymbolTable) {
  pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
  layout.sections.push_back({".debug_info", Bytes(0x345, 0xdb), {}, 0x42000040});
  // A section name of a slash and a number is a COFF long name: the number is an offset into the
  // string table behind the symbols. Losing or changing that table would lose the name.
  layout.sections.push_back({"/4", Bytes(0x10, 0xee), {}, 0x42000040});
  Bytes before = pe_test::buildImage(layout);
  const std::uint32_t symbols = static_cast<std::uint32_t>(before.size());
  // Offsets 8 and 12 of the COFF header hold the file offset of the symbol table and the number of
  // symbols, here one record of 18 bytes.
  pe_test::put32(before, 0x44 + 8, symbols);
  pe_test::put32(before, 0x44 + 12, 1);
  before.resize(before.size() + 18, 0x5e);
  // The string table starts with its own length, the four length bytes included: 4 + "xyz" and its
  // zero = 8. Offset 4, which the section name above gives, is therefore "xyz".
  for (char b : {'\x08', '\0', '\0', '\0', 'x', 'y', 'z', '\0'}) before.push_back(static_cast<std::uint8_t>(b));
  pe_test::put32(before, pe_test::checkSumOffset, pe_test::independentCheckSum(before));

  const Bytes out = branded(before);
  expectOtherSectionsKept(before, out);
  expectHeadersRight(out);
  // 18 bytes of symbol and 8 of strings make 26. They must stay at the same file offset, because
  // the header refers to them by it.
  EXPECT_EQ(Bytes(out.begin() + symbols, out.begin() + symbols + 26), Bytes(before.begin() + symbols, before.end()));
  // The new section's raw data goes behind the symbols, at the next multiple of the 0x200 file
  // alignment, and not directly behind the last old section.
  EXPECT_EQ(pe_test::sectionsOf(out).back().rawOffset, pe_test::roundUp(symbols + 26, 0x200));
  EXPECT_EQ(checkImage(out).error, "");
}

TEST(BrandImage, DropsTheSignature) {
  pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
  layout.certificate = Bytes(64, 0x30);
  const Bytes before = pe_test::buildImage(layout);
  // Makes sure the input counts as signed; otherwise the check after branding would pass without
  // showing anything.
  ASSERT_TRUE(imageIsSigned(before));
  const Bytes out = branded(before);
  EXPECT_FALSE(imageIsSigned(out));
  expectHeadersRight(out);
  EXPECT_EQ(checkImage(out).error, "");
}

TEST(BrandImage, SameInputsGiveTheSameBytes) {
  const Bytes before = pe_test::buildImage(pe_test::programWith(pe_test::runtimeResources()));
  EXPECT_EQ(branded(before), branded(before));
  // Branding a branded image again with the same identity gives the same
  // resources.
  const Bytes once = branded(before);
  EXPECT_EQ(pe_test::resourcesOf(branded(once)), pe_test::resourcesOf(once));
}

TEST(BrandImage, Refusals) {
  ResourceTree noGroup = pe_test::launcherIcons();
  noGroup.erase(ResourceKey::number(rtGroupIcon));
  ResourceTree missingImage = pe_test::launcherIcons();
  missingImage[ResourceKey::number(rtIcon)].erase(ResourceKey::number(2));
  ResourceTree wrongSize = pe_test::launcherIcons();
  wrongSize[ResourceKey::number(rtIcon)][ResourceKey::number(3)][ResourceKey::number(0)].bytes.push_back(0);
  ResourceTree badGroup = pe_test::launcherIcons();
  badGroup[ResourceKey::number(rtGroupIcon)][ResourceKey::text(u"APP")][ResourceKey::number(0)].bytes.pop_back();
  const Bytes image = pe_test::buildImage(pe_test::programWith(pe_test::runtimeResources()));
  Branding badVersion = acme;
  badVersion.productVersion = "4.2";
  Branding badText = acme;
  badText.companyName = "Acme \xff";
  Branding longText = acme;
  longText.legalCopyright = std::string(32749, 'c');

  struct Case {
    const char* what;
    Bytes image;
    Bytes icons;
    Branding branding;
    Culprit culprit;
    const char* reason;
  };
  const Case cases[] = {
      {"not an image", Bytes(100, 0), launcher(), acme, Culprit::image, "no DOS header"},
      {"icon source not an image", image, Bytes(3, 0), acme, Culprit::iconSource, "no DOS header"},
      {"icon source without a group", image, pe_test::buildImage(pe_test::programWith(noGroup)), acme,
       Culprit::iconSource, "the icon source has no icon group (RT_GROUP_ICON)"},
      {"group naming a missing image", image, pe_test::buildImage(pe_test::programWith(missingImage)), acme,
       Culprit::iconSource, "icon group \"APP\" (language 0) names icon image 2, which is missing"},
      {"group with a wrong image size", image, pe_test::buildImage(pe_test::programWith(wrongSize)), acme,
       Culprit::iconSource, "gives icon image 3 as 0x12c bytes, the image has 0x12d"},
      {"group of odd length", image, pe_test::buildImage(pe_test::programWith(badGroup)), acme, Culprit::iconSource,
       "is 0x2f bytes, not a header and 3 entries of 14 bytes"},
      {"product version of two numbers", image, launcher(), badVersion, Culprit::branding,
       "ProductVersion: \"4.2\" is not three numbers"},
      {"text not UTF-8", image, launcher(), badText, Culprit::branding, "CompanyName: the text is not valid UTF-8"},
      {"text longer than a version resource holds", image, launcher(), longText, Culprit::branding,
       "LegalCopyright: the text is 32749 UTF-16 units long; with the other texts, a version resource (64 KiB) holds "
       "at most "},
  };
  for (const Case& c : cases) {
    const BrandResult result = brandImage(c.image, c.icons, c.branding);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.what << ": \"" << result.error << "\"";
    EXPECT_EQ(result.culprit, c.culprit) << c.what;
    EXPECT_TRUE(result.image.empty()) << c.what;
  }
}

// The limit a refusal names is the length that can be branded: on an image
// whose version resource holds a string table without strings and one
// translation (the least a resource compiler writes), each text at that
// length brands, one unit more is refused, naming the text.
TEST(BrandImage, EachTextBrandsUpToTheLimitItsRefusalNames) {
  ResourceTree tree = pe_test::runtimeResources();
  tree[ResourceKey::number(rtVersion)][ResourceKey::number(1)][ResourceKey::number(0)] =
      pe_test::data(pe_test::versionInfo(1, 2, 3, 4, {{"040904b0", {}}}));
  const Bytes image = pe_test::buildImage(pe_test::programWith(tree));
  std::string Branding::*const fields[] = {&Branding::companyName, &Branding::fileDescription, &Branding::productName,
                                           &Branding::legalCopyright};
  const char16_t* const keys[] = {u"CompanyName", u"FileDescription", u"ProductName", u"LegalCopyright"};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const std::string key(keys[i], keys[i] + std::char_traits<char16_t>::length(keys[i]));
    Branding branding = acme;
    branding.*fields[i] = std::string(40000, 'x');
    const std::optional<TextProblem> problem = brandingTextProblem(branding);
    ASSERT_TRUE(problem) << key;
    EXPECT_EQ(problem->key, keys[i]);
    const std::string marker = "holds at most ";
    const std::size_t at = problem->what.find(marker);
    ASSERT_NE(at, std::string::npos) << problem->what;
    const std::size_t limit = std::stoul(problem->what.substr(at + marker.size()));
    EXPECT_GT(limit, 32000u) << key;

    branding.*fields[i] = std::string(limit, 'x');
    const BrandResult result = brandImage(image, launcher(), branding);
    ASSERT_EQ(result.error, "") << key << " at " << limit;
    const ResourceTree after = pe_test::resourcesOf(result.image);
    const ResourceData& version =
        after.at(ResourceKey::number(rtVersion)).at(ResourceKey::number(1)).at(ResourceKey::number(0));
    EXPECT_EQ(stringIn(version, u"040904b0", keys[i]), std::u16string(limit, u'x')) << key;

    branding.*fields[i] = std::string(limit + 1, 'x');
    const BrandResult refused = brandImage(image, launcher(), branding);
    EXPECT_EQ(refused.culprit, Culprit::branding) << key;
    EXPECT_EQ(refused.error.rfind(key + ": the text is " + std::to_string(limit + 1), 0), 0u) << refused.error;
  }
}

TEST(ProductVersion, ThreeNumbersOfSixteenBits) {
  using Numbers = std::array<std::uint16_t, 3>;
  EXPECT_EQ(parseProductVersion("4.2.7"), (Numbers{4, 2, 7}));
  EXPECT_EQ(parseProductVersion("0.0.0"), (Numbers{0, 0, 0}));
  EXPECT_EQ(parseProductVersion("65535.10.0"), (Numbers{65535, 10, 0}));
  // Besides a wrong count of numbers, these cover 65536, the first value that no longer fits 16
  // bits, a leading zero (a single 0 is accepted above), empty parts, a sign, and blanks at either
  // end.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "65536.0.0", "01.2.3", "1..3", "1.2.3.", ".1.2", "1.2.x", " 1.2.3",
                          "1.2.3 ", "-1.2.3", "1000000.0.0"}) {
    EXPECT_FALSE(parseProductVersion(bad)) << bad;
  }
}

TEST(Utf16FromUtf8, StrictDecoding) {
  // One character of each UTF-8 length from one to four bytes. The last, U+1F600, lies above
  // 0xffff and becomes a surrogate pair, so the five characters and the pair check both UTF-16
  // forms.
  EXPECT_EQ(utf16FromUtf8("a\xc2\xa9\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"),
            std::u16string(u"a\u00a9\u00fc\u20ac\U0001F600"));
  EXPECT_EQ(utf16FromUtf8(""), std::u16string());
  // In order: a byte that UTF-8 never uses, overlong forms of "/" in two and three bytes, the
  // surrogate U+D800, U+110000 just past the last code point, sequences cut after one and two
  // bytes, and a continuation byte with no lead byte.
  for (const char* bad :
       {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(utf16FromUtf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace pe_brand
