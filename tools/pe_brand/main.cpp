// pe_brand: writes a product's identity (version information and icon)
// into a copy of a Windows program, on the build machine. The only part of
// the tool that touches files; the rules are in brand.hpp.
//
//   pe_brand check FILE
//   pe_brand version FILE
//   pe_brand brand --input IN --output OUT --icons-from LAUNCHER.exe
//                  --company TEXT --description TEXT --product-name TEXT
//                  --product-version A.B.C --copyright TEXT
//
// Exit status 0 on success, 1 when a file is refused or cannot be read or
// written (one line "FILE: reason" on stderr), 2 for a wrong command line.
// No failure, not even running out of memory, ends without its message.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "brand.hpp"
#include "pe_image.hpp"

namespace {

namespace fs = std::filesystem;

const char usage[] =
    "usage: pe_brand check FILE\n"
    "       pe_brand version FILE\n"
    "       pe_brand brand --input IN --output OUT --icons-from LAUNCHER.exe --company TEXT\n"
    "                      --description TEXT --product-name TEXT --product-version A.B.C --copyright TEXT\n";

// A failure about one file, reported as "FILE: what".
struct FileError {
  std::string file;
  std::string what;
};

int usageError(const std::string& what) {
  std::cerr << "pe_brand: " << what << "\n" << usage;
  return 2;
}

int report(const FileError& error) {
  std::cerr << error.file << ": " << error.what << "\n";
  return 1;
}

constexpr std::uint16_t windowsGui = 2;      // IMAGE_SUBSYSTEM_WINDOWS_GUI
constexpr std::uint16_t windowsConsole = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI

// "0x014c": a machine field as the COFF specification writes it.
std::string hex4(std::uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xf];
  return out;
}

// A reason on one line, whatever bytes a name in it held.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::string systemReason() { return std::error_code(errno, std::generic_category()).message(); }

// Reads the whole file into one buffer of its size: the only copy of it
// the tool holds.
std::optional<FileError> readFile(const std::string& path, pe_brand::ByteVector& bytes) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileError{path, "cannot be opened: " + systemReason()};
  if (fs::is_directory(fs::path(path))) return FileError{path, "is a folder, not a file"};
  std::error_code sizeError;
  const std::uintmax_t size = fs::file_size(fs::path(path), sizeError);
  try {
    if (!sizeError) {
      bytes.resize(static_cast<std::size_t>(size));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        return FileError{path, "cannot be read: " + (in.bad() ? systemReason() : "it became shorter while read")};
      }
    } else {  // not a regular file: read as it comes
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) return FileError{path, "cannot be read: " + systemReason()};
    }
  } catch (const std::bad_alloc&) {
    bytes = {};
    return FileError{path, "cannot be read: out of memory for its " + std::to_string(size) + " bytes"};
  }
  return std::nullopt;
}

// Writes beside the output and renames into place, so that the output is
// either complete or absent.
std::optional<FileError> writeFile(const std::string& path, const pe_brand::ByteVector& bytes,
                                   const std::string& permissionsFrom) {
  const fs::path target(path);
  fs::path temporary = target;
  temporary += ".pe_brand-partial";
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return FileError{path, "cannot be written (" + temporary.string() + "): " + systemReason()};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return FileError{path, "cannot be written (" + temporary.string() + "): " + systemReason()};
    }
  }
  std::error_code error;
  fs::permissions(temporary, fs::status(permissionsFrom).permissions(), error);
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return FileError{path, "cannot be renamed into place: " + error.message()};
  }
  return std::nullopt;
}

// What a query prints of one file, or why the file is refused.
struct Answer {
  std::string error;
  std::string lines;
};

Answer checkAnswer(const pe_brand::ByteVector& bytes) {
  const pe_brand::CheckResult result = pe_brand::checkImage(bytes);
  if (!result.error.empty()) return {result.error, {}};
  std::string out;
  if (result.machine == pe_brand::machineAmd64) {
    out += "machine=x86-64\n";
  } else if (result.machine == pe_brand::machineArm64) {
    out += "machine=arm64\n";
  } else {
    out += "machine=" + hex4(result.machine) + "\n";
  }
  out += std::string("format=") + (result.pe32Plus ? "pe32+" : "pe32") + "\n";
  if (result.subsystem == windowsGui) {
    out += "subsystem=windows-gui\n";
  } else if (result.subsystem == windowsConsole) {
    out += "subsystem=windows-console\n";
  } else {
    out += "subsystem=" + std::to_string(result.subsystem) + "\n";
  }
  out += std::string("signed=") + (result.isSigned ? "yes" : "no") + "\n";
  out += std::string("brandable=") + (result.brandable ? "yes" : "no") + "\n";
  if (!result.brandable) out += "reason=" + oneLine(result.reason) + "\n";
  return {{}, out};
}

Answer versionAnswer(const pe_brand::ByteVector& bytes) {
  const pe_brand::VersionQuery result = pe_brand::queryVersion(bytes);
  if (!result.error.empty()) return {result.error, {}};
  return {{}, "fileVersion=" + result.fileVersion + "\nlanguage=" + result.language + "\n"};
}

// `pe_brand COMMAND FILE`: the answer on stdout, or "FILE: reason".
int query(const std::string& command, const std::vector<std::string>& arguments,
          Answer (*answer)(const pe_brand::ByteVector&)) {
  if (arguments.size() != 1) return usageError(command + " takes one file");
  pe_brand::ByteVector bytes;
  if (auto error = readFile(arguments[0], bytes)) return report(*error);
  const Answer result = answer(bytes);
  if (!result.error.empty()) return report({arguments[0], result.error});
  std::cout << result.lines;
  return 0;
}

int brand(const std::vector<std::string>& arguments) {
  static const char* const names[] = {"--input",       "--output",       "--icons-from",      "--company",
                                      "--description", "--product-name", "--product-version", "--copyright"};
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    if (std::find(std::begin(names), std::end(names), name) == std::end(names)) {
      return usageError("unknown option \"" + name + "\"");
    }
    if (i + 1 >= arguments.size()) return usageError(name + " needs a value");
    if (!options.emplace(name, arguments[i + 1]).second) return usageError(name + " is given twice");
  }
  for (const char* name : names) {
    if (options.count(name) == 0) return usageError(std::string(name) + " is missing");
  }
  const std::string& input = options["--input"];
  const std::string& output = options["--output"];
  const std::string& iconSource = options["--icons-from"];
  if (!pe_brand::parseProductVersion(options["--product-version"])) {
    return usageError("--product-version \"" + options["--product-version"] +
                      "\" is not three numbers of 0 to 65535 (A.B.C)");
  }
  const pe_brand::Branding branding{options["--company"], options["--description"], options["--product-name"],
                                    options["--product-version"], options["--copyright"]};
  if (const std::optional<pe_brand::TextProblem> problem = pe_brand::brandingTextProblem(branding)) {
    static const std::pair<const char*, const char16_t*> texts[] = {{"--company", u"CompanyName"},
                                                                    {"--description", u"FileDescription"},
                                                                    {"--product-name", u"ProductName"},
                                                                    {"--product-version", u"ProductVersion"},
                                                                    {"--copyright", u"LegalCopyright"}};
    const auto* const option =
        std::find_if(std::begin(texts), std::end(texts), [&](const auto& text) { return problem->key == text.second; });
    return usageError(std::string(option->first) + ": " + problem->what);
  }
  // A folder is never taken for an old output: it is refused, not removed.
  std::error_code kind;
  if (fs::is_directory(fs::symlink_status(output, kind))) {
    return report({output, "is a folder; the output must be a file name (a folder is never removed)"});
  }

  // The inputs are never written, nor removed as an old output.
  for (const std::string* source : {&input, &iconSource}) {
    std::error_code same;
    if (fs::equivalent(*source, output, same)) {
      return report({output, "is also an input (" + *source + "); an input is never written"});
    }
  }
  // Whatever happens below, no old output is left to be taken for the new.
  std::error_code removal;
  fs::remove(output, removal);
  if (removal) return report({output, "the old file cannot be removed: " + removal.message()});

  pe_brand::ByteVector image;
  pe_brand::ByteVector icons;
  if (auto error = readFile(input, image)) return report(*error);
  if (auto error = readFile(iconSource, icons)) return report(*error);

  const pe_brand::BrandResult result = pe_brand::brandImage(image, icons, branding);
  if (!result.error.empty()) {
    const std::string& culprit = result.culprit == pe_brand::Culprit::iconSource ? iconSource : input;
    return report({culprit, result.error});
  }
  if (auto error = writeFile(output, result.image, input)) return report(*error);
  return 0;
}

int run(int argc, char** argv) {
  if (argc < 2) return usageError("no command");
  const std::string command = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "check") return query(command, arguments, checkAnswer);
  if (command == "version") return query(command, arguments, versionAnswer);
  if (command == "brand") return brand(arguments);
  if (command == "--help" || command == "-h") {
    std::cout << usage;
    return 0;
  }
  return usageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "pe_brand: out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << "pe_brand: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "pe_brand: internal error\n";
  }
  return 1;
}
