/*
 * Turns version resource bytes into a tree of VersionBlock, edits that tree and turns it back into
 * bytes. parseVersionInfo checks what surrounds the root and lets readBlock recurse through the
 * children; serializeVersionInfo mirrors it with appendBlock. Between the two, brandVersionInfo
 * changes the tree in place through setString and textBlock, which keep a text's stored length in
 * step with its bytes. Block lengths are not kept in the tree: they are checked on reading and
 * computed afresh on writing. Parsing has to come before branding, because branding writes at
 * fixed offsets into a root value whose size only the parser checks.
 */
#include "version_info.hpp"

#include <algorithm>

namespace pe_brand {
namespace {

constexpr std::uint32_t fixedInfoSignature = 0xfeef04bdu;
constexpr std::size_t fixedInfoSize = 52;
constexpr std::size_t productVersionField = 16;  // dwProductVersionMS, then LS
// Three 16-bit fields: length, value length and type. The key starts right after them.
constexpr std::size_t blockHeaderSize = 6;

// Used for refusal messages only, never for comparing keys. Each UTF-16 unit gives one character,
// so a surrogate pair shows as two question marks.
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

// Returns the first match in stored order. The pointer leads into the vector, so adding or
// removing children can invalidate it.
VersionBlock* findChildMutable(std::vector<VersionBlock>& children, const std::u16string& key) {
  const auto found = std::find_if(children.begin(), children.end(),
                                  [&](const VersionBlock& child) { return sameKey(child.key, key); });
  return found == children.end() ? nullptr : &*found;
}

// The format nests four levels deep (VS_VERSION_INFO, StringFileInfo, a
// string table, a string; or VarFileInfo and Translation). Blocks are read
// and written recursively, one call a level, so the depth is bounded: 8
// leaves room for a compiler's oddities, and a deeper block is refused
// before it is read.
constexpr int maxNesting = 8;

// The block at `offset`, which must end within `parent`; `depth` counts
// from 1 for the root.
VersionBlock readBlock(const ByteView& parent, std::uint64_t offset, int depth) {
  const std::string at = "version block at " + parent.where(offset);
  if (depth > maxNesting) {
    refuse(at + " is nested " + std::to_string(depth) + " levels deep; the format needs 4, at most " +
           std::to_string(maxNesting) + " are read");
  }
  const std::size_t length = parent.u16(offset, "version block");
  VersionBlock block;
  block.valueLength = parent.u16(offset + 2, "version block");
  block.type = parent.u16(offset + 4, "version block");
  if (length < blockHeaderSize) {
    refuse(at + ": its length " + hex(length) + " is less than its own header (0x6 bytes)");
  }
  // This bound comes from the block's own length, so the key scan below stops at the block's end
  // even if the parent has more bytes.
  const std::uint64_t end = parent.view(offset, length, "version block").end();
  std::uint64_t position = offset + blockHeaderSize;
  for (;;) {
    if (position + 2 > end) refuse(at + ": its key has no terminating zero within its length " + hex(length));
    const char16_t unit = static_cast<char16_t>(parent.u16(position, "version block key"));
    position += 2;
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  const std::string named = "version block \"" + narrow(block.key) + "\" at " + parent.where(offset);
  // The type decides below whether the value length counts units or bytes, so other types are
  // refused before it is used.
  if (block.type > 1) refuse(named + " has type " + hex(block.type) + ", neither text (1) nor binary (0)");
  // The value and the children are read through this narrower view, which confines them to this
  // block. Positions keep counting from the start of the resource, so the alignment below is right
  // at any depth.
  const ByteView self = parent.view(offset, length, "version block", "the block \"" + narrow(block.key) + "\"");
  // For the root, the 6-byte header and the 15-unit key with its zero end at 38, so the value
  // starts at 40; its 52 bytes end at 92, where the first child starts.
  position = alignUp(position, 4);
  const std::size_t valueBytes = block.type == 1 ? 2 * static_cast<std::size_t>(block.valueLength) : block.valueLength;
  // A block without a value may end right after its key, which leaves the aligned position past
  // the end; skipping the copy accepts such a block.
  if (valueBytes != 0) {
    block.value = self.copy(position, valueBytes, "the value of version block \"" + narrow(block.key) + "\"");
    position += valueBytes;
  }
  position = alignUp(position, 4);
  while (position < end) {
    block.children.push_back(readBlock(self, position, depth + 1));
    // The stored length leaves out trailing padding, hence the rounding: a child at 92 with length
    // 30 ends at 122 and the next starts at 124. readBlock has already refused lengths below 6, so
    // the loop always advances.
    position = alignUp(position + self.u16(position, "version block"), 4);
  }
  return block;
}

// Writes the block and then its children depth first, filling in the length once the end is known.
void appendBlock(ByteVector& out, const VersionBlock& block, int depth) {
  if (depth > maxNesting) {
    refuse("version block \"" + narrow(block.key) + "\" would be nested " + std::to_string(depth) +
           " levels deep; at most " + std::to_string(maxNesting) + " are written");
  }
  // Padding goes in before the start is noted, so it counts towards the parent's length but not
  // the preceding sibling's.
  padTo(out, 4);
  const std::size_t start = out.size();
  appendU16(out, 0);  // wLength, below
  // Written as stored, not derived from the value's bytes, so code that changes a value must
  // update valueLength too.
  appendU16(out, block.valueLength);
  appendU16(out, block.type);
  for (char16_t c : block.key) appendU16(out, static_cast<std::uint16_t>(c));
  appendU16(out, 0);
  padTo(out, 4);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const VersionBlock& child : block.children) appendBlock(out, child, depth + 1);
  const std::size_t length = out.size() - start;
  if (length > 0xffff) {
    refuse("version block \"" + narrow(block.key) + "\" would be " + hex(length) +
           " bytes, more than its 16-bit length holds");
  }
  writeU16(out, start, static_cast<std::uint16_t>(length));
}

// The value length counts the terminator: "1.2" gives 4 units and 8 bytes.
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
    // An existing string keeps its place in the table, the spelling of its key and its children;
    // only type, value and value length change. The children must be moved out before the
    // assignment overwrites them.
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
      // One translation takes 4 bytes, language first and then code page; a shorter value leaves
      // the defaults in force.
      if (translation->value.size() >= 4) {
        const ByteView value = ByteView::of(translation->value, "offset", "", "the Translation value");
        language = value.u16(0, "the first translation");
        codePage = value.u16(2, "the first translation");
      }
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::u16string key;
  const std::uint32_t both = (static_cast<std::uint32_t>(language) << 16) | codePage;
  // Takes the highest four bits first and keeps leading zeros, so the key has eight digits:
  // language 0x0409 and code page 0x04b0 give "040904b0".
  for (int shift = 28; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(digits[(both >> shift) & 0xf]));
  return key;
}

}  // namespace

// Checks the size before reading the root's length, then the bytes after the root, then the tree,
// and last that the root is the expected one.
VersionBlock parseVersionInfo(const ByteVector& data, const std::string& entry) {
  const std::string of = entry.empty() ? "" : " of " + entry;
  const ByteView whole = ByteView::of(data, "resource offset", of, "the entry");
  const std::string name = "the version information" + of;
  if (data.size() < blockHeaderSize) refuse(name + " is " + hex(data.size()) + " bytes, too short");
  const std::size_t length = whole.u16(0, "the root version block");
  // Resource compilers may pad the data after the root block; anything else
  // there is not understood.
  for (std::size_t i = length; i < data.size(); ++i) {
    if (whole.u8(i, "the data after the root block") != 0) {
      refuse(name + " has data at resource offset " + hex(i) + " after its root block (" + hex(length) + " bytes)");
    }
  }
  VersionBlock root = readBlock(whole, 0, 1);
  // An exact comparison, unlike the case-blind one used to look up children.
  if (root.key != u"VS_VERSION_INFO") {
    refuse(name + ": the root block is \"" + narrow(root.key) + "\", not \"VS_VERSION_INFO\"");
  }
  // The size is tested first, so the signature is read only from a value of exactly 52 bytes.
  if (root.value.size() != fixedInfoSize ||
      ByteView::of(root.value, "offset", "", "the fixed part").u32(0, "the fixed part") != fixedInfoSignature) {
    refuse(name + ": the fixed part (VS_FIXEDFILEINFO) is " + hex(root.value.size()) +
           " bytes or lacks its signature 0xfeef04bd");
  }
  return root;
}

// Starts from an empty buffer, which makes the padding in appendBlock relative to the start of the
// resource.
ByteVector serializeVersionInfo(const VersionBlock& root) {
  ByteVector out;
  appendBlock(out, root, 1);
  return out;
}

// Drops all zeros at the end but keeps those inside the text. An odd last byte is ignored, and an
// empty value gives an empty text.
std::u16string textValue(const VersionBlock& block) {
  const ByteView value = ByteView::of(block.value, "offset", "", "the value");
  std::u16string text;
  for (std::size_t i = 0; i + 1 < block.value.size(); i += 2) {
    text.push_back(static_cast<char16_t>(value.u16(i, "a text value")));
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

// Looks at direct children only, so deeper blocks take one call a level, as in firstTableKey.
const VersionBlock* findChild(const VersionBlock& block, const std::u16string& key) {
  const auto found = std::find_if(block.children.begin(), block.children.end(),
                                  [&](const VersionBlock& child) { return sameKey(child.key, key); });
  return found == block.children.end() ? nullptr : &*found;
}

void brandVersionInfo(VersionBlock& root, const VersionStrings& strings) {
  // Each 32-bit field holds two numbers, the earlier one in the high half: 1, 2, 3, 4 are stored
  // as 0x00010002 and 0x00030004.
  writeU32(root.value, productVersionField,
           (static_cast<std::uint32_t>(strings.productVersionNumbers[0]) << 16) | strings.productVersionNumbers[1]);
  writeU32(root.value, productVersionField + 4,
           (static_cast<std::uint32_t>(strings.productVersionNumbers[2]) << 16) | strings.productVersionNumbers[3]);

  // Set per table, not per StringFileInfo, so one that holds no tables still leads to a table
  // being added below.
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
  // An existing StringFileInfo without tables is reused, so no second one is created.
  VersionBlock* files = findChildMutable(root.children, u"StringFileInfo");
  if (files == nullptr) {
    VersionBlock added;
    added.key = u"StringFileInfo";
    added.type = 1;
    root.children.insert(root.children.begin(), std::move(added));
    // Taken after the insertion, which may move the root's children in memory.
    files = &root.children.front();
  }
  files->children.push_back(std::move(table));
}

}  // namespace pe_brand
