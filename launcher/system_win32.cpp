#include <memory>

#include "buffer.hpp"
#include "environment.hpp"
#include "launch_plan.hpp"
#include "owned_handle_win32.hpp"
#include "paths.hpp"
#include "system.hpp"
#include "text.hpp"
#include "win32.hpp"

namespace launcher::sys {
namespace {

// A thread attribute list with its storage, deleted when it goes out of
// scope.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }
  bool initialize(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    initialized_ = InitializeProcThreadAttributeList(get(), count, 0, &size) != FALSE;
    return initialized_;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  bool initialized_ = false;
};

// UTF-16 with its terminating zero for a call into the system. Held as
// char16_t, the same 16-bit unit as the system's wchar_t: one string type
// for all UTF-16 keeps a second copy of the string code out of the
// executable.
class WideText {
 public:
  explicit WideText(std::string_view text) : units_(utf16FromWtf8(text)) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(units_.c_str()); }
  wchar_t* data() { return reinterpret_cast<wchar_t*>(units_.data()); }
  std::size_t size() const { return units_.size(); }

 private:
  std::u16string units_;
};

std::string narrow(const wchar_t* units, std::size_t length) {
  return wtf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(units), length));
}

wchar_t* asWide(char16_t* units) { return reinterpret_cast<wchar_t*>(units); }

// The length of a string the system hands out, up to its terminating zero.
std::size_t unitCount(const wchar_t* units) {
  return std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(units));
}

OwnedHandle openNullDevice(DWORD access) {
  return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool duplicateInheritable(const OwnedHandle& source, OwnedHandle& copy) {
  // The handle value is what stays constant; HANDLE is opaque, so there is
  // no pointee to make const.
  const HANDLE self = GetCurrentProcess();  // NOLINT(misc-misplaced-const)
  return DuplicateHandle(self, source.get(), self, copy.out(), 0, TRUE, DUPLICATE_SAME_ACCESS) != FALSE;
}

// The final path of an existing file or folder as the system reports it
// ("\\?\C:\...", "\\?\UNC\server\share\...").
std::optional<std::string> reportedFinalPath(std::string_view path) {
  // Opening with no access right queries the file without reading it; backup
  // semantics let the same call open a folder.
  const OwnedHandle file(CreateFileW(WideText(path).get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  const std::optional<std::u16string> resolved = fillBuffer([&](char16_t* buffer, std::uint32_t capacity) {
    return GetFinalPathNameByHandleW(file.get(), asWide(buffer), capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!resolved) return std::nullopt;
  return wtf8FromUtf16(*resolved);
}

}  // namespace

// The portable rules name the quiet error modes by value; these are the
// system's names for them.
static_assert(launcher::quietErrorModes == (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX),
              "the quiet error modes are the critical-error, fault and open-file-error boxes");

void addErrorModes(unsigned flags) { SetErrorMode(GetErrorMode() | flags); }

std::optional<std::string> executablePath() {
  const std::optional<std::u16string> path = fillBuffer(
      [](char16_t* buffer, std::uint32_t capacity) { return GetModuleFileNameW(nullptr, asWide(buffer), capacity); });
  if (!path) return std::nullopt;
  return wtf8FromUtf16(*path);
}

std::optional<std::string> finalPath(std::string_view path) { return resolvedFinalPath(path, reportedFinalPath); }

bool canQuery(std::string_view path) {
  const WideText name(path);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(name.get(), GetFileExInfoStandard, &attributes)) return false;
  if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link is only there when its target is.
  const OwnedHandle target(CreateFileW(name.get(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  return target.valid() && GetFileInformationByHandle(target.get(), &information);
}

std::string ownCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return narrow(line, unitCount(line));
}

std::vector<std::string> ownEnvironment() {
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) return {};
  // The block ends with an empty entry: a zero right after an entry's zero.
  std::size_t length = 0;
  while (block[length] != L'\0') length += unitCount(block + length) + 1;
  std::vector<std::string> entries =
      splitEnvironmentBlock(std::u16string_view(reinterpret_cast<const char16_t*>(block), length));
  FreeEnvironmentStringsW(block);
  return entries;
}

std::optional<Failure> startDetached(const ChildProcess& child) {
  // The error code is read first, before the path is copied.
  const auto failed = [](std::string_view operation, const std::string& path) {
    const auto code = static_cast<std::uint32_t>(GetLastError());
    return Failure{operation, path, code};
  };
  const auto execFailed = [&] { return failed("fork/exec", child.application); };

  const OwnedHandle input = openNullDevice(GENERIC_READ);
  if (!input.valid()) return failed("open", "NUL");
  const OwnedHandle output = openNullDevice(GENERIC_WRITE);
  if (!output.valid()) return failed("open", "NUL");
  const OwnedHandle error = openNullDevice(GENERIC_WRITE);
  if (!error.valid()) return failed("open", "NUL");

  OwnedHandle inheritedInput, inheritedOutput, inheritedError;
  if (!duplicateInheritable(input, inheritedInput) || !duplicateInheritable(output, inheritedOutput) ||
      !duplicateInheritable(error, inheritedError)) {
    return execFailed();
  }

  // Inheritance is on, but only for these three handles: whatever else the
  // launcher holds or was given stays out of the Java application.
  HANDLE inherited[] = {inheritedInput.get(), inheritedOutput.get(), inheritedError.get()};
  AttributeList attributes;
  if (!attributes.initialize(1) || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                              inherited, sizeof inherited, nullptr, nullptr)) {
    return execFailed();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  WideText commandLine(child.commandLine);
  // Some systems cut an over-long command line silently instead of refusing
  // it; the Java application must never see a cut argument list.
  if (commandLine.size() + 1 > commandLineLimit) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return execFailed();
  }
  // Named, not temporaries: nothing may be freed between a failed call and
  // the reading of its error code.
  const WideText application(child.application);
  const WideText workingDirectory(child.workingDirectory);
  const std::u16string environment = environmentBlock(child.environment);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.get(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      const_cast<char16_t*>(environment.data()), workingDirectory.get(), &startup.StartupInfo,
                      &process)) {
    return execFailed();
  }
  CloseHandle(process.hThread);
  // The process handle stays open; the system releases it when the launcher
  // exits, a moment from now.
  return std::nullopt;
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  constexpr DWORD capacity = 300;
  wchar_t message[capacity];
  // U.S. English first, then whatever language the system prefers.
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    const DWORD length = FormatMessageW(flags, nullptr, code, language, message, capacity, nullptr);
    if (length > 0) {
      return trimmedSystemMessage(std::u16string_view(reinterpret_cast<const char16_t*>(message), length));
    }
  }
  return unknownErrorText(code);
}

}  // namespace launcher::sys
