// A PE32+ (x86-64) image as a small model: the headers, the section table
// with each section's raw data, and what lies after the sections. Read it,
// edit the model, write a whole new file from it.
//
// What the reader accepts (anything else is refused with the reason):
//  - a DOS header ("MZ", 64 bytes) whose e_lfanew leads to "PE\0\0";
//  - a COFF header for machine AMD64 (0x8664) with 1 to 96 sections, and a
//    PE32+ optional header (magic 0x20b) with at most 16 data directories;
//  - power-of-two alignments, FileAlignment at most SectionAlignment;
//  - a section table that ends within SizeOfHeaders, sections in ascending,
//    aligned, non-overlapping address order inside SizeOfImage, raw data
//    that lies after the headers, inside the file and overlaps no other
//    section's raw data;
//  - a resource directory whose RVA lies inside a section;
//  - after the last section's raw data only: a COFF symbol and string table
//    (PointerToSymbolTable), kept where it is; the certificate table (data
//    directory 4, a file offset, 8-aligned); zero bytes.
//
// What the writer does: it writes the headers, every section's raw data at
// its PointerToRawData and the symbol table where it was; it fills in
// NumberOfSections, the section table, SizeOfImage, SizeOfInitializedData
// and the data directories from the model. The certificate table is never
// written and its data directory is zeroed: a changed image carries no
// signature. The header checksum is computed last.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binary.hpp"

namespace pe_brand {

constexpr std::uint16_t machineAmd64 = 0x8664;
constexpr std::uint16_t pe32PlusMagic = 0x20b;
constexpr std::size_t resourceDirectoryIndex = 2;
constexpr std::size_t certificateDirectoryIndex = 4;
constexpr std::uint32_t sectionHeaderSize = 40;
constexpr std::uint32_t initializedDataFlag = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr std::uint32_t memoryReadFlag = 0x40000000;       // IMAGE_SCN_MEM_READ

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::array<std::uint8_t, 8> name{};
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t characteristics = 0;
  // The section header as read; the fields above replace theirs on writing,
  // the rest (relocation and line-number pointers) is kept.
  std::array<std::uint8_t, sectionHeaderSize> header{};
  ByteVector rawData;  // sizeOfRawData bytes

  std::string displayName() const;
  // The address space the section takes (VirtualSize, or the raw size when
  // a linker left VirtualSize zero).
  std::uint64_t virtualExtent() const { return virtualSize != 0 ? virtualSize : sizeOfRawData; }
};

struct Image {
  // The first SizeOfHeaders bytes: DOS header and stub, PE headers, section
  // table and whatever else the linker put there, kept byte for byte except
  // for the fields the writer fills in.
  ByteVector headers;
  std::uint32_t peOffset = 0;              // "PE\0\0"
  std::uint32_t optionalHeaderOffset = 0;  // PE32+ optional header
  std::uint32_t sectionTableOffset = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::vector<DataDirectory> directories;  // NumberOfRvaAndSizes entries
  std::vector<Section> sections;           // in section-table order
  // COFF symbol and string table after the sections' raw data (unstripped
  // MinGW images), kept at its file offset; empty when there is none.
  std::uint64_t symbolTableOffset = 0;
  ByteVector symbolTable;

  DataDirectory directory(std::size_t index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  // The end of everything but the certificate table in the file.
  std::uint64_t dataEnd() const;
};

// Reads and checks an image; throws FormatError.
Image readImage(const ByteVector& file);

// The section whose address range holds `rva`, or nullptr.
const Section* sectionAt(const Image& image, std::uint64_t rva);

// `size` bytes at `rva`, which must lie inside one section's raw data (and
// its VirtualSize); `what` names the structure for the refusal.
const std::uint8_t* bytesAt(const Image& image, std::uint64_t rva, std::uint64_t size, const std::string& what);

// Puts a new resource section of `size` bytes into the image: in the old
// resource section's place when it fits there (its VirtualSize may grow up
// to the next section's address, its raw size up to the next raw data in
// the file), otherwise as a new section after the last one, the old one
// left where it is (an old ".rsrc" renamed ".oldrsrc", so that tools that
// look for the resources by name find the new one). `contentAt(rva)` gives the section's bytes for the RVA
// chosen. Fixes the section table, SizeOfImage, SizeOfInitializedData and
// the resource data directory. Throws FormatError when there is no room for
// another section header.
void placeResourceSection(Image& image, std::uint32_t size,
                          const std::function<ByteVector(std::uint32_t rva)>& contentAt);

// The whole file for the model, with the header checksum.
ByteVector writeImage(const Image& image);

// The PE header checksum of `file`, whose 4-byte CheckSum field lies at
// `checkSumOffset` and counts as zero: the sum of all 16-bit little-endian
// words (an odd last byte as a word of its own) with the carry folded back
// after every addition, plus the file's length.
std::uint32_t imageCheckSum(const ByteVector& file, std::uint64_t checkSumOffset);

}  // namespace pe_brand
