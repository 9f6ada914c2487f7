// The updater's system layer on its own, for the tests: the same code
// updater.exe runs (updater_system), called on the test's inputs.
//
//   update_verify signatures FILE   each line "KEY SIGNATURE MESSAGE" in hex
//                                   (64, 64 and any number of bytes): prints
//                                   one line per input, "valid" or "invalid"
//   update_verify sha256 FILE       the file's SHA-256 in hex
//   update_verify publisher FILE    the signer's subject, or "unsigned";
//                                   then the integrity check's verdict
//   update_verify fetch URL LIMIT   the body's size, or the reason
//   update_verify download URL FILE SIZE
//                                   "complete", or the reason
//   update_verify product CODE DIR KEY   the installed product in DIR (KEY:
//                                   where its package keeps the folder), or "none"
//
// Exits 0 when it could answer, 2 on bad usage or unreadable input.

#include <cstdio>
#include <string>

#include "system_win32.hpp"
#include "text.hpp"

namespace {

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool fromHex(const std::string& text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

std::string toHex(const updater::sys::Digest& digest) {
  std::string text;
  for (const auto byte : digest) {
    constexpr char digits[] = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string narrowArgument(const wchar_t* argument) {
  return launcher::wtf8FromUtf16(reinterpret_cast<const char16_t*>(argument));
}

int signatures(const std::string& path) {
  const auto file = updater::sys::readFile(path, 1u << 26);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.reason().c_str());
    return 2;
  }
  const std::string& text = *file;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    std::string key, signature, message;
    if (first == std::string::npos || second == std::string::npos || !fromHex(line.substr(0, first), key) ||
        !fromHex(line.substr(first + 1, second - first - 1), signature) || !fromHex(line.substr(second + 1), message) ||
        key.size() != 64 || signature.size() != 64) {
      std::fprintf(stderr, "bad line: %s\n", line.c_str());
      return 2;
    }
    updater::sys::PublicKey publicKey;
    updater::sys::Signature rs;
    for (std::size_t i = 0; i < 64; ++i) {
      publicKey[i] = static_cast<unsigned char>(key[i]);
      rs[i] = static_cast<unsigned char>(signature[i]);
    }
    std::printf("%s\n", updater::sys::verifySignature(publicKey, rs, message) ? "valid" : "invalid");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string command = argc > 1 ? narrowArgument(argv[1]) : "";
  if (command == "signatures" && argc == 3) return signatures(narrowArgument(argv[2]));
  if (command == "sha256" && argc == 3) {
    const auto digest = updater::sys::sha256OfFile(narrowArgument(argv[2]));
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.reason().c_str());
      return 2;
    }
    std::printf("%s\n", toHex(*digest).c_str());
    return 0;
  }
  if (command == "publisher" && argc == 3) {
    const std::string path = narrowArgument(argv[2]);
    const auto subject = updater::sys::signerSubject(path);
    std::printf("%s\n", subject ? subject->c_str() : "unsigned");
    const auto integrity = updater::sys::checkFileSignature(path);
    std::printf("%s\n", integrity ? "holds" : integrity.reason().c_str());
    return 0;
  }
  if (command == "fetch" && argc == 4) {
    const auto body = updater::sys::fetch(narrowArgument(argv[2]), std::stoull(narrowArgument(argv[3])));
    if (!body) {
      std::printf("%s\n", body.reason().c_str());
    } else {
      std::printf("%zu bytes\n", body->size());
    }
    return 0;
  }
  if (command == "download" && argc == 5) {
    const auto done =
        updater::sys::download(narrowArgument(argv[2]), narrowArgument(argv[3]), std::stoull(narrowArgument(argv[4])));
    std::printf("%s\n", done ? "complete" : done.reason().c_str());
    return 0;
  }
  if (command == "product" && argc == 5) {
    const auto product =
        updater::sys::installedProductIn(narrowArgument(argv[2]), narrowArgument(argv[3]), narrowArgument(argv[4]));
    if (!product) {
      std::printf("none\n");
    } else {
      std::printf("%s %s\n", product->productCode.c_str(), product->perMachine ? "per-machine" : "per-user");
    }
    return 0;
  }
  std::fputs("usage: update_verify signatures|sha256|publisher|fetch|download|product ...\n", stderr);
  return 2;
}
