// The resource tree of an image: type -> name -> language -> data.
//
// Reading (readResourceTree):
//  - the tree starts at the resource data directory's RVA; every offset in
//    it is relative to that address, and every table, entry and string must
//    lie inside the data of the section that holds it;
//  - exactly three levels: the entries of the type and name levels lead to
//    directories, those of the language level to data entries; a directory
//    below the language level is "deeper than three levels";
//  - a directory reached twice (a loop, or two entries sharing one) is
//    refused, as are two entries of one directory with the same key, an id
//    above 0xffff and entries whose kind (named or id) does not match the
//    directory's counts;
//  - a data entry holds the RVA of its data, which may lie in any section:
//    it is read from there, checked;
//  - a data entry reached from two leaves is refused (the model would copy
//    its data for each), and all data read, each entry once, comes to at
//    most the file's size: memory stays bounded by the input's size.
//
// Writing (serializeResourceTree), for a given section RVA, in the standard
// layout: all directory tables (the root, then each type's, then each
// name's), each followed by its entries, named entries first in ascending
// order of their case-insensitive names, then id entries in ascending
// order; then the directory strings (length and UTF-16, no terminator);
// then the data entries; then the data, each 8-aligned. Time stamps,
// versions and characteristics of the tables are zero.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "binary.hpp"
#include "pe_image.hpp"

namespace pe_brand {

constexpr std::uint16_t rtIcon = 3;
constexpr std::uint16_t rtGroupIcon = 14;
constexpr std::uint16_t rtVersion = 16;
constexpr std::uint16_t rtManifest = 24;

// A resource type, name or language: a number or a UTF-16 name.
struct ResourceKey {
  bool named = false;
  std::uint16_t id = 0;
  std::u16string name;

  static ResourceKey number(std::uint16_t id) { return {false, id, {}}; }
  static ResourceKey text(std::u16string name) { return {true, 0, std::move(name)}; }
  std::string display() const;
};

// The order of a directory's entries: names first, compared without regard
// to letter case (ASCII and Latin-1 letters) and then as stored, then ids.
bool operator<(const ResourceKey& a, const ResourceKey& b);
bool operator==(const ResourceKey& a, const ResourceKey& b);

struct ResourceData {
  ByteVector bytes;
  std::uint32_t codePage = 0;
};
inline bool operator==(const ResourceData& a, const ResourceData& b) {
  return a.bytes == b.bytes && a.codePage == b.codePage;
}

using LanguageTable = std::map<ResourceKey, ResourceData>;
using NameTable = std::map<ResourceKey, LanguageTable>;
using ResourceTree = std::map<ResourceKey, NameTable>;

// The image's tree (empty when it has no resource directory); throws
// FormatError. With `bytes`, also the address ranges the tree is made of:
// its tables, strings, data entries and data.
ResourceTree readResourceTree(const Image& image, std::vector<RvaRange>* bytes = nullptr);

// The resource section's bytes for the tree placed at `sectionRva`. The
// size does not depend on the RVA.
ByteVector serializeResourceTree(const ResourceTree& tree, std::uint32_t sectionRva);

}  // namespace pe_brand
