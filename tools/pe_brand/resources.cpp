#include "resources.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace pe_brand {
namespace {

// Set in an entry's first field, it marks the other 31 bits as the offset of a name string; set in
// the second, as the offset of a subdirectory.
constexpr std::uint32_t highBit = 0x80000000u;
constexpr std::uint32_t directorySize = 16;
constexpr std::uint32_t entrySize = 8;
constexpr std::uint32_t dataEntrySize = 16;
constexpr int languageLevel = 2;
const char* const levelNames[] = {"type", "name", "language"};

// Upper-cases ASCII and Latin-1 letters: 0x61 becomes 0x41, 0xe9 becomes 0xc9. The division sign
// 0xf7 is no letter, and 0xff stays as it is because subtracting 0x20 would give the unrelated
// 0xdf.
char16_t folded(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

class TreeReader {
 public:
  TreeReader(const Image& image, std::vector<RvaRange>* bytes)
      : image_(image),
        bytes_(bytes),
        base_(image.directory(resourceDirectoryIndex).rva),
        section_(sectionView(image, base_, "the resource directory")) {}

  ResourceTree read() {
    ResourceTree tree;
    for (auto& [type, typeOffset] : directory(0, 0, "the resource root")) {
      // Creates the key even when the directory below turns out empty, so a type without names
      // stays in the tree.
      NameTable& names = tree[type];
      for (auto& [name, nameOffset] : directory(typeOffset, 1, "type " + type.display())) {
        LanguageTable& languages = names[name];
        const std::string where = "type " + type.display() + ", name " + name.display();
        for (auto& [language, dataOffset] : directory(nameOffset, languageLevel, where)) {
          languages[language] = data(dataOffset, where + ", language " + language.display());
        }
      }
    }
    return tree;
  }

 private:
  // The entries of the directory at `offset` on `level`: key and the offset
  // they lead to (a directory below the language level, a data entry on it).
  std::vector<std::pair<ResourceKey, std::uint32_t>> directory(std::uint32_t offset, int level,
                                                               const std::string& owner) {
    const std::string what = "the resource directory of " + owner;
    const std::uint64_t at = base_ + offset;
    if (!visited_.insert(offset).second) {
      refuse(what + " at RVA " + hex(at) + " is reached twice: the resource tree loops");
    }
    const std::uint32_t namedCount = section_.u16(at + 12, what);
    const std::uint32_t idCount = section_.u16(at + 14, what);
    const ByteView entries = section_.view(
        at, directorySize + static_cast<std::uint64_t>(namedCount + idCount) * entrySize, what + " and its entries");
    used(entries.begin(), entries.end());
    std::vector<std::pair<ResourceKey, std::uint32_t>> result;
    std::set<ResourceKey> keys;
    for (std::size_t i = 0; i < namedCount + idCount; ++i) {
      const std::uint64_t entryAt = at + directorySize + i * entrySize;
      const std::string entry = what + ", entry " + std::to_string(i);
      const std::uint32_t nameField = entries.u32(entryAt, entry);
      const std::uint32_t target = entries.u32(entryAt + 4, entry);
      const bool named = (nameField & highBit) != 0;
      if (named != (i < namedCount)) {
        refuse(entry + (named ? " is named among the id entries" : " is an id among the named entries"));
      }
      ResourceKey key;
      if (named) {
        key = ResourceKey::text(string(nameField & ~highBit, entry));
      } else {
        if (nameField > 0xffff) refuse(entry + ": id " + hex(nameField) + " is above 0xffff");
        key = ResourceKey::number(static_cast<std::uint16_t>(nameField));
      }
      if (!keys.insert(key).second) refuse(entry + ": " + key.display() + " appears twice");
      const bool leadsToDirectory = (target & highBit) != 0;
      if (level == languageLevel && leadsToDirectory) {
        refuse(entry + " leads to another directory: the resource tree is deeper than three levels");
      }
      if (level < languageLevel && !leadsToDirectory) {
        refuse(entry + " leads to data on the " + levelNames[level] + " level, where a directory belongs");
      }
      result.emplace_back(std::move(key), target & ~highBit);
    }
    return result;
  }

  std::u16string string(std::uint32_t offset, const std::string& owner) const {
    const std::string what = owner + ": the name string";
    const std::uint64_t at = base_ + offset;
    const std::uint16_t length = section_.u16(at, what);
    const ByteView units = section_.view(at + 2, static_cast<std::uint64_t>(length) * 2, what);
    used(at, units.end());
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(units.u16(at + 2 + 2 * i, what)));
    return text;
  }

  // A data entry is read once: leaves sharing one would each get a copy of
  // its data (a few bytes of table standing for any number of copies), and
  // the total of all data, each entry counted once, is at most the file's
  // size, as the data lies in it.
  ResourceData data(std::uint32_t offset, const std::string& owner) {
    const std::string what = owner + ": the data entry";
    const std::uint64_t at = base_ + offset;
    if (!dataEntries_.insert(offset).second) {
      refuse(what + " at RVA " + hex(at) +
             " is shared with another leaf of the resource tree; shared resource data is not supported");
    }
    const std::uint32_t rva = section_.u32(at, what);
    const std::uint32_t size = section_.u32(at + 4, what);
    ResourceData result;
    result.codePage = section_.u32(at + 8, what);
    used(at, at + dataEntrySize);
    dataTotal_ += size;
    if (dataTotal_ > image_.fileSize) {
      refuse(owner + ": the resource data read comes to " + hex(dataTotal_) + " bytes, more than the image's " +
             hex(image_.fileSize) + " bytes: data entries overlap");
    }
    if (size != 0) {
      result.bytes = sectionView(image_, rva, owner + ": the data").copy(rva, size, owner + ": the data");
      used(rva, static_cast<std::uint64_t>(rva) + size);
    }
    return result;
  }

  void used(std::uint64_t begin, std::uint64_t end) const {
    if (bytes_ != nullptr) bytes_->push_back({begin, end});
  }

  const Image& image_;
  std::vector<RvaRange>* bytes_;
  // Declared before section_, whose initialiser uses it.
  std::uint64_t base_;
  ByteView section_;
  std::set<std::uint32_t> visited_;
  std::set<std::uint32_t> dataEntries_;
  std::uint64_t dataTotal_ = 0;
};

// Appends one directory table. Entries must arrive with the named ones first, as the two counts
// are all that separates the groups. A named entry's first field is written as 0 and its position
// noted in namePatches, to be filled in when the string is placed.
void appendEntries(ByteVector& out, const std::vector<std::pair<const ResourceKey*, std::uint32_t>>& entries,
                   std::vector<std::pair<const ResourceKey*, std::size_t>>& namePatches) {
  const auto named = static_cast<std::uint16_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.first->named; }));
  appendU32(out, 0);  // Characteristics
  appendU32(out, 0);  // TimeDateStamp
  appendU32(out, 0);  // MajorVersion, MinorVersion
  appendU16(out, named);
  appendU16(out, static_cast<std::uint16_t>(entries.size() - named));
  for (const auto& [key, target] : entries) {
    if (key->named) namePatches.emplace_back(key, out.size());
    appendU32(out, key->named ? 0 : key->id);
    appendU32(out, target);
  }
}

}  // namespace

// For messages: characters outside printable ASCII become '?', so different names can look alike.
std::string ResourceKey::display() const {
  if (!named) return std::to_string(id);
  std::string shown = "\"";
  for (char16_t c : name) shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  return shown + "\"";
}

// Named keys sort before ids, ids by number, names by folded characters and then by length. The
// final exact comparison keeps "ABC" and "abc" apart, in that order, where folding alone would
// make them equivalent.
bool operator<(const ResourceKey& a, const ResourceKey& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (folded(a.name[i]) != folded(b.name[i])) return folded(a.name[i]) < folded(b.name[i]);
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

bool operator==(const ResourceKey& a, const ResourceKey& b) {
  return a.named == b.named && a.id == b.id && a.name == b.name;
}

ResourceTree readResourceTree(const Image& image, std::vector<RvaRange>* bytes) {
  const DataDirectory directory = image.directory(resourceDirectoryIndex);
  if (directory.rva == 0 && directory.size == 0) return {};
  return TreeReader(image, bytes).read();
}

// The result must be placed at the start of the section at `sectionRva`. One leaf with id keys and
// 10 bytes of data, at 0x4000: tables at 0, 24 and 48, the data entry at 72, the data at 88 (RVA
// 0x4058), 104 bytes in all.
ByteVector serializeResourceTree(const ResourceTree& tree, std::uint32_t sectionRva) {
  std::size_t leafCount = 0;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) leafCount += languages.size();
  }

  ByteVector out;
  // Where each named entry's string offset goes, in the order of the tables.
  std::vector<std::pair<const ResourceKey*, std::size_t>> namePatches;
  // Tables, breadth first: root, each type's, each name's.
  std::uint32_t next = directorySize + entrySize * static_cast<std::uint32_t>(tree.size());
  {
    std::vector<std::pair<const ResourceKey*, std::uint32_t>> entries;
    for (const auto& [type, names] : tree) {
      // Offsets are handed out before the tables exist, so the loops below must append tables in
      // this same order. Two types with 1 and 3 names: the root takes 32 bytes, the type tables
      // start at 32 and 56, the first language table at 96.
      entries.emplace_back(&type, highBit | next);
      next += directorySize + entrySize * static_cast<std::uint32_t>(names.size());
    }
    appendEntries(out, entries, namePatches);
  }
  for (const auto& [type, names] : tree) {
    std::vector<std::pair<const ResourceKey*, std::uint32_t>> entries;
    for (const auto& [name, languages] : names) {
      entries.emplace_back(&name, highBit | next);
      next += directorySize + entrySize * static_cast<std::uint32_t>(languages.size());
    }
    appendEntries(out, entries, namePatches);
  }
  // The data entries' offsets are known once the strings are laid out; the
  // language tables are patched with them below.
  std::vector<std::size_t> leafPatches;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      std::vector<std::pair<const ResourceKey*, std::uint32_t>> entries;
      for (const auto& [language, data] : languages) entries.emplace_back(&language, 0);
      // Position of the first entry's second field: past the 16-byte header and the 4-byte key.
      // Taken before the table is appended.
      const std::size_t first = out.size() + directorySize + 4;
      appendEntries(out, entries, namePatches);
      for (std::size_t i = 0; i < entries.size(); ++i) leafPatches.push_back(first + i * entrySize);
    }
  }

  // Directory strings.
  for (const auto& [key, patch] : namePatches) {
    // The string starts at the current end of the output.
    writeU32(out, patch, highBit | static_cast<std::uint32_t>(out.size()));
    appendU16(out, static_cast<std::uint16_t>(key->name.size()));
    for (char16_t c : key->name) appendU16(out, static_cast<std::uint16_t>(c));
  }
  padTo(out, 8);

  // Data entries, then the data.
  const std::size_t entriesStart = out.size();
  // Predicts where the data will start; the steps of this offset must match the padding in the
  // last loop, or the RVAs would point elsewhere.
  std::uint64_t dataOffset = alignUp(entriesStart + leafCount * dataEntrySize, 8);
  std::size_t leaf = 0;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, data] : languages) {
        // The high bit stays clear, which marks a data entry. Leaves are visited in the order
        // leafPatches was filled.
        writeU32(out, leafPatches[leaf], static_cast<std::uint32_t>(out.size()));
        appendU32(out, static_cast<std::uint32_t>(sectionRva + dataOffset));
        appendU32(out, static_cast<std::uint32_t>(data.bytes.size()));
        appendU32(out, data.codePage);
        appendU32(out, 0);
        dataOffset = alignUp(dataOffset + data.bytes.size(), 8);
        ++leaf;
      }
    }
  }
  padTo(out, 8);
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, data] : languages) {
        out.insert(out.end(), data.bytes.begin(), data.bytes.end());
        padTo(out, 8);
      }
    }
  }
  return out;
}

}  // namespace pe_brand
