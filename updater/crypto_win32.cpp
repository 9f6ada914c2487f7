// SHA-256 and ECDSA P-256 through the system's own cryptography (BCrypt),
// which every supported Windows has: the updater carries no primitive of
// its own.

#include <memory>

#include "api_win32.hpp"
#include "system_win32.hpp"
#include "text_win32.hpp"

namespace updater::sys {
namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

std::string statusText(const char* what, NTSTATUS status) {
  std::string text(what);
  text += " (status 0x";
  constexpr char digits[] = "0123456789ABCDEF";
  const auto value = static_cast<std::uint32_t>(status);
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  text += ')';
  return text;
}

// An algorithm provider, closed when it goes out of scope.
class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) {
    status_ = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return handle_; }
  NTSTATUS status() const { return status_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_ = 0;
};

// A running SHA-256. Fed in pieces; BCrypt keeps the hash object itself.
class Hasher {
 public:
  Hasher() : provider_(BCRYPT_SHA256_ALGORITHM) {
    status_ = provider_.status();
    if (succeeded(status_)) status_ = BCryptCreateHash(provider_.get(), &hash_, nullptr, 0, nullptr, 0, 0);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
  }
  void add(const void* bytes, std::size_t count) {
    // BCryptHashData takes at most 4 GiB a call.
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (succeeded(status_) && count > 0) {
      const ULONG piece = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
      status_ = BCryptHashData(hash_, const_cast<PUCHAR>(next), piece, 0);
      next += piece;
      count -= piece;
    }
  }
  Result<Digest> finish() {
    Digest digest{};
    if (succeeded(status_)) status_ = BCryptFinishHash(hash_, digest.data(), digest.size(), 0);
    if (!succeeded(status_)) return refuse(statusText("the system cannot compute SHA-256", status_));
    return digest;
  }

 private:
  Provider provider_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  NTSTATUS status_ = 0;
};

}  // namespace

Result<Digest> sha256(std::string_view bytes) {
  Hasher hasher;
  hasher.add(bytes.data(), bytes.size());
  return hasher.finish();
}

Result<Digest> sha256OfFile(const std::string& path) {
  Hasher hasher;
  const Failure read = [&]() -> Failure {
    std::string piece;
    std::uint64_t offset = 0;
    const std::optional<std::uint64_t> size = fileSize(path);
    if (!size) return refuse("cannot read " + path);
    // In pieces of 1 MiB, so that a large package needs no large buffer.
    constexpr std::uint64_t pieceSize = 1u << 20;
    const WideText name(path);
    HANDLE file = CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refuse("cannot read " + path);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[pieceSize]);
    bool ok = true;
    while (ok) {
      DWORD got = 0;
      ok = ReadFile(file, buffer.get(), static_cast<DWORD>(pieceSize), &got, nullptr) != FALSE;
      if (!ok || got == 0) break;
      hasher.add(buffer.get(), got);
      offset += got;
    }
    CloseHandle(file);
    if (!ok || offset != *size) return refuse("cannot read " + path);
    return {};
  }();
  if (!read) return refuse(read.reason());
  return hasher.finish();
}

bool verifySignature(const PublicKey& key, const Signature& signature, std::string_view message) {
  const Result<Digest> digest = sha256(message);
  if (!digest) return false;

  // BCRYPT_ECCPUBLIC_BLOB: the header (magic, key length in bytes), then X
  // and Y, big-endian.
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  CopyMemory(blob, &header, sizeof header);
  CopyMemory(blob + sizeof header, key.data(), key.size());

  const Provider provider(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!succeeded(provider.status())) return false;
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (!succeeded(
          BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof blob, 0))) {
    return false;
  }
  Digest hash = *digest;
  Signature copy = signature;
  const NTSTATUS status =
      BCryptVerifySignature(imported, nullptr, hash.data(), hash.size(), copy.data(), copy.size(), 0);
  BCryptDestroyKey(imported);
  // Only a plain success is a valid signature; every warning or error is not.
  return status == 0;
}

}  // namespace updater::sys
