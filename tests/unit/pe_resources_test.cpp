// The resource tree: round trips and the standard layout Windows' lookup
// (a binary search) depends on.
#include <gtest/gtest.h>

#include "pe_test_image.hpp"
#include "resources.hpp"

namespace pe_brand {
namespace {

using pe_test::Bytes;
using pe_test::get16;
using pe_test::get32;

// Adds to the runtime's resources a type whose names are both texts and numbers, an empty
// resource, and one name in two languages. The 13-byte and 1-byte data end off any alignment
// boundary.
ResourceTree mixedTree() {
  ResourceTree tree = pe_test::runtimeResources();
  // Names that sort differently with and without regard to case.
  for (const char16_t* name : {u"b", u"A", u"C", u"a_long_name", u"\u00e9t\u00e9"}) {
    tree[ResourceKey::text(u"MIXED")][ResourceKey::text(name)][ResourceKey::number(0x409)] =
        pe_test::data({static_cast<std::uint8_t>(name[0])}, 1200);
  }
  tree[ResourceKey::text(u"MIXED")][ResourceKey::number(7)][ResourceKey::number(0)] = pe_test::data({});
  tree[ResourceKey::number(6)][ResourceKey::number(1)][ResourceKey::number(0x407)] = pe_test::data(Bytes(13, 6));
  tree[ResourceKey::number(6)][ResourceKey::number(1)][ResourceKey::number(0x409)] = pe_test::data(Bytes(1, 7));
  return tree;
}

TEST(ResourceTree, SerializedTreeReadsBackTheSame) {
  const ResourceTree tree = mixedTree();
  EXPECT_EQ(pe_test::resourcesOf(pe_test::buildImage(pe_test::programWith(tree))), tree);
}

TEST(ResourceTree, SizeDoesNotDependOnTheAddress) {
  const ResourceTree tree = mixedTree();
  // The two addresses lie far apart, so an address that influenced padding or layout would change
  // the length.
  EXPECT_EQ(serializeResourceTree(tree, 0).size(), serializeResourceTree(tree, 0x7fff0000).size());
}

TEST(ResourceTree, NamedEntriesFirstWithoutRegardToCaseThenIdsAscending) {
  ResourceTree tree;
  // Plain code unit order would give A, C, a, b. "A" and "a" are equal without regard to case, yet
  // must both survive as separate entries, the capital first.
  for (const char16_t* name : {u"b", u"A", u"C", u"a"}) {
    tree[ResourceKey::text(name)][ResourceKey::number(1)][ResourceKey::number(0)] = pe_test::data({1});
  }
  for (std::uint16_t id : {24, 3, 16}) {
    tree[ResourceKey::number(id)][ResourceKey::number(1)][ResourceKey::number(0)] = pe_test::data({2});
  }
  const Bytes out = serializeResourceTree(tree, 0x5000);
  EXPECT_EQ(get16(out, 12), 4u);  // named
  EXPECT_EQ(get16(out, 14), 3u);  // ids
  std::vector<std::u16string> names;
  for (int i = 0; i < 4; ++i) {
    // Entries are 8 bytes each after the 16-byte table header. A set top bit marks a name, the
    // other bits being its string's offset in the section.
    const std::uint32_t field = get32(out, 16 + 8 * i);
    ASSERT_NE(field & 0x80000000u, 0u);
    const std::uint32_t at = field & 0x7fffffffu;
    std::u16string name;
    // The string is a 16-bit count of code units followed by the units themselves, with no
    // terminator to stop at.
    for (std::uint32_t k = 0; k < get16(out, at); ++k)
      name.push_back(static_cast<char16_t>(get16(out, at + 2 + 2 * k)));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a", u"b", u"C"}));
  // The ids follow the four names, at entries 4 to 6. Their top bit is clear, so the whole field
  // equals the id.
  EXPECT_EQ(get32(out, 16 + 8 * 4), 3u);
  EXPECT_EQ(get32(out, 16 + 8 * 5), 16u);
  EXPECT_EQ(get32(out, 16 + 8 * 6), 24u);
}

TEST(ResourceTree, DataEntriesHoldRvasOfEightAlignedData) {
  ResourceTree tree;
  // Lengths of 3, 6 and 9 bytes force padding between the data, and the code page equals the id so
  // that swapped entries are noticed.
  for (std::uint16_t id = 1; id <= 3; ++id) {
    tree[ResourceKey::number(10)][ResourceKey::number(id)][ResourceKey::number(0)] =
        pe_test::data(Bytes(id * 3, static_cast<std::uint8_t>(id)), id);
  }
  const std::uint32_t rva = 0x7000;
  const Bytes out = serializeResourceTree(tree, rva);
  // root -> type 10 -> name id -> its language table's only entry.
  const std::uint32_t typeTable = get32(out, 20) & 0x7fffffffu;
  for (std::uint16_t id = 1; id <= 3; ++id) {
    const std::uint32_t nameTable = get32(out, typeTable + 16 + 8 * (id - 1) + 4) & 0x7fffffffu;
    const std::uint32_t entry = get32(out, nameTable + 16 + 4);
    ASSERT_EQ(get32(out, nameTable + 16 + 4) & 0x80000000u, 0u);
    // Table and entry offsets count from the section's start, but this field is an RVA, so `rva`
    // is subtracted before indexing `out`.
    const std::uint32_t dataRva = get32(out, entry);
    EXPECT_EQ(dataRva % 8, 0u);
    EXPECT_EQ(get32(out, entry + 4), id * 3u);
    EXPECT_EQ(get32(out, entry + 8), id);
    ASSERT_LE(dataRva - rva + id * 3u, out.size());
    EXPECT_EQ(Bytes(out.begin() + (dataRva - rva), out.begin() + (dataRva - rva + id * 3)),
              Bytes(id * 3, static_cast<std::uint8_t>(id)));
  }
}

TEST(ResourceTree, AnImageWithoutResourcesHasAnEmptyTree) {
  pe_test::TestImage layout = pe_test::programWith({});
  layout.resourceSection = -1;
  EXPECT_TRUE(pe_test::resourcesOf(pe_test::buildImage(layout)).empty());
}

}  // namespace
}  // namespace pe_brand
