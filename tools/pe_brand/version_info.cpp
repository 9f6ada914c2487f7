#include "version_info.hpp"

#include <algorithm>

namespace pe_brand {
namespace {

constexpr std::uint32_t fixedInfoSignature = 0xfeef04bdu;
constexpr std::size_t fixedInfoSize = 52;
constexpr std::size_t productVersionField = 16;  // dwProductVersionMS, then LS
constexpr std::size_t blockHeaderSize = 6;

std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  return out;
}

bool sameKey(const std::u16string& a, const std::u16string& b) {
  const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

VersionBlock* findChildMutable(std::vector<VersionBlock>& children, const std::u16string& key) {
  const auto found = std::find_if(children.begin(), children.end(),
                                  [&](const VersionBlock& child) { return sameKey(child.key, key); });
  return found == children.end() ? nullptr : &*found;
}

// The block at `offset`, which must end by `limit`.
VersionBlock parseBlock(const ByteVector& data, std::size_t offset, std::size_t limit, const std::string& parent) {
  const std::string at = "the version information's block at offset " + hex(offset) + " (in " + parent + ")";
  requireInside(limit, offset, blockHeaderSize, at, "its parent");
  const std::uint8_t* header = data.data() + offset;
  const std::size_t length = readU16(header);
  VersionBlock block;
  block.valueLength = readU16(header + 2);
  block.type = readU16(header + 4);
  if (length < blockHeaderSize) refuse(at + " gives its length as " + hex(length));
  requireInside(limit, offset, length, at, "its parent");
  const std::size_t end = offset + length;
  std::size_t position = offset + blockHeaderSize;
  for (;;) {
    if (position + 2 > end) refuse(at + ": the key has no terminating zero within the block");
    const char16_t unit = static_cast<char16_t>(readU16(data.data() + position));
    position += 2;
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  const std::string named = "the version information's block \"" + narrow(block.key) + "\" at offset " + hex(offset);
  if (block.type > 1) refuse(named + " has type " + hex(block.type) + ", neither text (1) nor binary (0)");
  position = alignUp(position, 4);
  const std::size_t valueBytes = block.type == 1 ? 2 * static_cast<std::size_t>(block.valueLength) : block.valueLength;
  if (valueBytes != 0) {
    if (position > end || valueBytes > end - position) {
      refuse(named + ": its value (" + hex(valueBytes) + " bytes) extends past the block's end at " + hex(end));
    }
    block.value.assign(data.begin() + static_cast<std::ptrdiff_t>(position),
                       data.begin() + static_cast<std::ptrdiff_t>(position + valueBytes));
    position += valueBytes;
  }
  position = alignUp(position, 4);
  while (position < end) {
    VersionBlock child = parseBlock(data, position, end, "\"" + narrow(block.key) + "\"");
    const std::size_t childLength = readU16(data.data() + position);
    block.children.push_back(std::move(child));
    position = alignUp(position + childLength, 4);
  }
  return block;
}

void appendBlock(ByteVector& out, const VersionBlock& block) {
  padTo(out, 4);
  const std::size_t start = out.size();
  appendU16(out, 0);  // wLength, below
  appendU16(out, block.valueLength);
  appendU16(out, block.type);
  for (char16_t c : block.key) appendU16(out, static_cast<std::uint16_t>(c));
  appendU16(out, 0);
  padTo(out, 4);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const VersionBlock& child : block.children) appendBlock(out, child);
  const std::size_t length = out.size() - start;
  if (length > 0xffff) {
    refuse("the version information's block \"" + narrow(block.key) + "\" would be " + hex(length) +
           " bytes, more than its 16-bit length holds");
  }
  writeU16(out.data() + start, static_cast<std::uint16_t>(length));
}

VersionBlock textBlock(const std::u16string& key, const std::u16string& text) {
  VersionBlock block;
  block.key = key;
  block.type = 1;
  block.valueLength = static_cast<std::uint16_t>(text.size() + 1);
  for (char16_t c : text) appendU16(block.value, static_cast<std::uint16_t>(c));
  appendU16(block.value, 0);
  return block;
}

void setString(VersionBlock& table, const std::u16string& key, const std::u16string& text) {
  VersionBlock replacement = textBlock(key, text);
  if (VersionBlock* existing = findChildMutable(table.children, key)) {
    replacement.key = existing->key;
    replacement.children = std::move(existing->children);
    *existing = std::move(replacement);
  } else {
    table.children.push_back(std::move(replacement));
  }
}

// "040904b0" for the first translation, or language neutral Unicode.
std::u16string firstTableKey(const VersionBlock& root) {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0x04b0;
  if (const VersionBlock* files = findChild(root, u"VarFileInfo")) {
    if (const VersionBlock* translation = findChild(*files, u"Translation")) {
      if (translation->value.size() >= 4) {
        language = readU16(translation->value.data());
        codePage = readU16(translation->value.data() + 2);
      }
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::u16string key;
  const std::uint32_t both = (static_cast<std::uint32_t>(language) << 16) | codePage;
  for (int shift = 28; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(digits[(both >> shift) & 0xf]));
  return key;
}

}  // namespace

VersionBlock parseVersionInfo(const ByteVector& data) {
  if (data.size() < blockHeaderSize) refuse("the version information is " + hex(data.size()) + " bytes, too short");
  const std::size_t length = readU16(data.data());
  // Resource compilers may pad the data after the root block; anything else
  // there is not understood.
  for (std::size_t i = length; i < data.size(); ++i) {
    if (data[i] != 0) {
      refuse("the version information has data at offset " + hex(i) + " after its root block (" + hex(length) +
             " bytes)");
    }
  }
  VersionBlock root = parseBlock(data, 0, data.size(), "the resource");
  if (root.key != u"VS_VERSION_INFO") {
    refuse("the version information's root block is \"" + narrow(root.key) + "\", not \"VS_VERSION_INFO\"");
  }
  if (root.value.size() != fixedInfoSize || readU32(root.value.data()) != fixedInfoSignature) {
    refuse("the version information's fixed part (VS_FIXEDFILEINFO) is " + hex(root.value.size()) +
           " bytes or lacks its signature 0xfeef04bd");
  }
  return root;
}

ByteVector serializeVersionInfo(const VersionBlock& root) {
  ByteVector out;
  appendBlock(out, root);
  return out;
}

std::u16string textValue(const VersionBlock& block) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < block.value.size(); i += 2) {
    text.push_back(static_cast<char16_t>(readU16(block.value.data() + i)));
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

const VersionBlock* findChild(const VersionBlock& block, const std::u16string& key) {
  const auto found = std::find_if(block.children.begin(), block.children.end(),
                                  [&](const VersionBlock& child) { return sameKey(child.key, key); });
  return found == block.children.end() ? nullptr : &*found;
}

void brandVersionInfo(VersionBlock& root, const VersionStrings& strings) {
  std::uint8_t* fixed = root.value.data() + productVersionField;
  writeU32(fixed,
           (static_cast<std::uint32_t>(strings.productVersionNumbers[0]) << 16) | strings.productVersionNumbers[1]);
  writeU32(fixed + 4,
           (static_cast<std::uint32_t>(strings.productVersionNumbers[2]) << 16) | strings.productVersionNumbers[3]);

  bool anyTable = false;
  for (VersionBlock& child : root.children) {
    if (!sameKey(child.key, u"StringFileInfo")) continue;
    for (VersionBlock& table : child.children) {
      setString(table, u"CompanyName", strings.companyName);
      setString(table, u"FileDescription", strings.fileDescription);
      setString(table, u"ProductName", strings.productName);
      setString(table, u"ProductVersion", strings.productVersion);
      setString(table, u"LegalCopyright", strings.legalCopyright);
      anyTable = true;
    }
  }
  if (anyTable) return;
  VersionBlock table;
  table.key = firstTableKey(root);
  table.type = 1;
  setString(table, u"CompanyName", strings.companyName);
  setString(table, u"FileDescription", strings.fileDescription);
  setString(table, u"ProductName", strings.productName);
  setString(table, u"ProductVersion", strings.productVersion);
  setString(table, u"LegalCopyright", strings.legalCopyright);
  VersionBlock* files = findChildMutable(root.children, u"StringFileInfo");
  if (files == nullptr) {
    VersionBlock added;
    added.key = u"StringFileInfo";
    added.type = 1;
    root.children.insert(root.children.begin(), std::move(added));
    files = &root.children.front();
  }
  files->children.push_back(std::move(table));
}

}  // namespace pe_brand
