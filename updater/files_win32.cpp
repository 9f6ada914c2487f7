// Files and folders for the updater: its own path, the staging folder, the
// downloaded package, and the renames of a folder switch.

#include "api_win32.hpp"
#include "buffer.hpp"
#include "owned_handle_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

using launcher::sys::OwnedHandle;

std::string failed(const char* what, const std::string& path) {
  // The code first: building the text may call the system.
  const auto code = static_cast<std::uint32_t>(GetLastError());
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += systemMessage(code);
  return text;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::optional<std::string> executablePath() {
  const std::optional<std::u16string> path = launcher::fillBuffer([](char16_t* buffer, std::uint32_t capacity) {
    return GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), capacity);
  });
  if (!path) return std::nullopt;
  return launcher::wtf8FromUtf16(*path);
}

std::string finalPath(const std::string& path) {
  const OwnedHandle file(CreateFileW(WideText(path).get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  const std::optional<std::u16string> resolved = launcher::fillBuffer([&](char16_t* buffer, std::uint32_t capacity) {
    return GetFinalPathNameByHandleW(file.get(), reinterpret_cast<wchar_t*>(buffer), capacity,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!resolved) return path;
  std::string text = launcher::wtf8FromUtf16(*resolved);
  // "\\?\C:\..." back to "C:\..."; a UNC path keeps its long form.
  if (text.rfind("\\\\?\\", 0) == 0 && text.size() > 6 && text[5] == ':') text.erase(0, 4);
  return text;
}

std::optional<std::string> environmentValue(std::string_view name) {
  const WideText wide(name);
  const std::optional<std::u16string> value = launcher::fillBuffer([&](char16_t* buffer, std::uint32_t capacity) {
    return GetEnvironmentVariableW(wide.get(), reinterpret_cast<wchar_t*>(buffer), capacity);
  });
  if (!value || value->empty()) return std::nullopt;
  return launcher::wtf8FromUtf16(*value);
}

Failure createFolders(const std::string& path) {
  // Each folder from the top down; one that is there already is fine.
  for (std::size_t end = path.find('\\', 3);; end = path.find('\\', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && !CreateDirectoryW(WideText(part).get(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return refuse(failed("cannot create the folder", part));
    }
    if (end == std::string::npos) break;
  }
  return {};
}

bool exists(const std::string& path) { return GetFileAttributesW(WideText(path).get()) != INVALID_FILE_ATTRIBUTES; }

std::optional<std::uint64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WideText(path).get(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

Result<std::string> readFile(const std::string& path, std::uint64_t limit) {
  const OwnedHandle file(CreateFileW(WideText(path).get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return refuse(failed("cannot open", path));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return refuse(failed("cannot read", path));
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return refuse(path + " is larger than it may be");
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
      return refuse(failed("cannot read", path));
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

Failure writeNewFile(const std::string& path, std::string_view bytes) {
  const OwnedHandle file(
      CreateFileW(WideText(path).get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return refuse(failed("cannot create", path));
  if (!writeAll(file.get(), bytes) || !FlushFileBuffers(file.get())) return refuse(failed("cannot write", path));
  return {};
}

Failure writeFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  {
    const OwnedHandle file(CreateFileW(WideText(temporary).get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return refuse(failed("cannot create", temporary));
    if (!writeAll(file.get(), bytes) || !FlushFileBuffers(file.get())) return refuse(failed("cannot write", temporary));
  }
  return moveEntry(temporary, path);
}

Failure copyFile(const std::string& from, const std::string& to) {
  if (!CopyFileW(WideText(from).get(), WideText(to).get(), FALSE)) return refuse(failed("cannot copy to", to));
  return {};
}

Failure moveEntry(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WideText(from).get(), WideText(to).get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return refuse(failed("cannot move", from));
  }
  return {};
}

Failure removeTree(const std::string& path) {
  const WideText wide(path);
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // A link is removed itself; what it points to is left alone.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.get()) : DeleteFileW(wide.get());
    if (!removed) return refuse(failed("cannot remove", path));
    return {};
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(WideText(path + "\\*").get(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    Failure inner;
    do {
      const std::string name = narrow(entry.cFileName);
      if (name == "." || name == "..") continue;
      inner = removeTree(path + "\\" + name);
    } while (inner && FindNextFileW(search, &entry));
    FindClose(search);
    if (!inner) return inner;
  }
  if (!RemoveDirectoryW(wide.get())) return refuse(failed("cannot remove", path));
  return {};
}

}  // namespace updater::sys

namespace updater::sys {

Result<std::vector<ListedEntry>> listTree(const std::string& folder, const std::vector<std::string>& skipped) {
  std::vector<ListedEntry> entries;
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    std::string absolute = folder;
    if (!relative.empty()) absolute.append("\\").append(relative);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideText(absolute + "\\*").get(), &found);
    if (search == INVALID_HANDLE_VALUE) return refuse(failed("cannot list", absolute));
    do {
      const std::string name = narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      if (relative.empty()) {
        bool skip = false;
        for (const std::string& other : skipped) skip = skip || other == name;
        if (skip) continue;
      }
      ListedEntry entry;
      entry.path = relative.empty() ? name : std::string(relative).append("\\").append(name);
      entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
      if (entry.folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) pending.push_back(entry.path);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return entries;
}

MappedFile::~MappedFile() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (file_ != nullptr && file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

Failure MappedFile::open(const std::string& path) {
  if (file_ != nullptr) return refuse("cannot open " + path + " twice");
  file_ = CreateFileW(WideText(path).get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return refuse(failed("cannot open", path));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_, &size)) return refuse(failed("cannot read", path));
  size_ = static_cast<std::size_t>(size.QuadPart);
  if (size_ == 0) return {};
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) return refuse(failed("cannot read", path));
  view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (view_ == nullptr) return refuse(failed("cannot read", path));
  return {};
}

std::string systemFolder() {
  const std::optional<std::u16string> folder = launcher::fillBuffer([](char16_t* buffer, std::uint32_t capacity) {
    return GetSystemDirectoryW(reinterpret_cast<wchar_t*>(buffer), capacity);
  });
  return folder ? launcher::wtf8FromUtf16(*folder) : std::string("C:\\Windows\\System32");
}

std::int64_t unixTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // 100-ns ticks since 1601; 1970 is 11,644,473,600 seconds later.
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

}  // namespace updater::sys

namespace updater::sys {

NewFile::~NewFile() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Failure NewFile::create(const std::string& path) {
  path_ = path;
  handle_ = CreateFileW(WideText(path).get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return refuse(failed("cannot create", path));
  return {};
}

bool NewFile::write(const void* bytes, std::size_t count) {
  return writeAll(handle_, std::string_view(static_cast<const char*>(bytes), count));
}

Failure NewFile::finish() {
  const bool flushed = FlushFileBuffers(handle_) != FALSE;
  Failure result = flushed ? Failure{} : refuse(failed("cannot write", path_));
  CloseHandle(handle_);
  handle_ = nullptr;
  return result;
}

Failure renameEntry(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WideText(from).get(), WideText(to).get(), MOVEFILE_WRITE_THROUGH)) {
    return refuse(failed("cannot move", from));
  }
  return {};
}

}  // namespace updater::sys
