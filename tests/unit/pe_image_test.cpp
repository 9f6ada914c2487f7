// The image reader's refusals, the checksum and what the writer keeps.
#include "pe_image.hpp"

#include <gtest/gtest.h>

#include "brand.hpp"
#include "pe_test_image.hpp"
#include "resources.hpp"

namespace pe_brand {
namespace {

using pe_test::Bytes;
using pe_test::put16;
using pe_test::put32;

// The sound image that the damage cases start from: four sections, 0x1200 bytes in the file, with
// .rsrc at RVA 0x3000 and .reloc last at file offset 0x1000.
Bytes program() { return pe_test::buildImage(pe_test::programWith(pe_test::runtimeResources())); }

using pe_test::RawTable;
using pe_test::rawTree;

// Puts the given bytes into .rsrc as they are. The callback is cleared so that no serialized tree
// takes their place, which means that RVAs inside the bytes must already fit a section at 0x3000.
Bytes programWithRawResources(const Bytes& section) {
  pe_test::TestImage layout = pe_test::programWith({});
  layout.sections[2].contentAt = nullptr;
  layout.sections[2].data = section;
  return pe_test::buildImage(layout);
}

// Not a PE image at all (check exits 1), one that branding refuses (check
// says brandable=no), one that only branding can refuse (its reason
// depends on the new resources), or one that must be branded with the new
// resources in a new section and every byte of the old image after the
// headers kept.
enum class Kind { notAnImage, notBrandable, refusedWhenBranded, brandedBeside };

// The image is a function and not a value, so it is built when the test reaches its row and not
// while the static table is set up. The kind tells which field of CheckResult holds the refusal:
// error for notAnImage, reason for notBrandable.
struct Damage {
  const char* what;
  std::function<Bytes()> image;
  const char* reason;  // part of the refusal
  Kind kind = Kind::notBrandable;
};

// The usual program with the resources last (no .reloc after them), the
// resource section's flags and what follows the tree in it given.
Bytes programWithResourcesLast(std::uint32_t characteristics, const Bytes& afterTree) {
  pe_test::TestImage layout = pe_test::programWith({});
  layout.sections.pop_back();
  const ResourceTree tree = pe_test::runtimeResources();
  layout.sections[2].characteristics = characteristics;
  layout.sections[2].contentAt = [tree, afterTree](std::uint32_t rva) {
    Bytes content = serializeResourceTree(tree, rva);
    content.insert(content.end(), afterTree.begin(), afterTree.end());
    return content;
  };
  return pe_test::buildImage(layout);
}

// The usual program with the given data directory set (after the build:
// the builder sets the resources' only).
Bytes programWithDirectory(int index, std::uint32_t rva, std::uint32_t size, const Bytes& relocations = {}) {
  pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
  if (!relocations.empty()) layout.sections[3].data = relocations;
  Bytes image = pe_test::buildImage(layout);
  put32(image, pe_test::optionalOffset + 112 + 8 * index, rva);
  put32(image, pe_test::optionalOffset + 112 + 8 * index + 4, size);
  return image;
}

// Hostile images: small tables standing for any number of copies (.rsrc
// lies at RVA 0x3000 in programWith's layout).
Bytes programWithLeaves(std::uint32_t count, bool sharedEntry, std::uint32_t dataSize) {
  // The section's RVA is passed along because data entries hold RVAs and not offsets within the
  // section.
  return programWithRawResources(pe_test::leavesSection(count, sharedEntry, dataSize, 0x3000));
}

// The resource tree around the block is well formed, so the refusal has to come from reading the
// version information.
Bytes programWithNestedVersionBlocks(std::uint32_t depth) {
  ResourceTree tree;
  tree[ResourceKey::number(rtVersion)][ResourceKey::number(1)][ResourceKey::number(0)].bytes =
      pe_test::nestedVersionInfo(depth);
  return pe_test::buildImage(pe_test::programWith(tree));
}

// Each call damages a fresh copy, so rows do not affect each other. The checksum is left stale,
// and the expected reasons show that the damaged field is what gets reported.
Bytes changed(std::function<void(Bytes&)> change) {
  Bytes image = program();
  change(image);
  return image;
}

const Damage damagedImages[] = {
    {"empty file", [] { return Bytes{}; }, "no DOS header: the file has 0x0 bytes", Kind::notAnImage},
    {"not MZ", [] { return changed([](Bytes& b) { b[0] = 'Z'; }); }, "no DOS header: the file does not start with",
     Kind::notAnImage},
    {"e_lfanew past the end", [] { return changed([](Bytes& b) { put32(b, 0x3c, 0x7ffffff0); }); },
     "no PE signature at file offset 0x7ffffff0", Kind::notAnImage},
    {"no PE signature", [] { return changed([](Bytes& b) { b[0x41] = 'X'; }); }, "no PE signature at file offset 0x40",
     Kind::notAnImage},
    {"headers cut", [] { return changed([](Bytes& b) { b.resize(0x100); }); },
     "the optional header at file offset 0x58: 0xf0 bytes run past the end of the file (0x100)", Kind::notAnImage},
    {"optional header of no known kind",
     [] { return changed([](Bytes& b) { put16(b, pe_test::optionalOffset, 0x107); }); },
     "has magic 0x107, neither PE32 (0x10b) nor PE32+ (0x20b)", Kind::notAnImage},
    {"x86", [] { return changed([](Bytes& b) { put16(b, 0x44, 0x14c); }); },
     "machine 0x14c in the COFF header at file offset 0x44 is neither x86-64 (0x8664) nor ARM64 (0xaa64)"},
    {"PE32", [] { return changed([](Bytes& b) { put16(b, pe_test::optionalOffset, 0x10b); }); },
     "has magic 0x10b, not PE32+"},
    {"no sections", [] { return changed([](Bytes& b) { put16(b, 0x46, 0); }); }, "gives 0 sections"},
    {"too many data directories", [] { return changed([](Bytes& b) { put32(b, pe_test::optionalOffset + 108, 17); }); },
     "gives 17 data directories"},
    {"odd file alignment", [] { return changed([](Bytes& b) { put32(b, pe_test::optionalOffset + 36, 0x300); }); },
     "FileAlignment 0x300"},
    {"section table over SizeOfHeaders",
     [] { return changed([](Bytes& b) { put32(b, pe_test::optionalOffset + 60, 0x180); }); },
     "the section table at file offset 0x148 (4 entries, up to 0x1e8) overlaps the sections' data (SizeOfHeaders "
     "0x180)"},
    {"raw data past the end", [] { return changed([](Bytes& b) { b.resize(b.size() - 0x100); }); },
     "section .reloc: raw data at file offset 0x1000: 0x200 bytes run past the end of the file (0x1100)"},
    {"raw data inside the headers",
     [] { return changed([](Bytes& b) { put32(b, pe_test::sectionTableOffset + 20, 0x200); }); },
     "section .text: raw data at file offset 0x200 lies inside the headers"},
    {"raw data overlapping",
     [] { return changed([](Bytes& b) { put32(b, pe_test::sectionTableOffset + 40 + 20, 0x600); }); },
     "overlaps the raw data of section .text"},
    {"addresses overlapping",
     [] { return changed([](Bytes& b) { put32(b, pe_test::sectionTableOffset + 40 + 12, 0x1000); }); },
     "section .rdata: virtual address 0x1000 overlaps"},
    {"SizeOfImage too small", [] { return changed([](Bytes& b) { put32(b, pe_test::optionalOffset + 56, 0x4000); }); },
     "SizeOfImage 0x4000 is smaller than the end of the last section, 0x5000"},
    {"resource RVA outside every section",
     [] { return changed([](Bytes& b) { put32(b, pe_test::optionalOffset + 112 + 16, 0x9000); }); },
     "the resource directory's RVA 0x9000 is not inside any section"},
    {"trailing data", [] { return changed([](Bytes& b) { b.push_back(1); }); },
     "0x1 bytes of data after the image at file offset 0x1200 are not a certificate table"},
    {"certificate table not aligned",
     [] {
       return changed([](Bytes& b) {
         // With 16 more bytes the file ends at 0x1210, so a table from 0x1204 to 0x120c fits and
         // its alignment is the one thing wrong. The directory entry for certificates holds a file
         // offset, not an RVA.
         b.resize(b.size() + 16);
         put32(b, pe_test::optionalOffset + 112 + 32, 0x1204);
         put32(b, pe_test::optionalOffset + 112 + 36, 8);
       });
     },
     "the certificate table at file offset 0x1204 is not 8-aligned"},
    {"certificate table past the end",
     [] {
       return changed([](Bytes& b) {
         // 0x1200 is aligned and lies directly behind the sections, where a certificate table
         // belongs, but the file ends there.
         put32(b, pe_test::optionalOffset + 112 + 32, 0x1200);
         put32(b, pe_test::optionalOffset + 112 + 36, 8);
       });
     },
     "the certificate table at file offset 0x1200: 0x8 bytes run past the end of the file (0x1200)"},
    {"certificate table inside the sections",
     [] {
       return changed([](Bytes& b) {
         // 0xe00 is aligned and its 8 bytes exist in the file, which leaves the overlap with
         // section data as the reason.
         put32(b, pe_test::optionalOffset + 112 + 32, 0xe00);
         put32(b, pe_test::optionalOffset + 112 + 36, 8);
       });
     },
     "the certificate table at file offset 0xe00 overlaps the image's data (up to 0x1200)"},
    {"resource tree that loops",
     [] {
       // Each table is written as its offset and its entries, an id and a target. The high bit of
       // a target marks a directory, so 0x80000000 is the directory at offset 0: the root leads
       // back to itself.
       return programWithRawResources(rawTree({{0, {{3, 0x80000000}}}}));
     },
     "the resource directory of type 3 at RVA 0x3000 is reached twice: the resource tree loops"},
    {"resource tree deeper than three levels",
     [] {
       // A directory with one entry takes 16 + 8 = 0x18 bytes, hence the offsets 0, 0x18 and 0x30.
       // The third level should lead to data, but the high bit of its target announces a fourth
       // directory.
       return programWithRawResources(
           rawTree({{0, {{3, 0x80000018}}}, {0x18, {{1, 0x80000030}}}, {0x30, {{0, 0x80000048}}}}));
     },
     "leads to another directory: the resource tree is deeper than three levels"},
    {"data where a directory belongs",
     [] {
       // Without the high bit the target is a data entry, which may come at the language level but
       // not directly under a type.
       return programWithRawResources(rawTree({{0, {{3, 0x18}}}}));
     },
     "leads to data on the type level, where a directory belongs"},
    {"resource table past its section",
     [] {
       // The section holds 0x100 bytes. The directory starts inside it at 0x30f8, but its entry
       // counts, 12 bytes in at 0x3104, are already past the end at 0x3100.
       return programWithRawResources(rawTree({{0, {{3, 0x800000f8}}}}));
     },
     "the resource directory of type 3 at RVA 0x3104: 0x2 bytes run past the end of the data of section .rsrc "
     "(0x3100)"},
    {"name string past its section",
     [] {
       // The high bit in an id makes it the offset of a name, and the trailing 1 declares one
       // named entry. The name begins with a 16-bit length, and at 0x30ff just one of those two
       // bytes is inside the section.
       return programWithRawResources(rawTree({{0, {{0x800000ff, 0x80000018}}, 1}}));
     },
     "the name string at RVA 0x30ff: 0x2 bytes run past the end of the data of section .rsrc (0x3100)"},
    {"id above 0xffff",
     [] {
       return programWithRawResources(rawTree({{0, {{0x10000, 0x80000018}}}}));
     },
     "id 0x10000 is above 0xffff"},
    {"named entry among the ids",
     [] {
       // The entry has a name, but unlike in the row above with the name string no count of named
       // entries is given, so it stands where ids are expected.
       return programWithRawResources(rawTree({{0, {{0x80000020, 0x80000018}}}}));
     },
     "is named among the id entries"},
    {"data outside every section",
     [] {
       // Three proper levels lead to the data entry at 0x48. Its RVA is then set to 0x8000, beyond
       // the last section's end at 0x5000, so the tree reads well and just the data cannot be
       // found.
       Bytes tree = rawTree({{0, {{3, 0x80000018}}}, {0x18, {{1, 0x80000030}}}, {0x30, {{0, 0x48}}}});
       put32(tree, 0x48, 0x8000);
       put32(tree, 0x4c, 4);
       return programWithRawResources(tree);
     },
     "type 3, name 1, language 0: the data at RVA 0x8000 is not inside any section"},
    {"version information that does not parse",
     [] {
       ResourceTree tree;
       tree[ResourceKey::number(rtVersion)][ResourceKey::number(1)][ResourceKey::number(0)].bytes = {0x40, 0, 0, 0};
       return pe_test::buildImage(pe_test::programWith(tree));
     },
     "the version information of RT_VERSION 1/0000 is 0x4 bytes, too short"},
    {"no version information",
     [] {
       ResourceTree tree = pe_test::runtimeResources();
       tree.erase(ResourceKey::number(rtVersion));
       return pe_test::buildImage(pe_test::programWith(tree));
     },
     "the image has no version information (RT_VERSION) to brand"},
    {"no room for a section header",
     [] {
       pe_test::TestImage full = pe_test::programWith(pe_test::runtimeResources());
       // The table starts at 0x148 and takes 4 * 40 = 0xa0 bytes, up to 0x1e8. That fits in 0x200,
       // but a fifth header would end at 0x210.
       full.headerSize = 0x200;  // four section headers fill it
       return pe_test::buildImage(full);
     },
     "no room for one more section header: the section table at file offset 0x148 would end at 0x210"},
    {"65,535 language entries leading to one large data entry", [] { return programWithLeaves(65535, true, 0x10000); },
     "type 16, name 1, language 1: the data entry at RVA 0x83038 is shared with another leaf of the resource tree"},
    {"200 data entries of one large piece of data (the output would blow up)",
     [] { return programWithLeaves(200, false, 0x4000); }, "the resource data read comes to 0x"},
    {"8,179 nested empty version blocks", [] { return programWithNestedVersionBlocks(8179); },
     "version block at resource offset 0x94 of RT_VERSION 1/0000 is nested 9 levels deep; the format needs 4, at "
     "most 8 are read"},

    // Nothing but resources may live where new ones are written: code and
    // data reached without a relocation (x64 code reaches data by
    // RIP-relative addresses) stay where they are.
    {"code after the tree in an executable resource section, the last one",
     [] { return programWithResourcesLast(0xe0000060, Bytes(0x40, 0xc3)); }, "", Kind::brandedBeside},
    {"data after the tree in the resource section, the last one",
     [] {
       return programWithResourcesLast(pe_test::dataSection, {'t', 'e', 'x', 't', 0});
     },
     "", Kind::brandedBeside},
    {"the entry point in the resource section, the last one",
     [] {
       Bytes image = programWithResourcesLast(pe_test::dataSection, {});
       put32(image, pe_test::optionalOffset + 16, 0x3010);
       return image;
     },
     "", Kind::brandedBeside},
    // The image's end, computed in 64 bits: resources last near the top of
    // the 32-bit address space, which the new ones would pass.
    {"resources at the top of the 4 GiB address space",
     [] {
       ResourceTree tree = pe_test::runtimeResources();
       tree[ResourceKey::text(u"MYDATA")][ResourceKey::text(u"Blob")][ResourceKey::number(0x407)] =
           pe_test::data(Bytes(0xa00, 7));
       pe_test::TestImage layout = pe_test::programWith(tree);
       layout.sections.pop_back();
       layout.sections[2].virtualAddress = 0xffffe000;
       return pe_test::buildImage(layout);
     },
     "the resource section at RVA 0xffffe000 would end at RVA 0x100000000 with the new resources (0x",
     Kind::refusedWhenBranded},
    // Version information is a version resource with data.
    {"a version name without a language entry",
     [] {
       return programWithRawResources(rawTree({{0, {{16, 0x80000018}}}, {0x18, {{1, 0x80000030}}}, {0x30, {}}}));
     },
     "the image has no version information (RT_VERSION) to brand"},
    // Bytes between sections (debug data a directory names) are kept, and
    // resources that would grow over them go into a new section.
    {"debug data between the resources and the next section",
     [] {
       pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
       layout.sections[3].gapBefore = Bytes(0x200, 0);
       for (std::size_t i = 0; i < 16; ++i) layout.sections[3].gapBefore[0x10 + i] = static_cast<std::uint8_t>(i + 1);
       return pe_test::buildImage(layout);
     },
     "", Kind::brandedBeside},
    {"debug data between code and data",
     [] {
       pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
       layout.sections[1].gapBefore = Bytes(0x200, 0);
       layout.sections[1].gapBefore[0x1ff] = 0xdb;
       return pe_test::buildImage(layout);
     },
     "", Kind::brandedBeside},
    // What lies past SizeOfImage would come to lie in a new last section.
    {"a relocation block outside the image",
     [] {
       Bytes block(12, 0);
       put32(block, 0, 0x9000);
       put32(block, 4, 12);
       put16(block, 8, 0xa000);
       return programWithDirectory(5, 0x4000, 12, block);
     },
     "the base relocation block at RVA 0x4000 patches RVA 0x9000, past the end of the image (SizeOfImage 0x5000)"},
    {"a delay-import directory outside the image", [] { return programWithDirectory(13, 0x9000, 0x40); },
     "the delay import data directory at RVA 0x9000 (0x40 bytes) runs past the end of the image (SizeOfImage "
     "0x5000)"},
};

// Branded with the old image kept: a new section holds the resources, and
// every byte after the headers up to the end of the old sections is as it
// was.
void expectBrandedBeside(const Bytes& before, const BrandResult& branded, const std::string& what) {
  ASSERT_EQ(branded.error, "") << what;
  const Bytes& out = branded.image;
  const std::vector<pe_test::SectionHeader> old = pe_test::sectionsOf(before);
  const std::vector<pe_test::SectionHeader> now = pe_test::sectionsOf(out);
  ASSERT_EQ(now.size(), old.size() + 1) << what;
  EXPECT_EQ(pe_test::directoryRva(out, 2), now.back().virtualAddress) << what;
  std::size_t end = 0;
  for (const pe_test::SectionHeader& section : old)
    end = std::max<std::size_t>(end, section.rawOffset + section.rawSize);
  const std::size_t headers = pe_test::get32(before, pe_test::optionalOffset + 60);
  ASSERT_LE(end, out.size()) << what;
  EXPECT_TRUE(std::equal(before.begin() + headers, before.begin() + end, out.begin() + headers)) << what;
  EXPECT_TRUE(checkImage(out).brandable) << what << ": " << checkImage(out).reason;
}

// check and brand read alike: what check calls not brandable, brand
// refuses with the same reason, blaming the image.
TEST(CheckImage, RefusesDamagedImagesWithTheirReason) {
  const Bytes launcher = pe_test::buildImage(pe_test::programWith(pe_test::launcherIcons()));
  const Branding branding{"a", "b", "c", "1.2.3", "d"};
  for (const Damage& damage : damagedImages) {
    const Bytes image = damage.image();
    const CheckResult result = checkImage(image);
    if (damage.kind == Kind::refusedWhenBranded || damage.kind == Kind::brandedBeside) {
      EXPECT_EQ(result.error, "") << damage.what;
      EXPECT_TRUE(result.brandable) << damage.what << ": " << result.reason;
      const BrandResult branded = brandImage(image, launcher, branding);
      if (damage.kind == Kind::brandedBeside) {
        expectBrandedBeside(image, branded, damage.what);
        continue;
      }
      EXPECT_NE(branded.error.find(damage.reason), std::string::npos) << damage.what << ": \"" << branded.error << "\"";
      EXPECT_EQ(branded.error.find('\n'), std::string::npos) << damage.what;
      EXPECT_EQ(branded.culprit, Culprit::image) << damage.what;
      continue;
    }
    const std::string& refusal = damage.kind == Kind::notAnImage ? result.error : result.reason;
    EXPECT_NE(refusal.find(damage.reason), std::string::npos)
        << damage.what << ": error \"" << result.error << "\", reason \"" << result.reason << "\"";
    EXPECT_EQ(result.error.empty(), damage.kind == Kind::notBrandable) << damage.what;
    EXPECT_FALSE(result.brandable) << damage.what;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << damage.what;
    const BrandResult branded = brandImage(image, launcher, branding);
    EXPECT_EQ(branded.error, refusal) << damage.what;
    EXPECT_EQ(branded.culprit, Culprit::image) << damage.what;
  }
}

TEST(CheckImage, ReportsMachineSubsystemAndSignatureOfAnyPeImage) {
  struct Case {
    const char* what;
    std::uint16_t machine;
    std::uint16_t magic;
    std::uint16_t subsystem;
    bool withCertificate;
    bool brandable;
  };
  const Case cases[] = {
      {"x86-64 GUI program", 0x8664, 0x20b, 2, false, true},
      {"ARM64 console program, signed", 0xaa64, 0x20b, 3, true, true},
      {"x86 PE32 program, signed", 0x14c, 0x10b, 2, true, false},
  };
  for (const Case& c : cases) {
    pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
    layout.machine = c.machine;
    if (c.withCertificate) layout.certificate = Bytes(24, 0x30);
    Bytes image = pe_test::buildImage(layout);
    put16(image, pe_test::optionalOffset + 68, c.subsystem);
    if (c.magic == 0x10b) pe_test::makePe32(image);
    const CheckResult result = checkImage(image);
    EXPECT_EQ(result.error, "") << c.what;
    EXPECT_EQ(result.machine, c.machine) << c.what;
    EXPECT_EQ(result.subsystem, c.subsystem) << c.what;
    EXPECT_EQ(result.isSigned, c.withCertificate) << c.what;
    EXPECT_EQ(result.brandable, c.brandable) << c.what << ": " << result.reason;
  }
}

TEST(CheckImage, ReadsAByRvaDataEntryInAnotherSection) {
  Bytes tree = rawTree({{0, {{3, 0x80000018}}}, {0x18, {{1, 0x80000030}}}, {0x30, {{0, 0x48}}}});
  put32(tree, 0x48, 0x2010);  // inside .rdata, which is all 0x5a
  put32(tree, 0x4c, 5);
  put32(tree, 0x50, 1252);
  const ResourceTree read = pe_test::resourcesOf(programWithRawResources(tree));
  const ResourceData& data = read.at(ResourceKey::number(3)).at(ResourceKey::number(1)).at(ResourceKey::number(0));
  EXPECT_EQ(data.bytes, Bytes(5, 0x5a));
  EXPECT_EQ(data.codePage, 1252u);
}

TEST(CheckImage, TellsSignedFromUnsigned) {
  pe_test::TestImage layout = pe_test::programWith(pe_test::runtimeResources());
  EXPECT_EQ(checkImage(pe_test::buildImage(layout)).error, "");
  EXPECT_FALSE(imageIsSigned(pe_test::buildImage(layout)));
  layout.certificate = Bytes(24, 0x30);
  const CheckResult signedResult = checkImage(pe_test::buildImage(layout));
  EXPECT_EQ(signedResult.error, "");
  EXPECT_TRUE(signedResult.isSigned);
  EXPECT_TRUE(imageIsSigned(pe_test::buildImage(layout)));
  // Zero padding after the image is no data.
  layout.certificate.clear();
  // The certificate is removed first so that the padding follows the sections directly. Seven zero
  // bytes are accepted here, while a single byte of 1 is refused in the damage table.
  layout.trailing = Bytes(7, 0);
  EXPECT_EQ(checkImage(pe_test::buildImage(layout)).error, "");
}

TEST(ImageCheckSum, AgreesWithPefilesAlgorithm) {
  // Lengths around word boundaries, bytes that make the carries ripple.
  for (std::size_t size : {0x200u, 0x201u, 0x202u, 0x203u, 0x1001u}) {
    Bytes file(size);
    // The bytes run from 0xf3 to 0xff, so adding 16-bit words overflows again and again and the
    // carry has to be folded back in. The odd sizes leave a last byte without a partner.
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(0xff - (i * 7) % 13);
    EXPECT_EQ(imageCheckSum(file, pe_test::checkSumOffset), pe_test::independentCheckSum(file)) << size;
  }
  const Bytes image = program();
  EXPECT_EQ(imageCheckSum(image, pe_test::checkSumOffset), pe_test::get32(image, pe_test::checkSumOffset));
}

TEST(WriteImage, AnUnchangedModelGivesTheSameFile) {
  const Bytes file = program();
  // Reading and writing with no change between them must lose nothing: headers, padding and
  // checksum all take part in the comparison.
  EXPECT_EQ(writeImage(readImage(file)), file);
}

TEST(WriteImage, KeepsASymbolTableAfterTheSections) {
  Bytes file = program();
  const std::uint32_t symbols = static_cast<std::uint32_t>(file.size());
  put32(file, 0x44 + 8, symbols);
  put32(file, 0x44 + 12, 2);
  file.resize(file.size() + 2 * 18, 0x11);
  const Bytes strings = {8, 0, 0, 0, 'a', 'b', 'c', 0};
  file.insert(file.end(), strings.begin(), strings.end());
  put32(file, pe_test::checkSumOffset, pe_test::independentCheckSum(file));
  const Image image = readImage(file);
  EXPECT_EQ(image.symbolTableOffset, symbols);
  EXPECT_EQ(image.symbolTableSize, 2u * 18 + 8);
  EXPECT_EQ(writeImage(image), file);
}

}  // namespace
}  // namespace pe_brand
