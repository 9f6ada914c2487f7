#include "brand.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <set>
#include <vector>

#include "pe_image.hpp"
#include "resources.hpp"
#include "version_info.hpp"

namespace pe_brand {
namespace {

constexpr std::size_t groupHeaderSize = 6;
constexpr std::size_t groupEntrySize = 14;
constexpr std::size_t maxBlockLength = 0xffff;  // a version block's wLength is a WORD of bytes

std::string narrowKey(const std::u16string& key) { return std::string(key.begin(), key.end()); }

VersionStrings versionStrings(const Branding& branding) {
  const std::optional<std::array<std::uint16_t, 3>> numbers = parseProductVersion(branding.productVersion);
  if (!numbers) {
    refuse("ProductVersion: \"" + branding.productVersion + "\" is not three numbers of 0 to 65535 (A.B.C)");
  }
  if (const std::optional<TextProblem> problem = brandingTextProblem(branding)) {
    refuse(narrowKey(problem->key) + ": " + problem->what);
  }
  VersionStrings strings;
  strings.companyName = *utf16FromUtf8(branding.companyName);
  strings.fileDescription = *utf16FromUtf8(branding.fileDescription);
  strings.productName = *utf16FromUtf8(branding.productName);
  strings.legalCopyright = *utf16FromUtf8(branding.legalCopyright);
  strings.productVersion = *utf16FromUtf8(branding.productVersion);
  strings.productVersionNumbers = {(*numbers)[0], (*numbers)[1], (*numbers)[2], 0};
  return strings;
}

// The bytes a String block of `units` UTF-16 units under `key` takes in its
// table, padding included: wLength, wValueLength, wType, the key and its
// terminator, padded to 4; the value and its terminator, padded to 4.
std::size_t stringBlockSize(const std::u16string& key, std::size_t units) {
  return static_cast<std::size_t>(alignUp(alignUp(6 + 2 * (key.size() + 1), 4) + 2 * (units + 1), 4));
}

// What a version resource takes besides its strings, at the least: the
// root block "VS_VERSION_INFO" with its fixed part (92 bytes),
// "StringFileInfo" (36), one string table keyed like "040904b0" (24) and
// "VarFileInfo" with one "Translation" (68), which every resource compiler
// writes.
constexpr std::size_t versionResourceFrame = 92 + 36 + 24 + 68;

std::string typeName(const ResourceKey& type) {
  if (!type.named) {
    switch (type.id) {
      case rtIcon:
        return "RT_ICON";
      case rtGroupIcon:
        return "RT_GROUP_ICON";
      case rtVersion:
        return "RT_VERSION";
      case rtManifest:
        return "RT_MANIFEST";
      default:
        break;
    }
  }
  return type.display();
}

// "RT_VERSION 1/0409": type, name and language of a resource entry.
std::string entryName(const ResourceKey& type, const ResourceKey& name, const ResourceKey& language) {
  std::string shownLanguage = language.display();
  if (!language.named) {
    static const char digits[] = "0123456789abcdef";
    shownLanguage.clear();
    for (int shift = 12; shift >= 0; shift -= 4) shownLanguage += digits[(language.id >> shift) & 0xf];
  }
  return typeName(type) + " " + name.display() + "/" + shownLanguage;
}

// The source's icon groups, checked, and the images they use.
std::pair<NameTable, NameTable> iconsOf(const ResourceTree& source) {
  const auto groups = source.find(ResourceKey::number(rtGroupIcon));
  if (groups == source.end() || groups->second.empty()) refuse("the icon source has no icon group (RT_GROUP_ICON)");
  // A missing image table is not refused yet, since a group with no entries needs none; the first
  // entry that names an image is refused below.
  const auto images = source.find(ResourceKey::number(rtIcon));
  NameTable used;
  for (const auto& [name, languages] : groups->second) {
    for (const auto& [language, data] : languages) {
      const std::string group =
          "the icon source's icon group " + name.display() + " (language " + language.display() + ")";
      const ByteView bytes =
          ByteView::of(data.bytes, "resource offset",
                       " of " + entryName(ResourceKey::number(rtGroupIcon), name, language), "the entry");
      // The size is tested first, so a very short entry gets this message and not the one from a
      // failed field read.
      if (data.bytes.size() < groupHeaderSize || bytes.u16(0, "the icon directory") != 0 ||
          bytes.u16(2, "the icon directory") != 1) {
        refuse(group + " does not start with an icon directory header (reserved 0, type 1)");
      }
      const std::size_t count = bytes.u16(4, "the icon directory");
      // The size has to match exactly: three images need 6 + 3 * 14 = 48 bytes, and both a cut
      // table and trailing bytes are refused.
      if (data.bytes.size() != groupHeaderSize + count * groupEntrySize) {
        refuse(group + " is " + hex(data.bytes.size()) + " bytes, not a header and " + std::to_string(count) +
               " entries of 14 bytes");
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t entry = groupHeaderSize + i * groupEntrySize;
        const std::uint32_t size = bytes.u32(entry + 8, "an icon directory entry");
        const ResourceKey id = ResourceKey::number(bytes.u16(entry + 12, "an icon directory entry"));
        const LanguageTable* image = nullptr;
        if (images != source.end()) {
          const auto found = images->second.find(id);
          if (found != images->second.end()) image = &found->second;
        }
        if (image == nullptr || image->empty())
          refuse(group + " names icon image " + id.display() + ", which is missing");
        // The image is carried over with its whole language table, so the size stated by the group
        // has to hold for each language of it.
        for (const auto& [imageLanguage, imageData] : *image) {
          if (imageData.bytes.size() != size) {
            refuse(group + " gives icon image " + id.display() + " as " + hex(size) + " bytes, the image has " +
                   hex(imageData.bytes.size()));
          }
        }
        // Keyed by id, an image shared by several groups is kept once, and images that no group
        // names are left behind.
        used[id] = *image;
      }
    }
  }
  return {groups->second, used};
}

// An image as branding reads it: what branding refuses of an image,
// whatever the icons and texts, is refused here (`check` and `brand` both
// read through it). `resourceBytes` gets the ranges the resource tree is
// made of.
void readBrandable(const ByteVector& file, Image& image, ResourceTree& tree, std::vector<RvaRange>& resourceBytes) {
  requireBrandableKind(readHeaders(file));
  image = readImage(file);
  requireNothingOutsideTheImage(image);
  tree = readResourceTree(image, &resourceBytes);
  // Version information is a version resource with data: a type or a name
  // without a language entry under it holds none.
  bool anyVersion = false;
  const auto versions = tree.find(ResourceKey::number(rtVersion));
  if (versions != tree.end()) {
    for (const auto& [name, languages] : versions->second) {
      for (const auto& [language, data] : languages) {
        parseVersionInfo(data.bytes, entryName(versions->first, name, language));
        anyVersion = true;
      }
    }
  }
  if (!anyVersion) refuse("the image has no version information (RT_VERSION) to brand");
  // The new resources go in place or into a new section; which one depends
  // on their size, unless the old section is last (then always in place).
  if (!resourcesFitInPlace(image, resourceBytes)) requireRoomForSection(image);
}

ByteVector brandedImage(const ByteVector& file, const ResourceTree& iconSource, const VersionStrings& strings) {
  Image image;
  std::size_t size = 0;
  {
    // The tree holds copies of the resources' data: it is gone before the
    // output is written, so that branding takes about one copy of the image
    // besides the input.
    ResourceTree tree;
    std::vector<RvaRange> resourceBytes;
    readBrandable(file, image, tree, resourceBytes);
    NameTable& versions = tree.at(ResourceKey::number(rtVersion));
    for (auto& [name, languages] : versions) {
      for (auto& [language, data] : languages) {
        const std::string entry = entryName(ResourceKey::number(rtVersion), name, language);
        VersionBlock root = parseVersionInfo(data.bytes, entry);
        brandVersionInfo(root, strings);
        try {
          data.bytes = serializeVersionInfo(root);
        } catch (const FormatError& error) {
          refuse("the new texts do not fit into the version information of " + entry + ": " + error.what());
        }
      }
    }
    auto [groups, icons] = iconsOf(iconSource);
    tree[ResourceKey::number(rtGroupIcon)] = std::move(groups);
    tree[ResourceKey::number(rtIcon)] = std::move(icons);

    size = serializeResourceTree(tree, 0).size();
    if (size > 0x7fffffffu) refuse("the new resource section would be " + hex(size) + " bytes");
    const std::uint32_t rva = placeResourceSection(image, static_cast<std::uint32_t>(size), resourceBytes);
    setSectionData(image, rva, serializeResourceTree(tree, rva));
  }
  const std::uint64_t alignment = image.optional.fileAlignment;
  ByteVector out = writeImage(std::move(image));
  // The output holds the input (less its signature) and the new resources,
  // aligned: anything more is a fault, never written.
  const std::uint64_t limit = file.size() + alignUp(size, alignment) + alignment;
  if (out.size() > limit) {
    refuse("the branded image would be " + hex(out.size()) + " bytes, more than the input's " + hex(file.size()) +
           " and the new resources' " + hex(size) + " allow (" + hex(limit) + ")");
  }
  return out;
}

// The message of the failure being handled (called in a catch block).
std::string currentFailure() {
  try {
    throw;
  } catch (const FormatError& error) {
    return error.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return std::string("internal error: ") + error.what();
  } catch (...) {
    return "internal error";
  }
}

// Runs `body`, turning every failure into a message.
template <typename Body>
std::string refusalOf(Body&& body) {
  try {
    body();
    // An empty text stands for success, and callers test for just that.
    return {};
  } catch (...) {
    return currentFailure();
  }
}

}  // namespace

BrandResult brandImage(const ByteVector& image, const ByteVector& iconSourceImage, const Branding& branding) {
  BrandResult result;
  // The culprit is set before each stage starts, so a throw leaves it naming the stage that
  // failed.
  result.culprit = Culprit::branding;
  try {
    const VersionStrings strings = versionStrings(branding);
    result.culprit = Culprit::iconSource;
    const ResourceTree iconSource = readResourceTree(readImage(iconSourceImage));
    // The tables are dropped here and built again in brandedImage. Running the check now charges a
    // bad icon to the icon source and not to the image.
    iconsOf(iconSource);
    result.culprit = Culprit::image;
    result.image = brandedImage(image, iconSource, strings);
    result.culprit = Culprit::none;
  } catch (...) {
    result.error = currentFailure();
    // A failed result carries an error and no image bytes.
    result.image.clear();
  }
  return result;
}

CheckResult checkImage(const ByteVector& file) {
  CheckResult result;
  result.error = refusalOf([&] {
    const Headers headers = readHeaders(file);
    result.machine = headers.coff.machine;
    result.pe32Plus = headers.optional.magic == pe32PlusMagic;
    result.subsystem = headers.optional.subsystem;
    result.isSigned = headers.directory(certificateDirectoryIndex).size != 0;
  });
  if (!result.error.empty()) return result;
  result.reason = refusalOf([&] {
    Image image;
    ResourceTree tree;
    std::vector<RvaRange> resourceBytes;
    readBrandable(file, image, tree, resourceBytes);
  });
  result.brandable = result.reason.empty();
  return result;
}

bool imageIsSigned(const ByteVector& image) {
  const CheckResult result = checkImage(image);
  // False also covers headers that cannot be read. A signed image that cannot be branded still
  // counts as signed, since `reason` is not consulted.
  return result.error.empty() && result.isSigned;
}

VersionQuery queryVersion(const ByteVector& file) {
  VersionQuery result;
  result.error = refusalOf([&] {
    const ResourceTree tree = readResourceTree(readImage(file));
    const auto versions = tree.find(ResourceKey::number(rtVersion));
    if (versions == tree.end()) return;
    // The first name with a language entry: a name without one holds no
    // version information.
    const auto named = std::find_if(versions->second.begin(), versions->second.end(),
                                    [](const auto& entry) { return !entry.second.empty(); });
    if (named == versions->second.end()) return;
    const auto& [name, languages] = *named;
    const auto& [language, data] = *languages.begin();
    const VersionBlock root = parseVersionInfo(data.bytes, entryName(versions->first, name, language));
    const ByteView fixed = ByteView::of(root.value, "offset", "", "the fixed part");
    const std::uint32_t ms = fixed.u32(8, "the file version");
    const std::uint32_t ls = fixed.u32(12, "the file version");
    result.fileVersion = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) +
                         "." + std::to_string(ls & 0xffff);
    const VersionBlock* files = findChild(root, u"VarFileInfo");
    const VersionBlock* translation = files == nullptr ? nullptr : findChild(*files, u"Translation");
    if (translation != nullptr && translation->value.size() >= 4) {
      result.language = std::to_string(
          ByteView::of(translation->value, "offset", "", "the Translation value").u16(0, "the first translation"));
    } else if (!language.named) {
      result.language = std::to_string(language.id);
    }
  });
  if (!result.error.empty()) result.fileVersion.clear(), result.language.clear();
  return result;
}

std::optional<TextProblem> brandingTextProblem(const Branding& branding) {
  const std::pair<const std::string*, std::u16string> texts[] = {{&branding.companyName, u"CompanyName"},
                                                                 {&branding.fileDescription, u"FileDescription"},
                                                                 {&branding.productName, u"ProductName"},
                                                                 {&branding.productVersion, u"ProductVersion"},
                                                                 {&branding.legalCopyright, u"LegalCopyright"}};
  std::size_t units[std::size(texts)] = {};
  std::size_t total = versionResourceFrame;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::optional<std::u16string> converted = utf16FromUtf8(*texts[i].first);
    if (!converted) return TextProblem{texts[i].second, "the text is not valid UTF-8"};
    units[i] = converted->size();
    total += stringBlockSize(texts[i].second, units[i]);
    if (units[i] > units[longest]) longest = i;
  }
  if (total <= maxBlockLength) return std::nullopt;
  // The longest text is the one to shorten: what it may take is what the
  // others leave of the 64 KiB of one version resource.
  const std::u16string& key = texts[longest].second;
  const std::size_t others = total - stringBlockSize(key, units[longest]);
  const std::size_t room = others < maxBlockLength ? (maxBlockLength - others) / 4 * 4 : 0;
  const std::size_t header = static_cast<std::size_t>(alignUp(6 + 2 * (key.size() + 1), 4));
  const std::size_t limit = room >= header + 2 ? (room - header - 2) / 2 : 0;
  return TextProblem{key, "the text is " + std::to_string(units[longest]) +
                              " UTF-16 units long; with the other texts, a version resource (64 KiB) holds at most " +
                              std::to_string(limit)};
}

std::optional<std::array<std::uint16_t, 3>> parseProductVersion(std::string_view text) {
  std::array<std::uint16_t, 3> numbers{};
  std::size_t part = 0;
  std::size_t position = 0;
  for (;;) {
    const std::size_t start = position;
    std::uint32_t value = 0;
    // Stopping after six digits keeps the value below a million, so it cannot overflow; a sixth
    // digit is read only to be refused below.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 6) {
      value = value * 10 + static_cast<std::uint32_t>(text[position] - '0');
      ++position;
    }
    const std::size_t digits = position - start;
    // A lone "0" passes but "01" does not, and 70000 fails on its value although it has five
    // digits.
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
      // Leads 0xc0 and 0xc1 are left out because they could only encode values below 0x80, which
      // need one byte.
      length = 2, code = lead & 0x1fu, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3, code = lead & 0x0fu, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // Comparing with the bytes left means the continuation loop cannot read past the end.
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return std::nullopt;
      code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    // `minimum` catches overlong forms: e0 80 af decodes to 0x2f, below 0x800. Encoded surrogates
    // are refused too, and so is f4 90 80 80, which gives 0x110000.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    if (code >= 0x10000) {
      // U+1F600 leaves 0xf600; its upper ten bits 0x3d give 0xd83d and its lower ten 0x200 give
      // 0xde00.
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
