// The updater's thin system layer: every call into Windows that the update
// sequence (main.cpp) makes, behind plain C++ types. Text is UTF-8 (WTF-8 for
// paths) inside, converted at each call. Nothing here decides whether an
// update is wanted or safe: that is the sequence's and the pure rules'.
//
// Every routine that can fail gives a Result (result.hpp) whose reason is
// ready to follow "updater: " on standard error; the system's error code is read at
// once, before anything else is called.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace updater::sys {

// A step with no value: passed, or the reason it failed.
using Failure = Result<void>;

using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 64>;
using Signature = std::array<std::uint8_t, 64>;

// --- Output -----------------------------------------------------------------
// One line (a line end is added) on the standard output or error the process
// was given; nothing when it was given none. The updater is a program of the
// graphical subsystem, so these are whatever handles its starter passed: a
// Java ProcessBuilder's pipes, a file, or nothing at all.
void writeOutput(std::string_view line);
void writeError(std::string_view line);

// --- Cryptography (BCrypt) -------------------------------------------------
// SHA-256 of bytes, and of a whole file read in pieces.
Result<Digest> sha256(std::string_view bytes);
Result<Digest> sha256OfFile(const std::string& path);

// Whether `signature` (r || s, 32 bytes each, big-endian) is a valid ECDSA
// P-256 signature of the SHA-256 of `message` under `key` (X || Y). A key
// that is not a point of the curve, or any failure of the provider, counts
// as not valid: the answer is yes only when the system said so.
bool verifySignature(const PublicKey& key, const Signature& signature, std::string_view message);

// --- Authenticode (WinTrust, Crypt32) ----------------------------------------
// Whether the file's embedded Authenticode signature holds (WinVerifyTrust,
// the generic verification policy, no user interface, no revocation check):
// passed when it does, else why not ("it is not signed", ...).
Failure checkFileSignature(const std::string& path);

// The subject of the certificate that signed the file (its first signer), as
// the system writes a distinguished name ("CN=..., O=..., C=..."); nothing
// when the file carries no signature that can be read.
std::optional<std::string> signerSubject(const std::string& path);

// --- Network (WinHTTP) -------------------------------------------------------
// Whether an address may be fetched: https anywhere, plain http only from a
// loopback host (127.x.x.x, [::1], localhost).
bool allowedAddress(std::string_view url);

// The body of a GET, refused when it is larger than `limit` bytes (at most
// limit + 1 bytes are ever read) or when the server does not answer 200.
Result<std::string> fetch(const std::string& url, std::uint64_t limit);

// Brings the file at `path` to the `size` bytes at `url`: a partial file
// left by an earlier attempt is continued with a range request when the
// server honours it and started afresh when it does not; a file longer than
// `size` is started afresh. Never reads more than `size` bytes in all.
Failure download(const std::string& url, const std::string& path, std::uint64_t size);

// --- Registry ----------------------------------------------------------------
// HKLM\Software\Policies\<maker>\<app> DisableUpdates = 1 (REG_DWORD).
bool updatesDisabledByPolicy(std::string_view policyKey);

// HKCU\<key> (or HKLM\<key>, 64-bit view) value `name` as text; nothing
// when it is missing or not REG_SZ.
std::optional<std::string> readUserValue(std::string_view key, std::string_view name);
std::optional<std::string> readMachineValue(std::string_view key, std::string_view name);
// Writes one REG_SZ value under HKCU\<key>, creating the key: one value is
// written whole or not at all.
Failure writeUserValue(std::string_view key, std::string_view name, std::string_view value);

// --- Installed products (msi.dll) ---------------------------------------------
struct InstalledProduct {
  std::string productCode;
  bool perMachine = false;
};
// The product of this upgrade code installed in `folder`, if any: then this
// copy was installed by that package. Its folder is the install location
// Windows Installer keeps for it or, when the package registers none, the
// `InstallFolder` value the package writes under `folderKey` in its own
// scope (HKCU per user, HKLM per machine).
std::optional<InstalledProduct> installedProductIn(std::string_view upgradeCode, std::string_view folder,
                                                   std::string_view folderKey);

// --- Files -------------------------------------------------------------------
std::optional<std::string> executablePath();
// The folder a path names after following links, or the path itself.
std::string finalPath(const std::string& path);
// An environment variable; nothing when it is unset or empty.
std::optional<std::string> environmentValue(std::string_view name);
Failure createFolders(const std::string& path);
bool exists(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);
// The whole file, refused when larger than `limit`.
Result<std::string> readFile(const std::string& path, std::uint64_t limit);
// Writes a file as a whole: to `path`.tmp first, flushed, then renamed over
// `path`, so a crash leaves the old file or the new one.
Failure writeFileAtomically(const std::string& path, std::string_view bytes);
Failure copyFile(const std::string& from, const std::string& to);
// Renames a file or folder on the same volume, replacing a file at `to`,
// written through to the disk before it returns.
Failure moveEntry(const std::string& from, const std::string& to);
// Removes a file, or a folder with everything in it; a missing one is fine.
Failure removeTree(const std::string& path);
// Creates a file with the given bytes where none may exist yet (for
// unpacking): fails when one does.
Failure writeNewFile(const std::string& path, std::string_view bytes);

// The files and folders below `folder`, relative to it ("\"-separated),
// without those whose top-level name is in `skipped`; sizes of files.
struct ListedEntry {
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;
};
Result<std::vector<ListedEntry>> listTree(const std::string& folder, const std::vector<std::string>& skipped);

// A file's bytes, mapped into memory read-only for as long as it lives.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  Failure open(const std::string& path);
  std::string_view bytes() const { return {view_, size_}; }

 private:
  void* file_ = nullptr;
  void* mapping_ = nullptr;
  const char* view_ = nullptr;
  std::size_t size_ = 0;
};

// A file written from the start, in pieces (for unpacking): created where
// none may exist yet, flushed to the disk by finish().
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();
  Failure create(const std::string& path);
  bool write(const void* bytes, std::size_t count);
  Failure finish();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// Renames a file or folder on the same volume to a name that is free.
Failure renameEntry(const std::string& from, const std::string& to);

// The system's own folder (System32), where msiexec.exe lies.
std::string systemFolder();
// This computer's clock, in Unix seconds.
std::int64_t unixTimeNow();

// --- Processes -----------------------------------------------------------------
// The process that started this one, while it still runs; 0 when it has
// exited (its id may then be another process's, so only a process started
// before this one counts).
std::uint32_t parentProcessId();
// Waits until the process has ended; at once when it already has.
void waitForExit(std::uint32_t processId);
// Runs a program with the standard handles of this process and waits for
// it: its exit status.
Result<std::uint32_t> runAndWait(const std::string& application, const std::string& commandLine);
// Runs a program elevated (the shell's "runas": the system asks the user)
// and waits for it: its exit status.
Result<std::uint32_t> runElevatedAndWait(const std::string& application, const std::string& parameters);
// Starts a program and does not wait for it. `inheritHandles`: it gets this
// process's standard handles.
Failure startProgram(const std::string& application, const std::string& commandLine, const std::string& folder,
                     bool inheritHandles);
// Ends this process at once with `status`, as if it had been killed: no
// cleanup of any kind.
[[noreturn]] void endAbruptly(std::uint32_t status);

// The system's message for an error code, on one line.
std::string systemMessage(std::uint32_t code);

}  // namespace updater::sys
