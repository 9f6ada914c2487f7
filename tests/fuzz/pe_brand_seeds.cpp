// Writes the resource editor's seed corpus (corpus/pe_brand/) from the
// test image builder: small images under the fuzzer's 4096-byte limit,
// hostile ones among them.
//   build/fuzz/tests/fuzz/pe_brand_seeds tests/fuzz/corpus/pe_brand
#include <fstream>
#include <string>

#include "pe_test_image.hpp"

namespace {

pe_test::TestImage small(const pe_brand::ResourceTree& tree) {
  pe_test::TestImage layout = pe_test::programWith(tree);
  layout.headerSize = 0x200;
  layout.sections.erase(layout.sections.begin() + 1);  // no .rdata
  layout.sections[0].data.resize(0x20);
  layout.resourceSection = 1;
  return layout;
}

void write(const std::string& folder, const std::string& name, const pe_test::Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  using pe_brand::ResourceKey;
  pe_brand::ResourceTree neutral = pe_test::runtimeResources();
  neutral.erase(ResourceKey::text(u"MYDATA"));
  write(folder, "neutral-version", pe_test::buildImage(small(neutral)));

  pe_brand::ResourceTree twoLanguages;
  auto& versions = twoLanguages[ResourceKey::number(pe_brand::rtVersion)][ResourceKey::number(1)];
  versions[ResourceKey::number(0x409)] =
      pe_test::data(pe_test::versionInfo(1, 2, 3, 4, {{"040904b0", {{"CompanyName", "Old"}, {"Comments", "x"}}}}));
  versions[ResourceKey::number(0x407)] = pe_test::data(pe_test::versionInfo(1, 2, 3, 4, {{"040704e4", {}}}), 1252);
  twoLanguages[ResourceKey::text(u"MYDATA")][ResourceKey::text(u"Blob")][ResourceKey::number(0)] =
      pe_test::data({1, 2, 3});
  write(folder, "two-languages", pe_test::buildImage(small(twoLanguages)));

  pe_test::TestImage signedImage = small(neutral);
  signedImage.certificate = pe_test::Bytes(16, 0x30);
  write(folder, "signed", pe_test::buildImage(signedImage));

  pe_test::TestImage resourcesLast = small(neutral);
  resourcesLast.sections.pop_back();
  write(folder, "resources-last", pe_test::buildImage(resourcesLast));

  pe_test::TestImage arm64 = small(neutral);
  arm64.machine = 0xaa64;
  write(folder, "arm64", pe_test::buildImage(arm64));

  // Code after the tree in an executable resource section, the last one;
  // data between sections.
  pe_test::TestImage codeInResources = small(neutral);
  codeInResources.sections.pop_back();
  codeInResources.sections[1].characteristics = 0xe0000060;
  codeInResources.sections[1].contentAt = [neutral](std::uint32_t rva) {
    pe_test::Bytes content = pe_brand::serializeResourceTree(neutral, rva);
    content.insert(content.end(), 0x20, 0xc3);
    return content;
  };
  write(folder, "code-in-resources", pe_test::buildImage(codeInResources));
  pe_test::TestImage gap = small(neutral);
  gap.sections[2].gapBefore = pe_test::Bytes(0x200, 0xdb);
  write(folder, "data-between-sections", pe_test::buildImage(gap));

  pe_brand::ResourceTree noVersion = neutral;
  noVersion.erase(ResourceKey::number(pe_brand::rtVersion));
  write(folder, "no-version-information", pe_test::buildImage(small(noVersion)));

  // The hostile images of the unit tests, small: leaves sharing one data
  // entry, data entries sharing one piece of data, version blocks nested
  // deeper than the format needs. (.rsrc lies at RVA 0x2000 here.)
  const auto withSection = [&](const pe_test::Bytes& section) {
    pe_test::TestImage layout = small({});
    layout.sections[1].contentAt = nullptr;
    layout.sections[1].data = section;
    return pe_test::buildImage(layout);
  };
  write(folder, "shared-data-entry", withSection(pe_test::leavesSection(3, true, 0x40, 0x2000)));
  write(folder, "overlapping-data", withSection(pe_test::leavesSection(40, false, 0x100, 0x2000)));
  pe_brand::ResourceTree nested;
  nested[ResourceKey::number(pe_brand::rtVersion)][ResourceKey::number(1)][ResourceKey::number(0)] =
      pe_test::data(pe_test::nestedVersionInfo(20));
  write(folder, "nested-version-blocks", pe_test::buildImage(small(nested)));
  return 0;
}
