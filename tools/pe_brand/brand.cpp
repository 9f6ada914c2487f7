#include "brand.hpp"

#include <set>

#include "pe_image.hpp"
#include "resources.hpp"
#include "version_info.hpp"

namespace pe_brand {
namespace {

constexpr std::size_t groupHeaderSize = 6;
constexpr std::size_t groupEntrySize = 14;

std::u16string checkedText(const std::string& text, const char* field) {
  std::optional<std::u16string> converted = utf16FromUtf8(text);
  if (!converted) refuse(std::string(field) + ": the text is not valid UTF-8");
  return *converted;
}

VersionStrings versionStrings(const Branding& branding) {
  VersionStrings strings;
  strings.companyName = checkedText(branding.companyName, "CompanyName");
  strings.fileDescription = checkedText(branding.fileDescription, "FileDescription");
  strings.productName = checkedText(branding.productName, "ProductName");
  strings.legalCopyright = checkedText(branding.legalCopyright, "LegalCopyright");
  const std::optional<std::array<std::uint16_t, 3>> numbers = parseProductVersion(branding.productVersion);
  if (!numbers) {
    refuse("ProductVersion: \"" + branding.productVersion + "\" is not three numbers of 0 to 65535 (A.B.C)");
  }
  strings.productVersion = checkedText(branding.productVersion, "ProductVersion");
  strings.productVersionNumbers = {(*numbers)[0], (*numbers)[1], (*numbers)[2], 0};
  return strings;
}

// The source's icon groups, checked, and the images they use.
std::pair<NameTable, NameTable> iconsOf(const ResourceTree& source) {
  const auto groups = source.find(ResourceKey::number(rtGroupIcon));
  if (groups == source.end() || groups->second.empty()) refuse("the icon source has no icon group (RT_GROUP_ICON)");
  const auto images = source.find(ResourceKey::number(rtIcon));
  NameTable used;
  for (const auto& [name, languages] : groups->second) {
    for (const auto& [language, data] : languages) {
      const std::string group =
          "the icon source's icon group " + name.display() + " (language " + language.display() + ")";
      const ByteVector& bytes = data.bytes;
      if (bytes.size() < groupHeaderSize || readU16(bytes.data()) != 0 || readU16(bytes.data() + 2) != 1) {
        refuse(group + " does not start with an icon directory header (reserved 0, type 1)");
      }
      const std::size_t count = readU16(bytes.data() + 4);
      if (bytes.size() != groupHeaderSize + count * groupEntrySize) {
        refuse(group + " is " + hex(bytes.size()) + " bytes, not a header and " + std::to_string(count) +
               " entries of 14 bytes");
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + groupHeaderSize + i * groupEntrySize;
        const std::uint32_t size = readU32(entry + 8);
        const ResourceKey id = ResourceKey::number(readU16(entry + 12));
        const LanguageTable* image = nullptr;
        if (images != source.end()) {
          const auto found = images->second.find(id);
          if (found != images->second.end()) image = &found->second;
        }
        if (image == nullptr || image->empty())
          refuse(group + " names icon image " + id.display() + ", which is missing");
        for (const auto& [imageLanguage, imageData] : *image) {
          if (imageData.bytes.size() != size) {
            refuse(group + " gives icon image " + id.display() + " as " + hex(size) + " bytes, the image has " +
                   hex(imageData.bytes.size()));
          }
        }
        used[id] = *image;
      }
    }
  }
  return {groups->second, used};
}

ByteVector brandedImage(const ByteVector& file, const ResourceTree& iconSource, const VersionStrings& strings) {
  Image image = readImage(file);
  ResourceTree tree = readResourceTree(image);
  const auto versions = tree.find(ResourceKey::number(rtVersion));
  if (versions == tree.end() || versions->second.empty()) {
    refuse("the image has no version information (RT_VERSION) to brand");
  }
  for (auto& [name, languages] : versions->second) {
    for (auto& [language, data] : languages) {
      VersionBlock root = parseVersionInfo(data.bytes);
      brandVersionInfo(root, strings);
      data.bytes = serializeVersionInfo(root);
    }
  }
  auto [groups, icons] = iconsOf(iconSource);
  tree[ResourceKey::number(rtGroupIcon)] = std::move(groups);
  tree[ResourceKey::number(rtIcon)] = std::move(icons);

  const ByteVector laidOut = serializeResourceTree(tree, 0);
  if (laidOut.size() > 0x7fffffffu) refuse("the new resource section would be " + hex(laidOut.size()) + " bytes");
  placeResourceSection(image, static_cast<std::uint32_t>(laidOut.size()),
                       [&](std::uint32_t rva) { return serializeResourceTree(tree, rva); });
  return writeImage(image);
}

}  // namespace

BrandResult brandImage(const ByteVector& image, const ByteVector& iconSourceImage, const Branding& branding) {
  BrandResult result;
  result.culprit = Culprit::branding;
  try {
    const VersionStrings strings = versionStrings(branding);
    result.culprit = Culprit::iconSource;
    const ResourceTree iconSource = readResourceTree(readImage(iconSourceImage));
    iconsOf(iconSource);
    result.culprit = Culprit::image;
    result.image = brandedImage(image, iconSource, strings);
    result.culprit = Culprit::none;
  } catch (const FormatError& error) {
    result.error = error.what();
    result.image.clear();
  }
  return result;
}

CheckResult checkImage(const ByteVector& file) {
  CheckResult result;
  try {
    const Image image = readImage(file);
    const ResourceTree tree = readResourceTree(image);
    const auto versions = tree.find(ResourceKey::number(rtVersion));
    if (versions != tree.end()) {
      for (const auto& [name, languages] : versions->second) {
        for (const auto& [language, data] : languages) parseVersionInfo(data.bytes);
      }
    }
    result.isSigned = image.directory(certificateDirectoryIndex).size != 0;
  } catch (const FormatError& error) {
    result.error = error.what();
  }
  return result;
}

bool imageIsSigned(const ByteVector& image) {
  const CheckResult result = checkImage(image);
  return result.error.empty() && result.isSigned;
}

std::optional<std::array<std::uint16_t, 3>> parseProductVersion(std::string_view text) {
  std::array<std::uint16_t, 3> numbers{};
  std::size_t part = 0;
  std::size_t position = 0;
  for (;;) {
    const std::size_t start = position;
    std::uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 6) {
      value = value * 10 + static_cast<std::uint32_t>(text[position] - '0');
      ++position;
    }
    const std::size_t digits = position - start;
    if (digits == 0 || digits > 5 || value > 0xffff || (digits > 1 && text[start] == '0')) return std::nullopt;
    numbers[part++] = static_cast<std::uint16_t>(value);
    if (part == 3) return position == text.size() ? std::optional(numbers) : std::nullopt;
    if (position >= text.size() || text[position] != '.') return std::nullopt;
    ++position;
  }
}

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2, code = lead & 0x1fu, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3, code = lead & 0x0fu, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return std::nullopt;
      code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

}  // namespace pe_brand
