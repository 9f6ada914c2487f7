#include "pe_image.hpp"

#include <algorithm>
#include <limits>

namespace pe_brand {
namespace {

constexpr std::uint64_t dosHeaderSize = 64;
constexpr std::uint64_t coffHeaderSize = 20;
constexpr std::uint64_t optionalHeaderFixedSize = 112;  // PE32+, without the data directories
constexpr std::uint64_t symbolSize = 18;
constexpr std::uint32_t maxSections = 96;
constexpr std::uint32_t maxDirectories = 16;
constexpr std::uint64_t maxFileAlignment = 0x10000;

// Offsets inside the optional header.
constexpr std::uint32_t sizeOfInitializedDataField = 8;
constexpr std::uint32_t sectionAlignmentField = 32;
constexpr std::uint32_t fileAlignmentField = 36;
constexpr std::uint32_t sizeOfImageField = 56;
constexpr std::uint32_t sizeOfHeadersField = 60;
constexpr std::uint32_t checkSumField = 64;
constexpr std::uint32_t numberOfRvaAndSizesField = 108;
constexpr std::uint32_t dataDirectoriesField = 112;

bool isPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool allZero(const ByteVector& bytes, std::uint64_t from, std::uint64_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t b) { return b == 0; });
}

void readSections(const ByteVector& file, Image& image, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* at = file.data() + image.sectionTableOffset + static_cast<std::uint64_t>(i) * sectionHeaderSize;
    Section section;
    std::copy(at, at + sectionHeaderSize, section.header.begin());
    std::copy(at, at + 8, section.name.begin());
    section.virtualSize = readU32(at + 8);
    section.virtualAddress = readU32(at + 12);
    section.sizeOfRawData = readU32(at + 16);
    section.pointerToRawData = readU32(at + 20);
    section.characteristics = readU32(at + 36);
    const std::string name = "section " + section.displayName();
    if (section.sizeOfRawData != 0) {
      if (section.pointerToRawData < image.sizeOfHeaders) {
        refuse(name + ": raw data at offset " + hex(section.pointerToRawData) +
               " lies inside the headers (SizeOfHeaders " + hex(image.sizeOfHeaders) + ")");
      }
      requireInside(file.size(), section.pointerToRawData, section.sizeOfRawData, name + ": raw data", "the file");
      section.rawData.assign(file.begin() + section.pointerToRawData,
                             file.begin() + section.pointerToRawData + section.sizeOfRawData);
    }
    image.sections.push_back(std::move(section));
  }

  // Addresses: ascending, aligned, not overlapping, inside SizeOfImage.
  std::uint64_t nextFree = alignUp(image.sizeOfHeaders, image.sectionAlignment);
  for (const Section& section : image.sections) {
    const std::string name = "section " + section.displayName();
    if (section.virtualAddress % image.sectionAlignment != 0) {
      refuse(name + ": virtual address " + hex(section.virtualAddress) + " is not a multiple of SectionAlignment " +
             hex(image.sectionAlignment));
    }
    if (section.virtualAddress < nextFree) {
      refuse(name + ": virtual address " + hex(section.virtualAddress) +
             " overlaps the headers or the section before it (free from " + hex(nextFree) + ")");
    }
    nextFree = section.virtualAddress + alignUp(section.virtualExtent(), image.sectionAlignment);
  }
  if (nextFree > image.sizeOfImage) {
    refuse("SizeOfImage " + hex(image.sizeOfImage) + " is smaller than the end of the last section, " + hex(nextFree));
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
      refuse("section " + byOffset[i]->displayName() + ": raw data at offset " + hex(byOffset[i]->pointerToRawData) +
             " overlaps the raw data of section " + before.displayName() + " (up to " + hex(beforeEnd) + ")");
    }
  }
}

// The COFF symbol table and the string table right after it: inside a
// section's raw data they are part of it; elsewhere they are kept where they
// are, and share no byte with the headers or a section. (The writer puts a
// new section after them.)
void readSymbolTable(const ByteVector& file, Image& image, std::uint32_t pointer, std::uint32_t count) {
  if (pointer == 0) return;
  const bool insideSection = std::any_of(image.sections.begin(), image.sections.end(), [&](const Section& section) {
    return pointer >= section.pointerToRawData &&
           pointer < static_cast<std::uint64_t>(section.pointerToRawData) + section.sizeOfRawData;
  });
  if (insideSection) return;
  const std::uint64_t symbolsSize = static_cast<std::uint64_t>(count) * symbolSize;
  requireInside(file.size(), pointer, symbolsSize + 4, "the COFF symbol and string table", "the file");
  const std::uint32_t stringsSize = readU32(file.data() + pointer + symbolsSize);
  if (stringsSize < 4) {
    refuse("the COFF string table at offset " + hex(pointer + symbolsSize) + " gives its size as " + hex(stringsSize) +
           ", less than its own size field");
  }
  const std::uint64_t size = symbolsSize + stringsSize;
  requireInside(file.size(), pointer, size, "the COFF symbol and string table", "the file");
  if (pointer < image.sizeOfHeaders) {
    refuse("the COFF symbol table at offset " + hex(pointer) + " lies inside the headers (SizeOfHeaders " +
           hex(image.sizeOfHeaders) + ")");
  }
  for (const Section& section : image.sections) {
    if (section.sizeOfRawData != 0 && pointer < section.pointerToRawData && pointer + size > section.pointerToRawData) {
      refuse("the COFF symbol and string table at offset " + hex(pointer) + " (" + hex(size) +
             " bytes) overlaps the raw data of section " + section.displayName());
    }
  }
  image.symbolTableOffset = pointer;
  image.symbolTable.assign(file.begin() + pointer, file.begin() + static_cast<std::ptrdiff_t>(pointer + size));
}

// After the image's own data: the certificate table and zero bytes only.
void checkTrailingData(const ByteVector& file, const Image& image) {
  const std::uint64_t end = image.dataEnd();
  const DataDirectory certificates = image.directory(certificateDirectoryIndex);
  if (certificates.size != 0) {
    const std::uint64_t offset = certificates.rva;  // a file offset, not an RVA
    if (offset % 8 != 0) refuse("the certificate table at offset " + hex(offset) + " is not 8-aligned");
    if (offset < end) {
      refuse("the certificate table at offset " + hex(offset) + " overlaps the image's data (up to " + hex(end) + ")");
    }
    requireInside(file.size(), offset, certificates.size, "the certificate table", "the file");
    if (!allZero(file, end, offset)) {
      refuse("data at offset " + hex(end) + " after the image and before the certificate table is not understood");
    }
    const std::uint64_t certificatesEnd = offset + certificates.size;
    if (!allZero(file, certificatesEnd, file.size())) {
      refuse(hex(file.size() - certificatesEnd) + " bytes of data after the certificate table at offset " +
             hex(certificatesEnd) + " are not understood");
    }
    return;
  }
  if (!allZero(file, end, file.size())) {
    refuse(hex(file.size() - end) + " bytes of data after the image at offset " + hex(end) +
           " are not a certificate table (data directory 4 is empty)");
  }
}

}  // namespace

std::string Section::displayName() const {
  std::string text;
  for (std::uint8_t c : name) {
    if (c == 0) break;
    text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return text.empty() ? "(unnamed)" : text;
}

std::uint64_t Image::dataEnd() const {
  std::uint64_t end = sizeOfHeaders;
  for (const Section& section : sections) {
    if (section.sizeOfRawData != 0) {
      end = std::max(end, static_cast<std::uint64_t>(section.pointerToRawData) + section.sizeOfRawData);
    }
  }
  if (!symbolTable.empty()) end = std::max(end, symbolTableOffset + symbolTable.size());
  return end;
}

Image readImage(const ByteVector& file) {
  Image image;
  if (file.size() < dosHeaderSize) {
    refuse("no DOS header: the file has " + hex(file.size()) + " bytes, a DOS header takes 0x40");
  }
  if (file[0] != 'M' || file[1] != 'Z') refuse("no DOS header: the file does not start with \"MZ\"");

  image.peOffset = readU32(file.data() + 0x3c);
  if (static_cast<std::uint64_t>(image.peOffset) + 4 > file.size() || file[image.peOffset] != 'P' ||
      file[image.peOffset + 1] != 'E' || file[image.peOffset + 2] != 0 || file[image.peOffset + 3] != 0) {
    refuse("no PE signature at " + hex(image.peOffset) + " (the DOS header's e_lfanew)");
  }
  const std::uint64_t coff = static_cast<std::uint64_t>(image.peOffset) + 4;
  requireInside(file.size(), coff, coffHeaderSize, "the COFF header", "the file");
  const std::uint16_t machine = readU16(file.data() + coff);
  if (machine != machineAmd64) {
    refuse("machine " + hex(machine) + " in the COFF header at offset " + hex(coff) + " is not x86-64 (0x8664)");
  }
  const std::uint16_t sectionCount = readU16(file.data() + coff + 2);
  const std::uint32_t symbolPointer = readU32(file.data() + coff + 8);
  const std::uint32_t symbolCount = readU32(file.data() + coff + 12);
  const std::uint16_t optionalSize = readU16(file.data() + coff + 16);
  if (sectionCount == 0 || sectionCount > maxSections) {
    refuse("the COFF header at offset " + hex(coff) + " gives " + std::to_string(sectionCount) +
           " sections, not 1 to 96");
  }

  const std::uint64_t optional = coff + coffHeaderSize;
  image.optionalHeaderOffset = static_cast<std::uint32_t>(optional);
  requireInside(file.size(), optional, std::max<std::uint64_t>(optionalSize, 2), "the optional header", "the file");
  const std::uint16_t magic = readU16(file.data() + optional);
  if (magic != pe32PlusMagic) {
    refuse("the optional header at offset " + hex(optional) + " has magic " + hex(magic) + ", not PE32+ (0x20b)");
  }
  if (optionalSize < optionalHeaderFixedSize) {
    refuse("the optional header at offset " + hex(optional) + " is " + hex(optionalSize) +
           " bytes, too short for PE32+ (0x70 and the data directories)");
  }
  const std::uint8_t* header = file.data() + optional;
  image.sizeOfInitializedData = readU32(header + sizeOfInitializedDataField);
  image.sectionAlignment = readU32(header + sectionAlignmentField);
  image.fileAlignment = readU32(header + fileAlignmentField);
  image.sizeOfImage = readU32(header + sizeOfImageField);
  image.sizeOfHeaders = readU32(header + sizeOfHeadersField);
  const std::uint32_t directoryCount = readU32(header + numberOfRvaAndSizesField);
  if (directoryCount > maxDirectories ||
      optionalHeaderFixedSize + static_cast<std::uint64_t>(directoryCount) * 8 > optionalSize) {
    refuse("the optional header at offset " + hex(optional) + " gives " + std::to_string(directoryCount) +
           " data directories, more than 16 or than its size " + hex(optionalSize) + " holds");
  }
  for (std::size_t i = 0; i < directoryCount; ++i) {
    const std::uint8_t* at = header + dataDirectoriesField + 8 * i;
    image.directories.push_back({readU32(at), readU32(at + 4)});
  }
  if (!isPowerOfTwo(image.fileAlignment) || image.fileAlignment > maxFileAlignment ||
      !isPowerOfTwo(image.sectionAlignment) || image.sectionAlignment < image.fileAlignment) {
    refuse("the optional header at offset " + hex(optional) + " gives FileAlignment " + hex(image.fileAlignment) +
           " and SectionAlignment " + hex(image.sectionAlignment) +
           ": both must be powers of two, FileAlignment at most 0x10000 and at most SectionAlignment");
  }

  image.sectionTableOffset = static_cast<std::uint32_t>(optional + optionalSize);
  const std::uint64_t tableSize = static_cast<std::uint64_t>(sectionCount) * sectionHeaderSize;
  requireInside(file.size(), image.sectionTableOffset, tableSize, "the section table", "the file");
  if (image.sizeOfHeaders > file.size()) {
    refuse("SizeOfHeaders " + hex(image.sizeOfHeaders) + " is past the end of the file (" + hex(file.size()) +
           " bytes)");
  }
  if (image.sectionTableOffset + tableSize > image.sizeOfHeaders) {
    refuse("the section table at offset " + hex(image.sectionTableOffset) + " (" + std::to_string(sectionCount) +
           " entries, up to " + hex(image.sectionTableOffset + tableSize) +
           ") overlaps the sections' data (SizeOfHeaders " + hex(image.sizeOfHeaders) + ")");
  }
  image.headers.assign(file.begin(), file.begin() + image.sizeOfHeaders);

  readSections(file, image, sectionCount);
  readSymbolTable(file, image, symbolPointer, symbolCount);
  checkTrailingData(file, image);

  const DataDirectory resources = image.directory(resourceDirectoryIndex);
  if (resources.rva != 0 || resources.size != 0) {
    const Section* holder = sectionAt(image, resources.rva);
    if (holder == nullptr) refuse("the resource directory's RVA " + hex(resources.rva) + " is not inside any section");
  }
  return image;
}

const Section* sectionAt(const Image& image, std::uint64_t rva) {
  const auto found = std::find_if(image.sections.begin(), image.sections.end(), [&](const Section& section) {
    return rva >= section.virtualAddress && rva < section.virtualAddress + section.virtualExtent();
  });
  return found == image.sections.end() ? nullptr : &*found;
}

const std::uint8_t* bytesAt(const Image& image, std::uint64_t rva, std::uint64_t size, const std::string& what) {
  const Section* section = sectionAt(image, rva);
  if (section == nullptr) refuse(what + " at RVA " + hex(rva) + " is not inside any section");
  const std::uint64_t offset = rva - section->virtualAddress;
  const std::uint64_t available = std::min<std::uint64_t>(section->rawData.size(), section->virtualExtent());
  if (size > available || offset > available - size) {
    refuse(what + " at RVA " + hex(rva) + " (" + hex(size) + " bytes) extends past the data of section " +
           section->displayName() + " (" + hex(available) + " bytes from RVA " + hex(section->virtualAddress) + ")");
  }
  return section->rawData.data() + offset;
}

void placeResourceSection(Image& image, std::uint32_t size,
                          const std::function<ByteVector(std::uint32_t rva)>& contentAt) {
  constexpr std::uint64_t unlimited = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t rawSize = alignUp(size, image.fileAlignment);
  const DataDirectory oldDirectory = image.directory(resourceDirectoryIndex);

  // In place: the old directory starts its section, no other data directory
  // points into that section, and the new content fits before the next
  // section's address and the next raw data in the file.
  Section* old = nullptr;
  if (oldDirectory.rva != 0 || oldDirectory.size != 0) {
    const auto found = std::find_if(image.sections.begin(), image.sections.end(), [&](const Section& section) {
      return section.virtualAddress == oldDirectory.rva && section.sizeOfRawData != 0;
    });
    if (found != image.sections.end()) old = &*found;
  }
  if (old != nullptr) {
    for (std::size_t i = 0; i < image.directories.size(); ++i) {
      const DataDirectory directory = image.directories[i];
      if (i == resourceDirectoryIndex || i == certificateDirectoryIndex || directory.size == 0) continue;
      if (sectionAt(image, directory.rva) == old) old = nullptr;
      if (old == nullptr) break;
    }
  }
  if (old != nullptr) {
    std::uint64_t virtualLimit = unlimited;
    std::uint64_t rawLimit = unlimited;
    for (const Section& section : image.sections) {
      if (&section == old) continue;
      if (section.virtualAddress > old->virtualAddress) {
        virtualLimit = std::min<std::uint64_t>(virtualLimit, section.virtualAddress);
      }
      if (section.sizeOfRawData != 0 && section.pointerToRawData > old->pointerToRawData) {
        rawLimit = std::min<std::uint64_t>(rawLimit, section.pointerToRawData);
      }
    }
    if (!image.symbolTable.empty()) rawLimit = std::min(rawLimit, image.symbolTableOffset);
    if (old->virtualAddress + static_cast<std::uint64_t>(size) <= virtualLimit &&
        old->pointerToRawData + rawSize <= rawLimit) {
      const std::uint32_t newRawSize = std::max<std::uint32_t>(old->sizeOfRawData, static_cast<std::uint32_t>(rawSize));
      if ((old->characteristics & initializedDataFlag) != 0) {
        image.sizeOfInitializedData += newRawSize - old->sizeOfRawData;
      }
      old->rawData = contentAt(old->virtualAddress);
      old->rawData.resize(newRawSize, 0);
      old->virtualSize = size;
      old->sizeOfRawData = newRawSize;
      image.directories[resourceDirectoryIndex] = {old->virtualAddress, size};
      std::uint64_t end = 0;
      for (const Section& section : image.sections) {
        end = std::max(end, section.virtualAddress + alignUp(section.virtualExtent(), image.sectionAlignment));
      }
      image.sizeOfImage = static_cast<std::uint32_t>(end);
      return;
    }
  }

  // A new section after the last one, in the address space and in the file.
  const std::uint64_t tableEnd =
      image.sectionTableOffset + (image.sections.size() + 1) * static_cast<std::uint64_t>(sectionHeaderSize);
  if (image.sections.size() + 1 > maxSections || tableEnd > image.sizeOfHeaders ||
      !allZero(image.headers, tableEnd - sectionHeaderSize, tableEnd)) {
    refuse("no room for one more section header: the section table at offset " + hex(image.sectionTableOffset) +
           " would end at " + hex(tableEnd) + ", and the headers (SizeOfHeaders " + hex(image.sizeOfHeaders) +
           ") have no free bytes there");
  }
  if (image.directories.size() <= resourceDirectoryIndex) {
    refuse("the optional header has no resource data directory (" + std::to_string(image.directories.size()) +
           " data directories)");
  }
  std::uint64_t virtualEnd = 0;
  for (const Section& section : image.sections) {
    virtualEnd =
        std::max(virtualEnd, section.virtualAddress + alignUp(section.virtualExtent(), image.sectionAlignment));
  }
  const std::uint64_t rawStart = alignUp(image.dataEnd(), image.fileAlignment);
  const std::uint64_t newImageEnd = virtualEnd + alignUp(size, image.sectionAlignment);
  if (newImageEnd > unlimited || rawStart + rawSize > unlimited) {
    refuse("a new resource section of " + hex(size) + " bytes does not fit into 32-bit addresses and offsets");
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
  added.pointerToRawData = static_cast<std::uint32_t>(rawStart);
  added.characteristics = initializedDataFlag | memoryReadFlag;
  added.rawData = contentAt(added.virtualAddress);
  added.rawData.resize(added.sizeOfRawData, 0);
  image.sizeOfInitializedData += added.sizeOfRawData;
  image.sizeOfImage = static_cast<std::uint32_t>(newImageEnd);
  image.directories[resourceDirectoryIndex] = {added.virtualAddress, size};
  image.sections.push_back(std::move(added));
}

ByteVector writeImage(const Image& image) {
  ByteVector file = image.headers;
  file.resize(std::max<std::uint64_t>(image.dataEnd(), file.size()), 0);
  std::uint8_t* optional = file.data() + image.optionalHeaderOffset;
  writeU16(file.data() + image.peOffset + 4 + 2, static_cast<std::uint16_t>(image.sections.size()));
  writeU32(optional + sizeOfInitializedDataField, image.sizeOfInitializedData);
  writeU32(optional + sizeOfImageField, image.sizeOfImage);
  writeU32(optional + checkSumField, 0);
  for (std::size_t i = 0; i < image.directories.size(); ++i) {
    DataDirectory directory = image.directories[i];
    if (i == certificateDirectoryIndex) directory = {};
    writeU32(optional + dataDirectoriesField + 8 * i, directory.rva);
    writeU32(optional + dataDirectoriesField + 8 * i + 4, directory.size);
  }
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const Section& section = image.sections[i];
    std::uint8_t* at = file.data() + image.sectionTableOffset + i * sectionHeaderSize;
    std::copy(section.header.begin(), section.header.end(), at);
    std::copy(section.name.begin(), section.name.end(), at);
    writeU32(at + 8, section.virtualSize);
    writeU32(at + 12, section.virtualAddress);
    writeU32(at + 16, section.sizeOfRawData);
    writeU32(at + 20, section.pointerToRawData);
    writeU32(at + 36, section.characteristics);
    if (section.sizeOfRawData != 0) {
      std::copy(section.rawData.begin(), section.rawData.end(), file.begin() + section.pointerToRawData);
    }
  }
  std::copy(image.symbolTable.begin(), image.symbolTable.end(),
            file.begin() + static_cast<std::ptrdiff_t>(image.symbolTableOffset));
  writeU32(optional + checkSumField, imageCheckSum(file, image.optionalHeaderOffset + checkSumField));
  return file;
}

std::uint32_t imageCheckSum(const ByteVector& file, std::uint64_t checkSumOffset) {
  const std::size_t size = file.size();
  const auto byteAt = [&](std::size_t i) -> std::uint32_t {
    return (i >= checkSumOffset && i < checkSumOffset + 4) ? 0 : file[i];
  };
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; i += 2) {
    sum += byteAt(i) | (i + 1 < size ? byteAt(i + 1) << 8 : 0);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(size);
}

}  // namespace pe_brand
