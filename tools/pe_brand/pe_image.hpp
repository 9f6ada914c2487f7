// A PE image as a small model: the headers as named fields, the section
// table, and where each section's raw data and what lies after the
// sections are in the file read. Read it, edit the model, write a whole new
// file from it. The model refers to the file read rather than copying it
// (a runtime's program can be large): the file outlives the model.
//
// What the reader accepts (anything else is refused with the reason):
//  - a DOS header ("MZ", 64 bytes) whose e_lfanew leads to "PE\0\0";
//  - a COFF header with 1 to 96 sections, and a PE32 or PE32+ optional
//    header with at most 16 data directories (what branding accepts of
//    these, x86-64 and ARM64 PE32+ images, requireBrandableKind says:
//    resources do not depend on the machine, and the version query reads
//    any image);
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
// The headers (readHeaders) are read on their own too, for what a packer
// asks of any image (machine, subsystem, signed), PE32 included.
//
// What the writer does: it starts from the file read, up to the end of its
// sections' raw data and symbol table (so that the bytes between sections,
// which a linker may use for debug data, stay as they are); it lays out
// the raw data of sections added to the model (PointerToRawData 0: after
// everything else in the file, aligned), writes the headers and the new
// content of every section that has one at its PointerToRawData; it fills
// in NumberOfSections, the section table and the data directories from the
// model. The certificate table is
// never written and its data directory is zeroed: a changed image carries
// no signature. The header checksum is computed last.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binary.hpp"

namespace pe_brand {

constexpr std::uint16_t machineAmd64 = 0x8664;
constexpr std::uint16_t machineArm64 = 0xaa64;
constexpr std::uint16_t pe32Magic = 0x10b;
constexpr std::uint16_t pe32PlusMagic = 0x20b;
constexpr std::size_t resourceDirectoryIndex = 2;
constexpr std::size_t certificateDirectoryIndex = 4;
constexpr std::size_t relocationDirectoryIndex = 5;
constexpr std::uint32_t codeFlag = 0x00000020;             // IMAGE_SCN_CNT_CODE
constexpr std::uint32_t initializedDataFlag = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr std::uint32_t memoryExecuteFlag = 0x20000000;    // IMAGE_SCN_MEM_EXECUTE
constexpr std::uint32_t memoryReadFlag = 0x40000000;       // IMAGE_SCN_MEM_READ
// The highest SizeOfImage: the image's end is a 32-bit RVA.
constexpr std::uint64_t maxImageEnd = 0xffffffffu;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// IMAGE_FILE_HEADER.
struct CoffHeader {
  static constexpr std::uint32_t size = 20;
  std::uint16_t machine = 0;
  std::uint16_t numberOfSections = 0;
  std::uint32_t timeDateStamp = 0;
  std::uint32_t pointerToSymbolTable = 0;
  std::uint32_t numberOfSymbols = 0;
  std::uint16_t sizeOfOptionalHeader = 0;
  std::uint16_t characteristics = 0;
};
CoffHeader readCoffHeader(const ByteView& file, std::uint64_t at);
void writeCoffHeader(ByteVector& file, std::uint64_t at, const CoffHeader& header);

// The fields of IMAGE_OPTIONAL_HEADER (PE32) or IMAGE_OPTIONAL_HEADER64
// (PE32+) that the editor reads or writes; the other bytes stay as they are
// in the file.
struct OptionalHeader {
  std::uint16_t magic = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::uint32_t addressOfEntryPoint = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t checkSum = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t numberOfRvaAndSizes = 0;
  // The data directories that fit (at most 16, within SizeOfOptionalHeader).
  std::vector<DataDirectory> directories;

  // Where CheckSum lies, from the optional header's start.
  static constexpr std::uint32_t checkSumOffset = 64;
  // Bytes before the data directories.
  std::uint32_t fixedSize() const { return magic == pe32PlusMagic ? 112 : 96; }
};
// `size` is SizeOfOptionalHeader; refuses a magic other than PE32 and PE32+
// and a header too short for its fixed part.
OptionalHeader readOptionalHeader(const ByteView& file, std::uint64_t at, std::uint16_t size);
void writeOptionalHeader(ByteVector& file, std::uint64_t at, const OptionalHeader& header);

// IMAGE_SECTION_HEADER.
struct SectionHeader {
  static constexpr std::uint32_t size = 40;
  std::array<std::uint8_t, 8> name{};
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t pointerToRelocations = 0;
  std::uint32_t pointerToLinenumbers = 0;
  std::uint16_t numberOfRelocations = 0;
  std::uint16_t numberOfLinenumbers = 0;
  std::uint32_t characteristics = 0;
};
SectionHeader readSectionHeader(const ByteView& file, std::uint64_t at);
void writeSectionHeader(ByteVector& file, std::uint64_t at, const SectionHeader& header);

struct Section : SectionHeader {
  // The section's new raw data (sizeOfRawData bytes, set by
  // setSectionData); without it the section keeps its bytes in the file
  // read.
  std::optional<ByteVector> content;

  std::string displayName() const;
  // The address space the section takes (VirtualSize, or the raw size when
  // a linker left VirtualSize zero).
  std::uint64_t virtualExtent() const { return virtualSize != 0 ? virtualSize : sizeOfRawData; }
};

// The headers of any PE image, as far as they can be read.
struct Headers {
  std::uint32_t peOffset = 0;  // "PE\0\0"
  CoffHeader coff;
  std::uint32_t optionalHeaderOffset = 0;
  OptionalHeader optional;

  DataDirectory directory(std::size_t index) const {
    return index < optional.directories.size() ? optional.directories[index] : DataDirectory{};
  }
};

// Reads the DOS header, the PE signature, the COFF header and the optional
// header; throws FormatError when the file is not a PE image (no "MZ", no
// signature, headers cut short, an optional header of unknown kind).
Headers readHeaders(const ByteVector& file);

struct Image : Headers {
  // The first SizeOfHeaders bytes: DOS header and stub, PE headers, section
  // table and whatever else the linker put there, kept byte for byte except
  // for the fields the writer fills in.
  ByteVector headers;
  std::uint32_t sectionTableOffset = 0;
  const std::uint8_t* file = nullptr;  // the file read, which the model refers to
  std::uint64_t fileSize = 0;
  std::vector<Section> sections;  // in section-table order
  // COFF symbol and string table after the sections' raw data (unstripped
  // MinGW images), kept at its file offset; size 0 when there is none.
  std::uint64_t symbolTableOffset = 0;
  std::uint64_t symbolTableSize = 0;
  // What the writer keeps of the file read: everything up to the end of the
  // sections' raw data and the symbol table as read.
  std::uint64_t keptEnd = 0;

  // The end of everything but the certificate table in the file (sections
  // still to be laid out do not count).
  std::uint64_t dataEnd() const;
  // The section's raw data as the model has it, in file offsets of the
  // file read (its new content in the coordinates it will have).
  ByteView rawData(const Section& section) const;
};

// Reads and checks an image; throws FormatError. The model refers to
// `file`, which must outlive it.
Image readImage(const ByteVector& file);
Image readImage(ByteVector&& file) = delete;

// Refuses what branding does not edit, whatever else the image holds: a
// machine other than x86-64 and ARM64, an optional header other than
// PE32+.
void requireBrandableKind(const Headers& headers);

// Refuses an image with something outside its address space that a new
// section after the last one would come to hold: a data directory (other
// than the certificate table, which is a file offset, and the resources,
// which are rewritten) past SizeOfImage, or a base relocation that patches
// an address past it.
void requireNothingOutsideTheImage(const Image& image);

// Address ranges [begin, end) (RVAs), such as the bytes a resource tree is
// made of.
struct RvaRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The section whose address range holds `rva`, or nullptr.
const Section* sectionAt(const Image& image, std::uint64_t rva);

// The raw data of the section holding `rva` (within its VirtualSize), in
// RVA coordinates; `what` names the structure for the refusal when no
// section holds it.
ByteView sectionView(const Image& image, std::uint64_t rva, const std::string& what);

// Refuses unless the section table has room for one more header: it has to
// end within SizeOfHeaders, on bytes nothing else uses.
void requireRoomForSection(const Image& image);

// True when the resource section can be rewritten in place whatever the
// new resources' size (below 4 GiB): it is the last section in the address
// space and in the file, and nothing but the resources can live in it (see
// placeResourceSection). `resourceBytes` are the ranges the resource tree
// is made of (readResourceTree).
bool resourcesFitInPlace(const Image& image, const std::vector<RvaRange>& resourceBytes);

// True when a base relocation patches a pointer inside [begin, end) or one
// whose value (minus ImageBase) points into it; also when the relocation
// table cannot be read, as nothing can be said then.
bool relocationsReach(const Image& image, std::uint64_t begin, std::uint64_t end);

// Makes room for a new resource section of `size` bytes and returns the
// address (RVA) of the section that is to hold it: the old resource section
// when it fits there (its VirtualSize may grow up to the next section's
// address, its raw size up to the next raw data in the file over zero
// bytes only) and nothing but resources can live in its range:
//  - the old directory starts the section, which is neither code nor
//    executable and has no zero-filled part beyond its raw data;
//  - its bytes that are not part of the resource tree are zero;
//  - the entry point, no other data directory and no relocated pointer
//    (nor one pointing there) lie in the range it may take;
// otherwise a new section after the last one and after SizeOfImage, the old
// one left where it is (an old ".rsrc" renamed ".oldrsrc", so that tools
// that look for the resources by name find the new one). Refuses an image
// whose end would pass 4 GiB. Fixes the section table, SizeOfImage,
// SizeOfInitializedData and the resource data directory. The address is
// final; the content, serialised for it, is the caller's to give
// (setSectionData), and its place in the file the writer's to choose.
std::uint32_t placeResourceSection(Image& image, std::uint32_t size, const std::vector<RvaRange>& resourceBytes);

// Gives the section starting at `rva` its content, padded with zeros to
// its raw size.
void setSectionData(Image& image, std::uint32_t rva, ByteVector content);

// The whole file for the model, laid out, with the header checksum.
ByteVector writeImage(Image image);

// The PE header checksum of `file`, whose 4-byte CheckSum field lies at
// `checkSumOffset` and counts as zero: the sum of all 16-bit little-endian
// words (an odd last byte as a word of its own) with the carry folded back
// after every addition, plus the file's length.
std::uint32_t imageCheckSum(const ByteVector& file, std::uint64_t checkSumOffset);

}  // namespace pe_brand
