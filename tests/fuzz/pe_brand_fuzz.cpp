// The resource editor on any bytes as the image to brand (the icons always
// come from the same small launcher image).
//  - reading, checking and branding never crash, nor use unbounded memory
//    or stack (run_fuzzer.cmake caps both);
//  - check and brand agree: what check calls not a PE image or not
//    brandable, brand refuses with the same reason; what brand accepts,
//    check calls brandable;
//  - when the image reads and branding succeeds, the result reads again
//    with the same checks, carries no signature, holds the product's
//    strings in every RT_VERSION entry and the launcher's icons, keeps
//    every other resource, and keeps every section but the rewritten one at
//    its address and file offset with the same bytes, and every byte of the
//    file after the headers (between sections too) up to the end of the old
//    sections but the rewritten section's.
#include "brand.hpp"
#include "fuzz_check.hpp"
#include "pe_image.hpp"
#include "pe_test_image.hpp"
#include "resources.hpp"
#include "version_info.hpp"

namespace {

using namespace pe_brand;

const Branding branding{"Acme \"Q\" & S\xc3\xb6hne", "Acme Studio", "Acme \xc2\xa9", "4.2.7", "\xc2\xa9 2026 Acme"};

const ByteVector& launcher() {
  static const ByteVector image = pe_test::buildImage(pe_test::programWith(pe_test::launcherIcons()));
  return image;
}

// Block keys compare without regard to ASCII letter case, as the version
// API reads them (and the editor edits them).
bool sameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool hasBrandedStrings(const ResourceData& data) {
  const VersionBlock root = parseVersionInfo(data.bytes);
  bool anyTable = false;
  for (const VersionBlock& files : root.children) {
    if (!sameKey(files.key, u"StringFileInfo")) continue;
    for (const VersionBlock& table : files.children) {
      const VersionBlock* product = findChild(table, u"ProductName");
      const VersionBlock* version = findChild(table, u"ProductVersion");
      if (product == nullptr || textValue(*product) != u"Acme \u00a9") return false;
      if (version == nullptr || textValue(*version) != u"4.2.7") return false;
      anyTable = true;
    }
  }
  const ByteView fixed = ByteView::of(root.value, "offset", "", "the fixed part");
  return anyTable && fixed.u32(16, "ProductVersionMS") == 0x40002 && fixed.u32(20, "ProductVersionLS") == 0x70000;
}

ByteVector rawBytes(const Image& image, const Section& section) {
  const ByteView raw = image.rawData(section);
  return raw.copy(raw.begin(), raw.end() - raw.begin(), "raw data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteVector input(data, data + size);
  const CheckResult check = checkImage(input);
  const BrandResult result = brandImage(input, launcher(), branding);
  if (!check.error.empty()) {
    FUZZ_CHECK(result.error == check.error);
    return 0;
  }
  if (!check.brandable) {
    FUZZ_CHECK(result.error == check.reason);
    return 0;
  }
  if (!result.error.empty()) return 0;
  FUZZ_CHECK(queryVersion(input).error.empty());

  FUZZ_CHECK(checkImage(result.image).error.empty());
  FUZZ_CHECK(!imageIsSigned(result.image));
  const Image before = readImage(input);
  const Image after = readImage(result.image);
  FUZZ_CHECK(imageCheckSum(result.image, after.optionalHeaderOffset + OptionalHeader::checkSumOffset) ==
             after.optional.checkSum);
  FUZZ_CHECK(after.coff.machine == before.coff.machine);

  const std::uint32_t resourceRva = after.directory(resourceDirectoryIndex).rva;
  FUZZ_CHECK(after.sections.size() >= before.sections.size());
  for (std::size_t i = 0; i < before.sections.size(); ++i) {
    const Section& old = before.sections[i];
    const Section& now = after.sections[i];
    FUZZ_CHECK(now.virtualAddress == old.virtualAddress);
    if (now.virtualAddress == resourceRva) continue;  // rewritten in place
    FUZZ_CHECK(now.pointerToRawData == old.pointerToRawData);
    FUZZ_CHECK(rawBytes(after, now) == rawBytes(before, old));
    FUZZ_CHECK(now.virtualSize == old.virtualSize);
  }
  FUZZ_CHECK(after.symbolTableSize == before.symbolTableSize && after.symbolTableOffset == before.symbolTableOffset);
  // Every byte after the headers up to the old sections' end, but for the
  // resource section rewritten in place.
  std::uint64_t rewrittenBegin = 0, rewrittenEnd = 0;
  for (std::size_t i = 0; i < before.sections.size(); ++i) {
    if (after.sections[i].virtualAddress == resourceRva) {
      rewrittenBegin = after.sections[i].pointerToRawData;
      rewrittenEnd = rewrittenBegin + after.sections[i].sizeOfRawData;
    }
  }
  FUZZ_CHECK(result.image.size() >= before.keptEnd);
  for (std::uint64_t at = before.optional.sizeOfHeaders; at < before.keptEnd; ++at) {
    if (at >= rewrittenBegin && at < rewrittenEnd) continue;
    FUZZ_CHECK(result.image[at] == input[at]);
  }

  ResourceTree oldTree = readResourceTree(before);
  ResourceTree newTree = readResourceTree(after);
  for (const auto& [name, languages] : newTree.at(ResourceKey::number(rtVersion))) {
    for (const auto& [language, entry] : languages) FUZZ_CHECK(hasBrandedStrings(entry));
  }
  FUZZ_CHECK(newTree.at(ResourceKey::number(rtVersion)).size() == oldTree.at(ResourceKey::number(rtVersion)).size());
  const ResourceTree icons = pe_test::launcherIcons();
  FUZZ_CHECK(newTree.at(ResourceKey::number(rtGroupIcon)) == icons.at(ResourceKey::number(rtGroupIcon)));
  FUZZ_CHECK(newTree.at(ResourceKey::number(rtIcon)) == icons.at(ResourceKey::number(rtIcon)));
  for (std::uint16_t type : {rtVersion, rtGroupIcon, rtIcon}) {
    oldTree.erase(ResourceKey::number(type));
    newTree.erase(ResourceKey::number(type));
  }
  FUZZ_CHECK(newTree == oldTree);
  return 0;
}
