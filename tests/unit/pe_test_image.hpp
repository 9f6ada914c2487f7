// Small PE32+ images for the resource editor's tests and fuzzer, built
// here from a description instead of by a linker: DOS header, PE headers,
// a section table and sections laid out one after another in the address
// space and in the file, an optional certificate table and trailing bytes.
// The header checksum is computed with pefile's algorithm (32-bit words),
// independently of the editor's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "resources.hpp"

namespace pe_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t dataSection = 0x40000040;  // initialised data, readable
constexpr std::uint32_t codeSection = 0x60000020;  // code, readable, executable
constexpr std::uint32_t peOffset = 0x40;
constexpr std::uint32_t optionalOffset = peOffset + 4 + 20;
constexpr std::uint32_t checkSumOffset = optionalOffset + 64;
constexpr std::uint32_t sectionTableOffset = optionalOffset + 240;

struct TestSection {
  std::string name;
  Bytes data;
  // The section's content for its address, when it depends on it (a
  // resource tree holds RVAs); replaces `data`.
  std::function<Bytes(std::uint32_t rva)> contentAt;
  std::uint32_t characteristics = dataSection;
  std::uint32_t virtualAddress = 0;  // 0: right after the section before
  Bytes gapBefore = {};              // bytes in the file before its raw data
};

struct TestImage {
  std::uint16_t machine = 0x8664;
  std::uint32_t fileAlignment = 0x200;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t headerSize = 0x400;  // SizeOfHeaders: room for 22 section headers
  std::vector<TestSection> sections;
  int resourceSection = -1;  // its address and size go into data directory 2
  Bytes certificate;         // appended 8-aligned, in data directory 4
  Bytes trailing;            // appended at the very end
};

inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t roundUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// pefile's generate_checksum: 32-bit words with the carry added back, folded
// to 16 bits, plus the length.
inline std::uint32_t independentCheckSum(const Bytes& file) {
  std::uint64_t sum = 0;
  const std::size_t size = file.size();
  for (std::size_t i = 0; i < size; i += 4) {
    if (i == checkSumOffset) continue;
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) word |= static_cast<std::uint32_t>(file[i + k]) << (8 * k);
    sum = (sum & 0xffffffffu) + word + (sum >> 32);
    if (sum > 0xffffffffu) sum = (sum & 0xffffffffu) + (sum >> 32);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  sum = sum + (sum >> 16);
  sum &= 0xffff;
  return static_cast<std::uint32_t>(sum + size);
}

inline Bytes buildImage(const TestImage& layout) {
  Bytes file(layout.headerSize, 0);
  file[0] = 'M';
  file[1] = 'Z';
  put32(file, 0x3c, peOffset);
  file[peOffset] = 'P';
  file[peOffset + 1] = 'E';
  const std::uint32_t coff = peOffset + 4;
  put16(file, coff, layout.machine);
  put16(file, coff + 2, static_cast<std::uint32_t>(layout.sections.size()));
  put16(file, coff + 16, 240);
  put16(file, coff + 18, 0x22);  // executable, large-address aware
  put16(file, optionalOffset, 0x20b);
  put32(file, optionalOffset + 16, 0x1000);      // entry point
  put32(file, optionalOffset + 24, 0x40000000);  // image base (low half)
  put32(file, optionalOffset + 32, layout.sectionAlignment);
  put32(file, optionalOffset + 36, layout.fileAlignment);
  put16(file, optionalOffset + 40, 6);
  put16(file, optionalOffset + 48, 6);
  put32(file, optionalOffset + 60, layout.headerSize);
  put16(file, optionalOffset + 68, 2);  // GUI
  put32(file, optionalOffset + 108, 16);

  std::uint64_t address = roundUp(layout.headerSize, layout.sectionAlignment);
  std::uint32_t initialised = 0;
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const TestSection& section = layout.sections[i];
    const auto rva = static_cast<std::uint32_t>(section.virtualAddress != 0 ? section.virtualAddress : address);
    Bytes data = section.contentAt ? section.contentAt(rva) : section.data;
    file.insert(file.end(), section.gapBefore.begin(), section.gapBefore.end());
    const std::size_t header = sectionTableOffset + 40 * i;
    for (std::size_t k = 0; k < section.name.size() && k < 8; ++k) file[header + k] = section.name[k];
    const auto rawSize = static_cast<std::uint32_t>(roundUp(data.size(), layout.fileAlignment));
    put32(file, header + 8, static_cast<std::uint32_t>(data.size()));
    put32(file, header + 12, rva);
    put32(file, header + 16, rawSize);
    put32(file, header + 20, rawSize == 0 ? 0 : static_cast<std::uint32_t>(file.size()));
    put32(file, header + 36, section.characteristics);
    if ((section.characteristics & 0x40) != 0) initialised += rawSize;
    if (static_cast<int>(i) == layout.resourceSection) {
      put32(file, optionalOffset + 112 + 8 * 2, rva);
      put32(file, optionalOffset + 112 + 8 * 2 + 4, static_cast<std::uint32_t>(data.size()));
    }
    data.resize(rawSize, 0);
    file.insert(file.end(), data.begin(), data.end());
    address = rva + roundUp(std::max<std::size_t>(data.size(), 1), layout.sectionAlignment);
  }
  put32(file, optionalOffset + 8, initialised);
  put32(file, optionalOffset + 56, static_cast<std::uint32_t>(address));
  if (!layout.certificate.empty()) {
    file.resize(roundUp(file.size(), 8), 0);
    put32(file, optionalOffset + 112 + 8 * 4, static_cast<std::uint32_t>(file.size()));
    put32(file, optionalOffset + 112 + 8 * 4 + 4, static_cast<std::uint32_t>(layout.certificate.size()));
    file.insert(file.end(), layout.certificate.begin(), layout.certificate.end());
  }
  file.insert(file.end(), layout.trailing.begin(), layout.trailing.end());
  put32(file, checkSumOffset, independentCheckSum(file));
  return file;
}

// Makes a built image PE32: the magic, and the data directories, which
// start 16 bytes earlier, their count with them (ImageBase becomes the high
// half of PE32+'s, 0; the rest of the header is not read).
inline void makePe32(Bytes& image) {
  put16(image, optionalOffset, 0x10b);
  put32(image, optionalOffset + 92, 16);
  for (int i = 0; i < 16; ++i) {
    put32(image, optionalOffset + 96 + 8 * i, get32(image, optionalOffset + 112 + 8 * i));
    put32(image, optionalOffset + 100 + 8 * i, get32(image, optionalOffset + 116 + 8 * i));
  }
}

// The section header `index` of an image: name, VirtualSize, address, raw
// size, raw offset.
struct SectionHeader {
  std::string name;
  std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
  Bytes raw;
};
inline std::vector<SectionHeader> sectionsOf(const Bytes& file) {
  std::vector<SectionHeader> result;
  const std::uint32_t count = get16(file, peOffset + 6);
  const std::uint32_t table = optionalOffset + get16(file, peOffset + 20);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t h = table + 40 * i;
    SectionHeader s;
    for (std::size_t k = 0; k < 8 && file[h + k] != 0; ++k) s.name.push_back(static_cast<char>(file[h + k]));
    s.virtualSize = get32(file, h + 8);
    s.virtualAddress = get32(file, h + 12);
    s.rawSize = get32(file, h + 16);
    s.rawOffset = get32(file, h + 20);
    s.raw.assign(file.begin() + s.rawOffset, file.begin() + s.rawOffset + s.rawSize);
    result.push_back(s);
  }
  return result;
}
inline std::uint32_t directoryRva(const Bytes& file, int index) {
  return get32(file, optionalOffset + 112 + 8 * index);
}
inline std::uint32_t directorySize(const Bytes& file, int index) {
  return get32(file, optionalOffset + 112 + 8 * index + 4);
}

// A resource section of hand-written tables: entries are (name field,
// target field) pairs, each table's entries given after its header.
struct RawTable {
  std::uint32_t offset;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  std::uint16_t namedCount = 0;
};
inline Bytes rawTree(const std::vector<RawTable>& tables, std::size_t size = 0x100) {
  Bytes out(size, 0);
  for (const RawTable& table : tables) {
    put16(out, table.offset + 12, table.namedCount);
    put16(out, table.offset + 14, static_cast<std::uint32_t>(table.entries.size() - table.namedCount));
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      put32(out, table.offset + 16 + 8 * i, table.entries[i].first);
      put32(out, table.offset + 16 + 8 * i + 4, table.entries[i].second);
    }
  }
  return out;
}

// A hostile resource section for `sectionRva`: `count` language entries of
// RT_VERSION name 1, leading to one data entry (`sharedEntry`) or to one
// each, and all data entries to the same `dataSize` bytes.
inline Bytes leavesSection(std::uint32_t count, bool sharedEntry, std::uint32_t dataSize, std::uint32_t sectionRva) {
  const std::uint32_t languages = 0x30;
  const std::uint32_t entries = languages + 16 + 8 * count;
  const std::uint32_t entryCount = sharedEntry ? 1 : count;
  const std::uint32_t data = entries + 16 * entryCount;
  std::vector<RawTable> tables = {{0, {{16, 0x80000018}}}, {0x18, {{1, 0x80000000 | languages}}}, {languages, {}}};
  for (std::uint32_t i = 0; i < count; ++i) tables[2].entries.emplace_back(i, entries + (sharedEntry ? 0 : 16 * i));
  Bytes section = rawTree(tables, data + dataSize);
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    put32(section, entries + 16 * i, sectionRva + data);
    put32(section, entries + 16 * i + 4, dataSize);
  }
  return section;
}

// Version information whose root (key and fixed part) holds `depth` empty
// blocks, each inside the one before: 8 bytes a level, so that 8,179 fill
// one 64 kB resource.
inline Bytes nestedVersionInfo(std::uint32_t depth);

// UTF-16 of an ASCII text.
inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// VS_VERSIONINFO written by hand, block by block: a fixed part with the
// given file and product version, one string table per entry of `tables`
// (key, then string pairs), and a Translation list.
struct StringTable {
  std::string key;
  std::vector<std::pair<std::string, std::string>> strings;
};
inline void versionBlock(Bytes& out, const std::string& key, std::uint16_t type, const Bytes& value,
                         std::uint16_t valueLength, const std::function<void(Bytes&)>& children) {
  out.resize(roundUp(out.size(), 4), 0);
  const std::size_t start = out.size();
  out.resize(start + 6, 0);
  put16(out, start + 2, valueLength);
  put16(out, start + 4, type);
  for (char c : key) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  out.resize(roundUp(out.size(), 4), 0);
  out.insert(out.end(), value.begin(), value.end());
  if (children) children(out);
  put16(out, start, static_cast<std::uint32_t>(out.size() - start));
}
inline Bytes utf16z(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}
inline Bytes versionInfo(std::uint32_t fileMs, std::uint32_t fileLs, std::uint32_t productMs, std::uint32_t productLs,
                         const std::vector<StringTable>& tables) {
  Bytes fixed(52, 0);
  put32(fixed, 0, 0xfeef04bd);
  put32(fixed, 4, 0x10000);
  put32(fixed, 8, fileMs);
  put32(fixed, 12, fileLs);
  put32(fixed, 16, productMs);
  put32(fixed, 20, productLs);
  put32(fixed, 24, 0x3f);
  put32(fixed, 32, 0x40004);
  put32(fixed, 36, 1);
  Bytes out;
  versionBlock(out, "VS_VERSION_INFO", 0, fixed, 52, [&](Bytes& o) {
    versionBlock(o, "StringFileInfo", 1, {}, 0, [&](Bytes& o2) {
      for (const StringTable& table : tables) {
        versionBlock(o2, table.key, 1, {}, 0, [&](Bytes& o3) {
          for (const auto& [key, value] : table.strings) {
            versionBlock(o3, key, 1, utf16z(value), static_cast<std::uint16_t>(value.size() + 1), {});
          }
        });
      }
    });
    versionBlock(o, "VarFileInfo", 1, {}, 0, [&](Bytes& o2) {
      Bytes translation;
      for (const StringTable& table : tables) {
        const auto both = static_cast<std::uint32_t>(std::stoul(table.key, nullptr, 16));
        translation.resize(translation.size() + 4);
        put16(translation, translation.size() - 4, both >> 16);
        put16(translation, translation.size() - 2, both & 0xffff);
      }
      versionBlock(o2, "Translation", 0, translation, static_cast<std::uint16_t>(translation.size()), {});
    });
  });
  return out;
}

inline Bytes nestedVersionInfo(std::uint32_t depth) {
  Bytes info = versionInfo(1, 2, 3, 4, {});
  info.resize(92);  // the root's header, key and fixed part only
  info.resize(92 + 8 * depth, 0);
  for (std::uint32_t i = 0; i < depth; ++i) put16(info, 92 + 8 * i, 8 * (depth - i));
  put16(info, 0, static_cast<std::uint32_t>(info.size()));
  return info;
}

// An icon group: header and one 14-byte entry per (image id, image size).
inline Bytes iconGroup(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& images) {
  Bytes out(6 + 14 * images.size(), 0);
  put16(out, 2, 1);
  put16(out, 4, static_cast<std::uint32_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::size_t e = 6 + 14 * i;
    out[e] = out[e + 1] = static_cast<std::uint8_t>(16 << i);
    put16(out, e + 4, 1);
    put16(out, e + 6, 32);
    put32(out, e + 8, images[i].second);
    put16(out, e + 12, images[i].first);
  }
  return out;
}

// The usual layout: code, read-only data, resources, relocations.
inline TestImage programWith(const pe_brand::ResourceTree& tree) {
  TestImage layout;
  layout.sections.push_back({".text", Bytes(0x300, 0xc3), {}, codeSection});
  layout.sections.push_back({".rdata", Bytes(0x180, 0x5a), {}, dataSection});
  layout.sections.push_back(
      {".rsrc", {}, [tree](std::uint32_t rva) { return pe_brand::serializeResourceTree(tree, rva); }, dataSection});
  layout.sections.push_back({".reloc", Bytes(0x20, 0x0c), {}, 0x42000040});
  layout.resourceSection = 2;
  return layout;
}

inline pe_brand::ResourceData data(Bytes bytes, std::uint32_t codePage = 0) { return {std::move(bytes), codePage}; }

// The resource tree of an image file (the image model refers to the file,
// so the file is held here while it is read).
inline pe_brand::ResourceTree resourcesOf(const Bytes& file) {
  return pe_brand::readResourceTree(pe_brand::readImage(file));
}

// A runtime's resources: version information in the neutral language, an
// icon group of two images, a manifest and a resource of a kind the editor
// does not know, named.
inline pe_brand::ResourceTree runtimeResources() {
  using pe_brand::ResourceKey;
  pe_brand::ResourceTree tree;
  tree[ResourceKey::number(pe_brand::rtVersion)][ResourceKey::number(1)][ResourceKey::number(0)] =
      data(versionInfo(0x110000, 0x90001, 0x110000, 0x90000,
                       {{"000004b0",
                         {{"CompanyName", "Upstream"},
                          {"FileDescription", "Platform binary"},
                          {"FileVersion", "17.0.9.1"},
                          {"Full Version", "17.0.9+9"},
                          {"InternalName", "javaw"},
                          {"OriginalFilename", "javaw.exe"},
                          {"ProductName", "Platform 17"},
                          {"ProductVersion", "17.0.9"}}}}));
  tree[ResourceKey::number(pe_brand::rtIcon)][ResourceKey::number(1)][ResourceKey::number(0)] = data(Bytes(40, 1));
  tree[ResourceKey::number(pe_brand::rtIcon)][ResourceKey::number(2)][ResourceKey::number(0)] = data(Bytes(24, 2));
  tree[ResourceKey::number(pe_brand::rtGroupIcon)][ResourceKey::number(1)][ResourceKey::number(0)] =
      data(iconGroup({{1, 40}, {2, 24}}));
  tree[ResourceKey::number(pe_brand::rtManifest)][ResourceKey::number(1)][ResourceKey::number(0x409)] =
      data({'<', 'a', '/', '>'}, 65001);
  tree[ResourceKey::text(u"MYDATA")][ResourceKey::text(u"Blob")][ResourceKey::number(0x407)] = data({9, 8, 7}, 1252);
  return tree;
}

// The launcher's icon: group "APP", neutral language, images 1..3.
inline pe_brand::ResourceTree launcherIcons() {
  using pe_brand::ResourceKey;
  pe_brand::ResourceTree tree;
  for (std::uint16_t id = 1; id <= 3; ++id) {
    tree[ResourceKey::number(pe_brand::rtIcon)][ResourceKey::number(id)][ResourceKey::number(0)] =
        data(Bytes(100u * id, static_cast<std::uint8_t>(0x80 + id)));
  }
  tree[ResourceKey::number(pe_brand::rtGroupIcon)][ResourceKey::text(u"APP")][ResourceKey::number(0)] =
      data(iconGroup({{1, 100}, {2, 200}, {3, 300}}));
  tree[ResourceKey::number(pe_brand::rtVersion)][ResourceKey::number(1)][ResourceKey::number(0x409)] =
      data(versionInfo(0x10001, 0x10000, 0x10001, 0x10000, {{"040904b0", {{"ProductName", "Launcher"}}}}));
  return tree;
}

}  // namespace pe_test
