// VS_VERSIONINFO, the data of an RT_VERSION resource, as a tree of blocks.
//
// Every block is: wLength (bytes of the block, its children included, its
// own trailing padding not), wValueLength (UTF-16 units for a text value,
// bytes for a binary one), wType (1 text, 0 binary), the key as UTF-16
// with a terminating zero, padding to a 4-byte boundary, the value, and
// the children, each starting on a 4-byte boundary. Offsets are aligned
// relative to the start of the resource, which is itself aligned.
//
// The root's key is "VS_VERSION_INFO" and its value a VS_FIXEDFILEINFO (52
// bytes, signature 0xfeef04bd); its children are "StringFileInfo" (string
// tables keyed by language and code page, such as "040904b0", holding one
// block per string) and "VarFileInfo" (the "Translation" list).
//
// Blocks nested deeper than 8 levels (the format needs 4) are refused.
// Reading keeps every block's key, type, value and value length as found,
// so that blocks nobody edits are written back the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "binary.hpp"

namespace pe_brand {

struct VersionBlock {
  std::u16string key;
  std::uint16_t type = 0;         // 1: text, 0: binary
  std::uint16_t valueLength = 0;  // as stored: units for text, bytes for binary
  ByteVector value;               // the value's bytes (a text's terminator included)
  std::vector<VersionBlock> children;
};

// What branding sets in every string table and in the fixed part. Texts are
// UTF-16; an absent string is added at the end of its table.
struct VersionStrings {
  std::u16string companyName;
  std::u16string fileDescription;
  std::u16string productName;
  std::u16string productVersion;
  std::u16string legalCopyright;
  std::array<std::uint16_t, 4> productVersionNumbers{};  // ProductVersionMS/LS
};

// Throws FormatError; `entry` names the resource entry in refusals
// ("RT_VERSION 1/0409").
VersionBlock parseVersionInfo(const ByteVector& data, const std::string& entry = {});
ByteVector serializeVersionInfo(const VersionBlock& root);

// Sets the strings in every string table of every StringFileInfo (one with
// a table for the first translation, or language neutral Unicode
// "000004b0", is added when there is none) and the fixed part's product
// version; everything else is kept: other strings and their order, the
// file version, flags, file type, translations.
void brandVersionInfo(VersionBlock& root, const VersionStrings& strings);

// The text of a text block's value, without its terminator.
std::u16string textValue(const VersionBlock& block);
// A child by key (ASCII letters compared without regard to case, as
// VerQueryValue does), or nullptr.
const VersionBlock* findChild(const VersionBlock& block, const std::u16string& key);

}  // namespace pe_brand
