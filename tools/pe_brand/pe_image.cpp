#include "pe_image.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace pe_brand {
namespace {

// The least a file must have before its first fields are read; readHeaders checks it first, so
// that the reads of "MZ" and of the field below are in range.
constexpr std::uint64_t dosHeaderSize = 64;
constexpr std::uint64_t lfanewField = 0x3c;
constexpr std::uint32_t peSignature = 0x00004550;  // "PE\0\0"
// Bytes of one COFF symbol record. The string table has no pointer of its own and is found by
// stepping over this many bytes for each symbol.
constexpr std::uint64_t symbolSize = 18;
// Bounds both the count read from a file and the count after adding a section: an image with
// exactly 96 sections is read, but requireRoomForSection refuses it.
constexpr std::uint32_t maxSections = 96;
constexpr std::uint32_t maxDirectories = 16;
constexpr std::uint64_t maxFileAlignment = 0x10000;
// The highest 32-bit value. It serves as the bound for addresses and offsets before they are
// narrowed, and as "no limit" in inPlaceTarget. The sums compared with it are 64-bit, so they
// cannot wrap before the comparison.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint32_t>::max();

// Base relocation types (IMAGE_REL_BASED_*) whose pointer can be followed.
constexpr std::uint16_t relocationAbsolute = 0;  // padding, patches nothing
constexpr std::uint16_t relocationHighLow = 3;   // a 32-bit pointer
constexpr std::uint16_t relocationDir64 = 10;    // a 64-bit pointer

// Subtracting 1 flips the lowest set bit and the bits under it, so the AND is 0 only for a single
// set bit: 0x1000 & 0xfff is 0, 0x1800 & 0x17ff is 0x1000. Zero is excluded by hand, as it would
// pass the bit test and then be used as a divisor in readSections.
bool isPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Positions in this view are file offsets, while those in a sectionView are RVAs; a position from
// one must not be used in the other.
ByteView fileView(const ByteVector& file) { return ByteView::of(file, "file offset", "", "the file"); }

// The end of the sections' address space, aligned (64 bits: a section
// near the top of the 32-bit space may end past it).
std::uint64_t imageEnd(const Image& image) {
  std::uint64_t end = 0;
  for (const Section& section : image.sections) {
    end = std::max(end, section.virtualAddress + alignUp(section.virtualExtent(), image.optional.sectionAlignment));
  }
  return end;
}

bool overlaps(std::uint64_t begin, std::uint64_t end, std::uint64_t otherBegin, std::uint64_t otherEnd) {
  return begin < otherEnd && otherBegin < end;
}

const char* const directoryNames[] = {
    "export",         "import",       "resource",       "exception", "certificate",        "base relocation",
    "debug",          "architecture", "global pointer", "TLS",       "load configuration", "bound import",
    "import address", "delay import", "CLR runtime",    "reserved"};

// Calls `visit(address, type, width, block)` for each base relocation
// that patches something (padding entries, type 0, are skipped); types
// other than HIGHLOW patch at most 8 bytes. Returns false when the table
// cannot be followed to its end (a block shorter than its header or past
// the table, a table outside every section's data).
template <typename Visit>
bool forEachRelocation(const Image& image, Visit&& visit) {
  const DataDirectory table = image.directory(relocationDirectoryIndex);
  if (table.size == 0) return true;
  if (sectionAt(image, table.rva) == nullptr) return false;
  const std::string what = "the base relocation table";
  const ByteView data = sectionView(image, table.rva, what);
  if (!data.contains(table.rva, table.size)) return false;
  const ByteView blocks = data.view(table.rva, table.size, what);
  std::uint64_t at = blocks.begin();
  while (blocks.end() - at >= 8) {
    const std::uint32_t page = blocks.u32(at, "a base relocation block");
    const std::uint32_t blockSize = blocks.u32(at + 4, "a base relocation block");
    if (blockSize < 8 || !blocks.contains(at, blockSize)) return false;
    for (std::uint64_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      const std::uint16_t field = blocks.u16(entry, "a base relocation");
      const auto type = static_cast<std::uint16_t>(field >> 12);
      if (type == relocationAbsolute) continue;
      visit(static_cast<std::uint64_t>(page) + (field & 0xfffu), type, type == relocationHighLow ? 4u : 8u, at);
    }
    at += blockSize;
  }
  return true;
}

void readSections(const ByteView& file, Image& image) {
  const std::uint32_t sizeOfHeaders = image.optional.sizeOfHeaders;
  for (std::uint32_t i = 0; i < image.coff.numberOfSections; ++i) {
    Section section;
    static_cast<SectionHeader&>(section) =
        readSectionHeader(file, image.sectionTableOffset + static_cast<std::uint64_t>(i) * SectionHeader::size);
    const std::string name = "section " + section.displayName();
    if (section.sizeOfRawData != 0) {
      if (section.pointerToRawData < sizeOfHeaders) {
        refuse(name + ": raw data at file offset " + hex(section.pointerToRawData) +
               " lies inside the headers (SizeOfHeaders " + hex(sizeOfHeaders) + ")");
      }
      file.require(section.pointerToRawData, section.sizeOfRawData, name + ": raw data");
    }
    image.sections.push_back(std::move(section));
  }

  // Addresses: ascending, aligned, not overlapping, inside SizeOfImage.
  const std::uint32_t alignment = image.optional.sectionAlignment;
  std::uint64_t nextFree = alignUp(sizeOfHeaders, alignment);
  for (const Section& section : image.sections) {
    const std::string name = "section " + section.displayName();
    if (section.virtualAddress % alignment != 0) {
      refuse(name + ": virtual address " + hex(section.virtualAddress) + " is not a multiple of SectionAlignment " +
             hex(alignment));
    }
    if (section.virtualAddress < nextFree) {
      refuse(name + ": virtual address " + hex(section.virtualAddress) +
             " overlaps the headers or the section before it (free from " + hex(nextFree) + ")");
    }
    nextFree = section.virtualAddress + alignUp(section.virtualExtent(), alignment);
  }
  if (nextFree > image.optional.sizeOfImage) {
    refuse("SizeOfImage " + hex(image.optional.sizeOfImage) + " is smaller than the end of the last section, " +
           hex(nextFree));
  }

  // Raw data: no two sections share a byte of the file.
  std::vector<const Section*> byOffset;
  for (const Section& section : image.sections) {
    if (section.sizeOfRawData != 0) byOffset.push_back(&section);
  }
  std::sort(byOffset.begin(), byOffset.end(),
            [](const Section* a, const Section* b) { return a->pointerToRawData < b->pointerToRawData; });
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const Section& before = *byOffset[i - 1];
    const std::uint64_t beforeEnd = static_cast<std::uint64_t>(before.pointerToRawData) + before.sizeOfRawData;
    if (byOffset[i]->pointerToRawData < beforeEnd) {
      refuse("section " + byOffset[i]->displayName() + ": raw data at file offset " +
             hex(byOffset[i]->pointerToRawData) + " overlaps the raw data of section " + before.displayName() +
             " (up to " + hex(beforeEnd) + ")");
    }
  }
}

// The COFF symbol table and the string table right after it: inside a
// section's raw data they are part of it; elsewhere they are kept where they
// are, and share no byte with the headers or a section. (The writer puts a
// new section after them.)
void readSymbolTable(const ByteView& file, Image& image) {
  const std::uint32_t pointer = image.coff.pointerToSymbolTable;
  if (pointer == 0) return;
  const bool insideSection = std::any_of(image.sections.begin(), image.sections.end(), [&](const Section& section) {
    return pointer >= section.pointerToRawData &&
           pointer < static_cast<std::uint64_t>(section.pointerToRawData) + section.sizeOfRawData;
  });
  if (insideSection) return;
  const std::uint64_t symbolsSize = static_cast<std::uint64_t>(image.coff.numberOfSymbols) * symbolSize;
  const std::uint32_t stringsSize = file.u32(pointer + symbolsSize, "the COFF string table's size");
  if (stringsSize < 4) {
    refuse("the COFF string table at file offset " + hex(pointer + symbolsSize) + " gives its size as " +
           hex(stringsSize) + ", less than its own size field");
  }
  const std::uint64_t size = symbolsSize + stringsSize;
  file.require(pointer, size, "the COFF symbol and string table");
  if (pointer < image.optional.sizeOfHeaders) {
    refuse("the COFF symbol table at file offset " + hex(pointer) + " lies inside the headers (SizeOfHeaders " +
           hex(image.optional.sizeOfHeaders) + ")");
  }
  for (const Section& section : image.sections) {
    if (section.sizeOfRawData != 0 && pointer < section.pointerToRawData && pointer + size > section.pointerToRawData) {
      refuse("the COFF symbol and string table at file offset " + hex(pointer) + " (" + hex(size) +
             " bytes) overlaps the raw data of section " + section.displayName());
    }
  }
  image.symbolTableOffset = pointer;
  image.symbolTableSize = size;
}

// After the image's own data: the certificate table and zero bytes only.
void checkTrailingData(const ByteView& file, const Image& image) {
  // dataEnd counts the sections and the symbol table, so both must have been read before this.
  // writeImage makes a file that ends at the model's data, so bytes found beyond it would be lost
  // without a word; refusing anything but zeros and the certificates prevents that.
  const std::uint64_t end = image.dataEnd();
  const DataDirectory certificates = image.directory(certificateDirectoryIndex);
  if (certificates.size != 0) {
    const std::uint64_t offset = certificates.rva;  // a file offset, not an RVA
    if (offset % 8 != 0) refuse("the certificate table at file offset " + hex(offset) + " is not 8-aligned");
    // Must come before the test of the gap, whose length offset - end would wrap around if the
    // table started earlier than the end.
    if (offset < end) {
      refuse("the certificate table at file offset " + hex(offset) + " overlaps the image's data (up to " + hex(end) +
             ")");
    }
    // Also makes the subtraction file.end() - certificatesEnd below come out at 0 or more.
    file.require(offset, certificates.size, "the certificate table");
    if (!file.allZero(end, offset - end, "the data after the image")) {
      refuse("data at file offset " + hex(end) + " after the image and before the certificate table is not understood");
    }
    const std::uint64_t certificatesEnd = offset + certificates.size;
    if (!file.allZero(certificatesEnd, file.end() - certificatesEnd, "the data after the certificate table")) {
      refuse(hex(file.end() - certificatesEnd) + " bytes of data after the certificate table at file offset " +
             hex(certificatesEnd) + " are not understood");
    }
    return;
  }
  if (!file.allZero(end, file.end() - end, "the data after the image")) {
    refuse(hex(file.end() - end) + " bytes of data after the image at file offset " + hex(end) +
           " are not a certificate table (data directory 4 is empty)");
  }
}

// The pointer a relocation patches, when it can be read: its value minus
// the image base, or `unlimited`.
std::uint64_t relocatedTarget(const Image& image, std::uint64_t at, std::uint16_t type) {
  const Section* section = sectionAt(image, at);
  if (section == nullptr) return unlimited + 1;
  const ByteView data = sectionView(image, at, "a relocated pointer");
  const std::uint64_t width = type == relocationDir64 ? 8 : 4;
  // Memory past the section's raw data has no bytes in the file to read a pointer from.
  if (!data.contains(at, width)) return unlimited + 1;  // in the zero-filled part
  const std::uint64_t base =
      type == relocationDir64 ? image.optional.imageBase : (image.optional.imageBase & 0xffffffffu);
  const std::uint64_t value =
      type == relocationDir64 ? data.u64(at, "a relocated pointer") : data.u32(at, "a relocated pointer");
  return value >= base ? value - base : unlimited + 1;
}

}  // namespace

// `at` is the offset after the 4-byte signature, not of the signature. The fields are at fixed
// places, and writeCoffHeader has to use the same ones.
CoffHeader readCoffHeader(const ByteView& file, std::uint64_t at) {
  const ByteView header = file.view(at, CoffHeader::size, "the COFF header");
  CoffHeader h;
  h.machine = header.u16(at, "the COFF header");
  h.numberOfSections = header.u16(at + 2, "the COFF header");
  h.timeDateStamp = header.u32(at + 4, "the COFF header");
  h.pointerToSymbolTable = header.u32(at + 8, "the COFF header");
  h.numberOfSymbols = header.u32(at + 12, "the COFF header");
  h.sizeOfOptionalHeader = header.u16(at + 16, "the COFF header");
  h.characteristics = header.u16(at + 18, "the COFF header");
  return h;
}

void writeCoffHeader(ByteVector& file, std::uint64_t at, const CoffHeader& h) {
  writeU16(file, at, h.machine);
  writeU16(file, at + 2, h.numberOfSections);
  writeU32(file, at + 4, h.timeDateStamp);
  writeU32(file, at + 8, h.pointerToSymbolTable);
  writeU32(file, at + 12, h.numberOfSymbols);
  writeU16(file, at + 16, h.sizeOfOptionalHeader);
  writeU16(file, at + 18, h.characteristics);
}

OptionalHeader readOptionalHeader(const ByteView& file, std::uint64_t at, std::uint16_t size) {
  const ByteView header = file.view(at, std::max<std::uint64_t>(size, 2), "the optional header");
  OptionalHeader h;
  h.magic = header.u16(at, "the optional header's magic");
  if (h.magic != pe32Magic && h.magic != pe32PlusMagic) {
    refuse("the optional header at file offset " + hex(at) + " has magic " + hex(h.magic) +
           ", neither PE32 (0x10b) nor PE32+ (0x20b)");
  }
  if (size < h.fixedSize()) {
    refuse("the optional header at file offset " + hex(at) + " is " + hex(size) + " bytes, too short for " +
           (h.magic == pe32PlusMagic ? "PE32+ (0x70" : "PE32 (0x60") + " and the data directories)");
  }
  const std::string what = "the optional header";
  h.sizeOfInitializedData = header.u32(at + 8, what);
  h.addressOfEntryPoint = header.u32(at + 16, what);
  h.imageBase = h.magic == pe32PlusMagic ? header.u64(at + 24, what) : header.u32(at + 28, what);
  h.sectionAlignment = header.u32(at + 32, what);
  h.fileAlignment = header.u32(at + 36, what);
  h.sizeOfImage = header.u32(at + 56, what);
  h.sizeOfHeaders = header.u32(at + 60, what);
  h.checkSum = header.u32(at + OptionalHeader::checkSumOffset, what);
  h.subsystem = header.u16(at + 68, what);
  h.numberOfRvaAndSizes = header.u32(at + h.fixedSize() - 4, what);
  const std::uint64_t fit =
      std::min<std::uint64_t>({h.numberOfRvaAndSizes, maxDirectories, (size - h.fixedSize()) / 8});
  for (std::uint64_t i = 0; i < fit; ++i) {
    const std::uint64_t entry = at + h.fixedSize() + 8 * i;
    h.directories.push_back({header.u32(entry, "a data directory"), header.u32(entry + 4, "a data directory")});
  }
  return h;
}

// Overwrites only the fields the model holds. The others, such as the entry point, keep what is
// already in `file`, so the buffer must start as a copy of the original headers.
void writeOptionalHeader(ByteVector& file, std::uint64_t at, const OptionalHeader& h) {
  writeU16(file, at, h.magic);
  writeU32(file, at + 8, h.sizeOfInitializedData);
  if (h.magic == pe32PlusMagic) {
    writeU64(file, at + 24, h.imageBase);
  } else {
    writeU32(file, at + 28, static_cast<std::uint32_t>(h.imageBase));
  }
  writeU32(file, at + 32, h.sectionAlignment);
  writeU32(file, at + 36, h.fileAlignment);
  writeU32(file, at + 56, h.sizeOfImage);
  writeU32(file, at + 60, h.sizeOfHeaders);
  writeU32(file, at + OptionalHeader::checkSumOffset, h.checkSum);
  writeU16(file, at + 68, h.subsystem);
  writeU32(file, at + h.fixedSize() - 4, h.numberOfRvaAndSizes);
  for (std::size_t i = 0; i < h.directories.size(); ++i) {
    writeU32(file, at + h.fixedSize() + 8 * i, h.directories[i].rva);
    writeU32(file, at + h.fixedSize() + 8 * i + 4, h.directories[i].size);
  }
}

SectionHeader readSectionHeader(const ByteView& file, std::uint64_t at) {
  const std::string what = "a section header";
  const ByteView header = file.view(at, SectionHeader::size, what);
  SectionHeader h;
  // The name is eight raw bytes, with no terminator when all eight are used. It is kept unchanged
  // so that writing it back gives the same bytes.
  for (std::size_t i = 0; i < h.name.size(); ++i) h.name[i] = header.u8(at + i, what);
  h.virtualSize = header.u32(at + 8, what);
  h.virtualAddress = header.u32(at + 12, what);
  h.sizeOfRawData = header.u32(at + 16, what);
  h.pointerToRawData = header.u32(at + 20, what);
  h.pointerToRelocations = header.u32(at + 24, what);
  h.pointerToLinenumbers = header.u32(at + 28, what);
  h.numberOfRelocations = header.u16(at + 32, what);
  h.numberOfLinenumbers = header.u16(at + 34, what);
  h.characteristics = header.u32(at + 36, what);
  return h;
}

void writeSectionHeader(ByteVector& file, std::uint64_t at, const SectionHeader& h) {
  writeBytes(file, at, h.name.data(), h.name.size());
  writeU32(file, at + 8, h.virtualSize);
  writeU32(file, at + 12, h.virtualAddress);
  writeU32(file, at + 16, h.sizeOfRawData);
  writeU32(file, at + 20, h.pointerToRawData);
  writeU32(file, at + 24, h.pointerToRelocations);
  writeU32(file, at + 28, h.pointerToLinenumbers);
  writeU16(file, at + 32, h.numberOfRelocations);
  writeU16(file, at + 34, h.numberOfLinenumbers);
  writeU32(file, at + 36, h.characteristics);
}

// For messages only: bytes outside printable ASCII become '?', so two different names can look
// alike. Code that looks for a section by name compares the raw bytes.
std::string Section::displayName() const {
  std::string text;
  for (std::uint8_t c : name) {
    if (c == 0) break;
    text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return text.empty() ? "(unnamed)" : text;
}

std::uint64_t Image::dataEnd() const {
  std::uint64_t end = optional.sizeOfHeaders;
  for (const Section& section : sections) {
    if (section.sizeOfRawData != 0 && section.pointerToRawData != 0) {
      end = std::max(end, static_cast<std::uint64_t>(section.pointerToRawData) + section.sizeOfRawData);
    }
  }
  if (symbolTableSize != 0) end = std::max(end, symbolTableOffset + symbolTableSize);
  return end;
}

ByteView Image::rawData(const Section& section) const {
  if (section.content) {
    return ByteView(section.content->data(), section.pointerToRawData, section.content->size(), "file offset", "",
                    "the raw data of section " + section.displayName());
  }
  if (section.sizeOfRawData == 0) {
    return ByteView(file, 0, 0, "file offset", "", "the raw data of section " + section.displayName());
  }
  return ByteView(file + section.pointerToRawData, section.pointerToRawData, section.sizeOfRawData, "file offset", "",
                  "the raw data of section " + section.displayName());
}

// Checks only what is needed to find and read the two headers. The machine, the alignments and the
// sections are left to readImage, so this also succeeds on images that readImage refuses.
Headers readHeaders(const ByteVector& file) {
  const ByteView view = fileView(file);
  if (file.size() < dosHeaderSize) {
    refuse("no DOS header: the file has " + hex(file.size()) + " bytes, a DOS header takes 0x40");
  }
  if (view.u8(0, "the DOS header") != 'M' || view.u8(1, "the DOS header") != 'Z') {
    refuse("no DOS header: the file does not start with \"MZ\"");
  }
  Headers headers;
  headers.peOffset = view.u32(lfanewField, "the DOS header");
  // The range test comes first because e_lfanew can be any 32-bit number; the signature is read
  // only when its four bytes are in the file.
  if (!view.contains(headers.peOffset, 4) || view.u32(headers.peOffset, "the PE signature") != peSignature) {
    refuse("no PE signature at file offset " + hex(headers.peOffset) + " (the DOS header's e_lfanew)");
  }
  const std::uint64_t coff = static_cast<std::uint64_t>(headers.peOffset) + 4;
  headers.coff = readCoffHeader(view, coff);
  headers.optionalHeaderOffset = static_cast<std::uint32_t>(coff + CoffHeader::size);
  headers.optional = readOptionalHeader(view, headers.optionalHeaderOffset, headers.coff.sizeOfOptionalHeader);
  return headers;
}

Image readImage(const ByteVector& file) {
  const ByteView view = fileView(file);
  Image image;
  static_cast<Headers&>(image) = readHeaders(file);
  image.file = file.data();
  image.fileSize = file.size();
  const std::uint64_t coff = static_cast<std::uint64_t>(image.peOffset) + 4;
  const std::uint64_t optional = image.optionalHeaderOffset;
  const OptionalHeader& header = image.optional;
  if (image.coff.numberOfSections == 0 || image.coff.numberOfSections > maxSections) {
    refuse("the COFF header at file offset " + hex(coff) + " gives " + std::to_string(image.coff.numberOfSections) +
           " sections, not 1 to 96");
  }
  const std::uint16_t optionalSize = image.coff.sizeOfOptionalHeader;
  if (header.numberOfRvaAndSizes > maxDirectories ||
      header.fixedSize() + static_cast<std::uint64_t>(header.numberOfRvaAndSizes) * 8 > optionalSize) {
    refuse("the optional header at file offset " + hex(optional) + " gives " +
           std::to_string(header.numberOfRvaAndSizes) + " data directories, more than 16 or than its size " +
           hex(optionalSize) + " holds");
  }
  if (!isPowerOfTwo(header.fileAlignment) || header.fileAlignment > maxFileAlignment ||
      !isPowerOfTwo(header.sectionAlignment) || header.sectionAlignment < header.fileAlignment) {
    refuse("the optional header at file offset " + hex(optional) + " gives FileAlignment " + hex(header.fileAlignment) +
           " and SectionAlignment " + hex(header.sectionAlignment) +
           ": both must be powers of two, FileAlignment at most 0x10000 and at most SectionAlignment");
  }

  image.sectionTableOffset = static_cast<std::uint32_t>(optional + optionalSize);
  const std::uint64_t tableSize = static_cast<std::uint64_t>(image.coff.numberOfSections) * SectionHeader::size;
  view.require(image.sectionTableOffset, tableSize, "the section table");
  if (header.sizeOfHeaders > file.size()) {
    refuse("SizeOfHeaders " + hex(header.sizeOfHeaders) + " is past the end of the file (" + hex(file.size()) +
           " bytes)");
  }
  if (image.sectionTableOffset + tableSize > header.sizeOfHeaders) {
    refuse("the section table at file offset " + hex(image.sectionTableOffset) + " (" +
           std::to_string(image.coff.numberOfSections) + " entries, up to " +
           hex(image.sectionTableOffset + tableSize) + ") overlaps the sections' data (SizeOfHeaders " +
           hex(header.sizeOfHeaders) + ")");
  }
  image.headers = view.copy(0, header.sizeOfHeaders, "the headers");

  readSections(view, image);
  readSymbolTable(view, image);
  checkTrailingData(view, image);
  image.keptEnd = image.dataEnd();

  const DataDirectory resources = image.directory(resourceDirectoryIndex);
  if (resources.rva != 0 || resources.size != 0) {
    if (sectionAt(image, resources.rva) == nullptr) {
      refuse("the resource directory's RVA " + hex(resources.rva) + " is not inside any section");
    }
  }
  return image;
}

void requireBrandableKind(const Headers& headers) {
  const std::uint64_t coff = static_cast<std::uint64_t>(headers.peOffset) + 4;
  if (headers.coff.machine != machineAmd64 && headers.coff.machine != machineArm64) {
    refuse("machine " + hex(headers.coff.machine) + " in the COFF header at file offset " + hex(coff) +
           " is neither x86-64 (0x8664) nor ARM64 (0xaa64)");
  }
  if (headers.optional.magic != pe32PlusMagic) {
    refuse("the optional header at file offset " + hex(headers.optionalHeaderOffset) + " has magic " +
           hex(headers.optional.magic) + ", not PE32+ (0x20b)");
  }
}

void requireNothingOutsideTheImage(const Image& image) {
  const std::uint64_t sizeOfImage = image.optional.sizeOfImage;
  const std::vector<DataDirectory>& directories = image.optional.directories;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const DataDirectory directory = directories[i];
    if (i == resourceDirectoryIndex || i == certificateDirectoryIndex || directory.size == 0) continue;
    if (static_cast<std::uint64_t>(directory.rva) + directory.size > sizeOfImage) {
      refuse("the " + std::string(directoryNames[i]) + " data directory at RVA " + hex(directory.rva) + " (" +
             hex(directory.size) + " bytes) runs past the end of the image (SizeOfImage " + hex(sizeOfImage) + ")");
    }
  }
  // A table that cannot be followed to its end is judged where the
  // resources are placed (nothing is then rewritten in place); what can be
  // read of it must lie inside the image.
  forEachRelocation(image, [&](std::uint64_t target, std::uint16_t, std::uint64_t width, std::uint64_t block) {
    if (target + width > sizeOfImage) {
      refuse("the base relocation block at RVA " + hex(block) + " patches RVA " + hex(target) +
             ", past the end of the image (SizeOfImage " + hex(sizeOfImage) + ")");
    }
  });
}

// The end of a section is not part of it. The first match is the only one, as readSections refuses
// overlapping sections. The pointer goes into image.sections and is no longer valid once a section
// is added.
const Section* sectionAt(const Image& image, std::uint64_t rva) {
  const auto found = std::find_if(image.sections.begin(), image.sections.end(), [&](const Section& section) {
    return rva >= section.virtualAddress && rva < section.virtualAddress + section.virtualExtent();
  });
  return found == image.sections.end() ? nullptr : &*found;
}

ByteView sectionView(const Image& image, std::uint64_t rva, const std::string& what) {
  const Section* section = sectionAt(image, rva);
  if (section == nullptr) refuse(what + " at RVA " + hex(rva) + " is not inside any section");
  const ByteView raw = image.rawData(*section);
  const std::uint64_t available = std::min<std::uint64_t>(raw.end() - raw.begin(), section->virtualExtent());
  const std::uint8_t* bytes = section->content ? section->content->data() : image.file + section->pointerToRawData;
  return ByteView(bytes, section->virtualAddress, available, "RVA", "",
                  "the data of section " + section->displayName());
}

// Tests for one header more than the image has. With the table at 0x200 and six sections, the
// seventh header would end at 0x200 + 7 * 40 = 0x318, which must be within the headers, and its 40
// bytes must be zero so that nothing stored there is overwritten. The range is tested before the
// bytes are looked at.
void requireRoomForSection(const Image& image) {
  const std::uint64_t tableEnd =
      image.sectionTableOffset + (image.sections.size() + 1) * static_cast<std::uint64_t>(SectionHeader::size);
  const bool room = image.sections.size() + 1 <= maxSections && tableEnd <= image.headers.size() &&
                    ByteView::of(image.headers, "file offset", "", "the headers")
                        .allZero(tableEnd - SectionHeader::size, SectionHeader::size, "the next section header");
  if (!room) {
    refuse("no room for one more section header: the section table at file offset " + hex(image.sectionTableOffset) +
           " would end at " + hex(tableEnd) + ", and the headers (SizeOfHeaders " + hex(image.optional.sizeOfHeaders) +
           ") have no free bytes there");
  }
  // placeResourceSection indexes this directory directly, and a header without it has no place to
  // record the new resources.
  if (image.optional.directories.size() <= resourceDirectoryIndex) {
    refuse("the optional header has no resource data directory (" + std::to_string(image.optional.directories.size()) +
           " data directories)");
  }
}

bool relocationsReach(const Image& image, std::uint64_t begin, std::uint64_t end) {
  bool reached = false;
  const bool followed =
      forEachRelocation(image, [&](std::uint64_t target, std::uint16_t type, std::uint64_t width, std::uint64_t) {
        if (overlaps(target, target + width, begin, end)) reached = true;
        if (type == relocationHighLow || type == relocationDir64) {
          const std::uint64_t pointsTo = relocatedTarget(image, target, type);
          if (pointsTo >= begin && pointsTo < end) reached = true;
        }
      });
  return reached || !followed;
}

namespace {

// Where the old resource section may take new resources, and whether
// anything but resources can live there.
struct InPlace {
  const Section* section = nullptr;  // nullptr: the resources cannot go in place
  std::uint64_t virtualLimit = 0;    // the next section's address, or 4 GiB
  std::uint64_t rawLimit = 0;        // the end of the zero bytes after its raw data in the file
  bool last = false;                 // nothing after it in the address space nor in the file
};

// True when every byte of the section's raw data that is not part of the
// resource tree is zero: anything else may be code or data of the program,
// reached without a relocation (x64 code reaches data by RIP-relative
// addresses) or through the file (debug data).
bool onlyResourcesIn(const Image& image, const Section& section, const std::vector<RvaRange>& resourceBytes) {
  const ByteView raw = image.rawData(section);
  const std::uint64_t rawSize = raw.end() - raw.begin();
  const std::uint64_t address = section.virtualAddress;
  std::vector<RvaRange> used;  // offsets within the raw data
  for (const RvaRange& range : resourceBytes) {
    const std::uint64_t begin = std::max(range.begin, address);
    const std::uint64_t end = std::min(range.end, address + rawSize);
    if (begin < end) used.push_back({begin - address, end - address});
  }
  std::sort(used.begin(), used.end(), [](const RvaRange& a, const RvaRange& b) { return a.begin < b.begin; });
  std::uint64_t free = 0;  // the first offset not yet looked at
  for (const RvaRange& range : used) {
    if (range.begin > free &&
        !raw.allZero(raw.begin() + free, range.begin - free, "the raw data of the resource section")) {
      return false;
    }
    free = std::max(free, range.end);
  }
  return free >= rawSize || raw.allZero(raw.begin() + free, rawSize - free, "the raw data of the resource section");
}

// The old resource section when nothing but resources can live in the
// range new ones may take, with that range's limits.
InPlace inPlaceTarget(const Image& image, const std::vector<RvaRange>& resourceBytes) {
  const DataDirectory oldDirectory = image.directory(resourceDirectoryIndex);
  if (oldDirectory.rva == 0 && oldDirectory.size == 0) return {};
  const auto found = std::find_if(image.sections.begin(), image.sections.end(), [&](const Section& section) {
    return section.virtualAddress == oldDirectory.rva && section.sizeOfRawData != 0;
  });
  if (found == image.sections.end()) return {};
  const Section* old = &*found;
  // Code, and anything the loader fills with zeros beyond the raw data, is
  // the program's.
  if ((old->characteristics & (codeFlag | memoryExecuteFlag)) != 0) return {};
  if (old->virtualExtent() > old->sizeOfRawData) return {};
  if (!onlyResourcesIn(image, *old, resourceBytes)) return {};

  InPlace place;
  place.section = old;
  place.virtualLimit = maxImageEnd + 1;
  place.rawLimit = unlimited;
  for (const Section& section : image.sections) {
    if (&section == old) continue;
    if (section.virtualAddress > old->virtualAddress) {
      place.virtualLimit = std::min<std::uint64_t>(place.virtualLimit, section.virtualAddress);
    }
    if (section.sizeOfRawData != 0 && section.pointerToRawData > old->pointerToRawData) {
      place.rawLimit = std::min<std::uint64_t>(place.rawLimit, section.pointerToRawData);
    }
  }
  if (image.symbolTableSize != 0) place.rawLimit = std::min(place.rawLimit, image.symbolTableOffset);
  place.last = place.virtualLimit == maxImageEnd + 1 && place.rawLimit == unlimited;

  // What the range it may take holds besides: the entry point, another data
  // directory, a relocated pointer or one pointing there.
  const std::uint64_t begin = old->virtualAddress;
  const std::uint64_t entryPoint = image.optional.addressOfEntryPoint;
  if (entryPoint >= begin && entryPoint < place.virtualLimit) return {};
  const std::vector<DataDirectory>& directories = image.optional.directories;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const DataDirectory directory = directories[i];
    if (i == resourceDirectoryIndex || i == certificateDirectoryIndex || directory.size == 0) continue;
    if (overlaps(directory.rva, static_cast<std::uint64_t>(directory.rva) + directory.size, begin,
                 place.virtualLimit)) {
      return {};
    }
  }
  if (relocationsReach(image, begin, place.virtualLimit)) return {};

  // The file after its raw data may be taken where it holds zeros only:
  // bytes between sections may be debug data.
  const std::uint64_t rawEnd = static_cast<std::uint64_t>(old->pointerToRawData) + old->sizeOfRawData;
  const std::uint64_t gapEnd = std::min<std::uint64_t>(place.rawLimit, image.keptEnd);
  if (gapEnd > rawEnd) {
    const ByteView file(image.file, 0, image.fileSize, "file offset", "", "the file");
    if (!file.allZero(rawEnd, gapEnd - rawEnd, "the bytes after the resource section")) place.rawLimit = rawEnd;
  }
  return place;
}

}  // namespace

bool resourcesFitInPlace(const Image& image, const std::vector<RvaRange>& resourceBytes) {
  return inPlaceTarget(image, resourceBytes).last;
}

std::uint32_t placeResourceSection(Image& image, std::uint32_t size, const std::vector<RvaRange>& resourceBytes) {
  const std::uint64_t sectionAlignment = image.optional.sectionAlignment;
  const std::uint64_t rawSize = alignUp(size, image.optional.fileAlignment);
  std::vector<DataDirectory>& directories = image.optional.directories;
  const InPlace place = inPlaceTarget(image, resourceBytes);
  if (place.section != nullptr) {
    const std::uint64_t virtualEnd = place.section->virtualAddress + alignUp(size, sectionAlignment);
    if (place.last && virtualEnd > maxImageEnd) {
      refuse("the resource section at RVA " + hex(place.section->virtualAddress) + " would end at RVA " +
             hex(virtualEnd) + " with the new resources (" + hex(size) +
             " bytes), past the 4 GiB that SizeOfImage holds");
    }
    const bool fits = virtualEnd <= place.virtualLimit && place.section->pointerToRawData + rawSize <= place.rawLimit;
    if (fits) {
      Section* old = &image.sections[static_cast<std::size_t>(place.section - image.sections.data())];
      const std::uint32_t newRawSize = std::max<std::uint32_t>(old->sizeOfRawData, static_cast<std::uint32_t>(rawSize));
      if ((old->characteristics & initializedDataFlag) != 0) {
        image.optional.sizeOfInitializedData += newRawSize - old->sizeOfRawData;
      }
      old->virtualSize = size;
      old->sizeOfRawData = newRawSize;
      directories[resourceDirectoryIndex] = {old->virtualAddress, size};
      const std::uint64_t end = std::max<std::uint64_t>(imageEnd(image), image.optional.sizeOfImage);
      if (end > maxImageEnd) refuse("internal error: the image would end at RVA " + hex(end));
      image.optional.sizeOfImage = static_cast<std::uint32_t>(end);
      return old->virtualAddress;
    }
  }

  // A new section after the last one and after SizeOfImage, in the address
  // space and in the file: nothing of the image can refer to it.
  requireRoomForSection(image);
  const std::uint64_t virtualEnd =
      alignUp(std::max<std::uint64_t>(imageEnd(image), image.optional.sizeOfImage), sectionAlignment);
  const std::uint64_t rawStart = alignUp(image.dataEnd(), image.optional.fileAlignment);
  const std::uint64_t newImageEnd = virtualEnd + alignUp(size, sectionAlignment);
  if (newImageEnd > maxImageEnd || rawStart + rawSize > unlimited) {
    refuse("a new resource section of " + hex(size) + " bytes at RVA " + hex(virtualEnd) +
           " does not fit into 32-bit addresses and offsets (the image would end at RVA " + hex(newImageEnd) + ")");
  }
  // Tools that look for the resources by the section's name rather than by
  // the data directory find the new section: an old one named ".rsrc" is
  // renamed (its header's name only; its address and data stay).
  const std::array<std::uint8_t, 8> resourceName{'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (Section& section : image.sections) {
    if (section.name == resourceName) section.name = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
  }
  Section added;
  added.name = resourceName;
  added.virtualSize = size;
  added.virtualAddress = static_cast<std::uint32_t>(virtualEnd);
  added.sizeOfRawData = static_cast<std::uint32_t>(rawSize);
  added.pointerToRawData = 0;  // laid out by the writer
  added.characteristics = initializedDataFlag | memoryReadFlag;
  image.optional.sizeOfInitializedData += added.sizeOfRawData;
  image.optional.sizeOfImage = static_cast<std::uint32_t>(newImageEnd);
  directories[resourceDirectoryIndex] = {added.virtualAddress, size};
  image.sections.push_back(std::move(added));
  return image.sections.back().virtualAddress;
}

void setSectionData(Image& image, std::uint32_t rva, ByteVector content) {
  const auto found = std::find_if(image.sections.begin(), image.sections.end(),
                                  [&](const Section& section) { return section.virtualAddress == rva; });
  if (found == image.sections.end()) refuse("internal error: no section starts at RVA " + hex(rva));
  Section& section = *found;
  if (content.size() > section.sizeOfRawData) {
    refuse("internal error: " + hex(content.size()) + " bytes for section " + section.displayName() + " of " +
           hex(section.sizeOfRawData));
  }
  content.resize(section.sizeOfRawData, 0);
  section.content = std::move(content);
}

ByteVector writeImage(Image image) {
  // Layout: sections added to the model go after everything else.
  for (Section& section : image.sections) {
    if (section.sizeOfRawData != 0 && section.pointerToRawData == 0) {
      const std::uint64_t start = alignUp(image.dataEnd(), image.optional.fileAlignment);
      if (start + section.sizeOfRawData > unlimited) {
        refuse("section " + section.displayName() + " does not fit into 32-bit file offsets");
      }
      section.pointerToRawData = static_cast<std::uint32_t>(start);
    }
  }
  // The file read, up to the end of its sections and symbol table, is the
  // start: what the model does not change stays byte for byte, the bytes
  // between sections included.
  const std::uint64_t kept = std::min(image.keptEnd, image.fileSize);
  const std::uint64_t size = std::max<std::uint64_t>({image.dataEnd(), kept, image.headers.size()});
  ByteVector file;
  file.reserve(size);  // one allocation: the output is as large as the input
  file.assign(image.file, image.file + kept);
  file.resize(size, 0);
  writeBytes(file, 0, image.headers.data(), image.headers.size());

  CoffHeader coff = image.coff;
  coff.numberOfSections = static_cast<std::uint16_t>(image.sections.size());
  writeCoffHeader(file, image.peOffset + 4, coff);
  OptionalHeader optional = image.optional;
  optional.checkSum = 0;
  if (optional.directories.size() > certificateDirectoryIndex) {
    optional.directories[certificateDirectoryIndex] = {};
  }
  writeOptionalHeader(file, image.optionalHeaderOffset, optional);
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const Section& section = image.sections[i];
    writeSectionHeader(file, image.sectionTableOffset + i * SectionHeader::size, section);
    if (section.content) writeBytes(file, section.pointerToRawData, section.content->data(), section.content->size());
  }
  optional.checkSum = imageCheckSum(file, image.optionalHeaderOffset + OptionalHeader::checkSumOffset);
  writeOptionalHeader(file, image.optionalHeaderOffset, optional);
  return file;
}

// Adds the file up as little-endian 16-bit words and then adds its length. The four bytes of the
// checksum field count as 0, so the result does not depend on what the field holds.
std::uint32_t imageCheckSum(const ByteVector& file, std::uint64_t checkSumOffset) {
  const std::size_t size = file.size();
  const auto byteAt = [&](std::size_t i) -> std::uint32_t {
    return (i >= checkSumOffset && i < checkSumOffset + 4) ? 0 : file[i];
  };
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; i += 2) {
    // In a file of odd length the last byte is paired with a zero high byte.
    sum += byteAt(i) | (i + 1 < size ? byteAt(i + 1) << 8 : 0);
    // Adds the carry back in, so the sum stays within 16 bits and cannot overflow however long the
    // file is: 0xffff + 0x0002 = 0x10001 becomes 0x0001 + 1 = 0x0002.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(size);
}

}  // namespace pe_brand
