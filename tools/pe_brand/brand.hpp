// Writing a product's identity into a program of someone else's (the Java
// runtime's javaw.exe): its version information and its icon.
//
// What changes:
//  - in every RT_VERSION entry (each name and language): CompanyName,
//    FileDescription, ProductName, ProductVersion and LegalCopyright in every
//    string table (replaced where present, added where missing), and the
//    fixed part's product version (A.B.C.0);
//  - every RT_GROUP_ICON and RT_ICON entry is replaced by the icon groups of
//    the icon source image and the icon images they use, with their names
//    and languages;
//  - the resource section is written afresh (in place when it fits, else as
//    a new last section), and the headers that depend on it are fixed; the
//    certificate table is dropped and the checksum recomputed.
// What stays: every other resource (manifest, strings, dialogs, anything
// unknown) byte for byte with its language and code page; FileVersion, the
// fixed file version, InternalName, OriginalFilename and every other string
// and field of the version information; every other section at its address
// and file offset, byte for byte.
// What is refused: an image the reader refuses (pe_image.hpp,
// resources.hpp), one without version information, version information
// that does not parse, an icon source without an icon group or with a group
// that names a missing or differently sized image, texts that are not
// UTF-8, and a product version that is not three numbers of 0 to 65535.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binary.hpp"

namespace pe_brand {

// The product's identity, texts in UTF-8.
struct Branding {
  std::string companyName;
  std::string fileDescription;
  std::string productName;
  std::string productVersion;  // "A.B.C"
  std::string legalCopyright;
};

enum class Culprit { none, image, iconSource, branding };

struct BrandResult {
  ByteVector image;  // the branded image, when error is empty
  std::string error;
  Culprit culprit = Culprit::none;  // which input the error is about
};

BrandResult brandImage(const ByteVector& image, const ByteVector& iconSourceImage, const Branding& branding);

struct CheckResult {
  std::string error;  // empty when the image reads as brandImage reads it
  bool isSigned = false;
};

// Reads the image, its resource tree and its version information as
// brandImage does.
CheckResult checkImage(const ByteVector& file);

// True when the certificate data directory is non-empty (the image reads
// without error otherwise: see checkImage).
bool imageIsSigned(const ByteVector& image);

// Three numbers of 0 to 65535 separated by dots, without leading zeros.
std::optional<std::array<std::uint16_t, 3>> parseProductVersion(std::string_view text);

// Strict UTF-8 (no surrogates, no overlong forms) to UTF-16.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

}  // namespace pe_brand
