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
// resources.hpp), one of a machine or kind branding does not edit, one
// with a directory or relocation outside its address space, one without
// version information (a version resource with data), version information
// that does not parse, one without room for another section header (the
// new resources may not fit in place; refused whether or not they would,
// so that `check` can say so of the image alone), an icon source without
// an icon group or with a group that names a missing or differently sized
// image, texts that are not UTF-8 or do not fit together into one version
// resource, a product version that is not three numbers of 0 to 65535, an
// image whose end would pass 4 GiB, and an output larger than the input
// and the new resources. Any other failure (memory
// included) ends as a refusal with its reason, never as an exception.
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

// What a packer needs to know of an image.
struct CheckResult {
  std::string error;  // why the file is not a PE image at all; empty when it is
  std::uint16_t machine = 0;
  bool pe32Plus = false;  // the optional header is PE32+ (64-bit), not PE32
  std::uint16_t subsystem = 0;
  bool isSigned = false;  // the certificate data directory is non-empty
  // brandImage accepts the image (with any valid icon source and texts);
  // reason says why not.
  bool brandable = false;
  std::string reason;
};

// Reads the headers, then the image as brandImage reads it (one path).
CheckResult checkImage(const ByteVector& file);

// True when the file is a PE image whose certificate data directory is
// non-empty.
bool imageIsSigned(const ByteVector& image);

// What the installer records of a program or library.
struct VersionQuery {
  std::string error;        // empty when the image reads
  std::string fileVersion;  // "a.b.c.d" from the first RT_VERSION entry's fixed part, or empty
  // The first translation's language id in decimal, else the entry's
  // resource language; empty without a version resource.
  std::string language;
};
VersionQuery queryVersion(const ByteVector& file);

// Why the texts of `branding` cannot be version strings, naming the
// string's key (u"CompanyName", ...): the first that is not UTF-8; else,
// when the five strings do not fit together into one version resource,
// whose root block has a 16-bit length of bytes (64 KiB) that holds its
// fixed part, StringFileInfo, a string table with the strings and
// VarFileInfo with one translation, the longest of them, with the length
// the others leave it. (An image's own strings
// take room too: what they leave is known only when the image is read.)
// The product version is taken as given; parseProductVersion judges it.
struct TextProblem {
  std::u16string key;
  std::string what;
};
std::optional<TextProblem> brandingTextProblem(const Branding& branding);

// Three numbers of 0 to 65535 separated by dots, without leading zeros.
std::optional<std::array<std::uint16_t, 3>> parseProductVersion(std::string_view text);

// Strict UTF-8 (no surrogates, no overlong forms) to UTF-16.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

}  // namespace pe_brand
