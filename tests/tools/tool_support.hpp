// Shared by the Windows test tools: lossless text for the harness (JSON with
// every non-ASCII unit escaped, so that unpaired surrogates survive), hex
// UTF-16 input, and kernel object queries through ntdll.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

// A JSON string literal for UTF-16 text: printable ASCII as it is, every
// other unit as \uXXXX. Python's json module reads the escapes back into
// exactly the same units, lone surrogates included.
inline std::string jsonString(const std::wstring& text) {
  std::string out = "\"";
  for (const wchar_t unit : text) {
    if (unit == L'"' || unit == L'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  out += '"';
  return out;
}

inline std::string jsonNumber(std::uint64_t value) { return std::to_string(value); }
inline std::string jsonBool(bool value) { return value ? "true" : "false"; }

// Builds one JSON object, member by member, in the order written.
class JsonObject {
 public:
  JsonObject& add(const char* name, const std::string& jsonValue) {
    text_ += text_.empty() ? "{" : ", ";
    text_ += '"';
    text_ += name;
    text_ += "\": ";
    text_ += jsonValue;
    return *this;
  }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

inline std::string jsonArray(const std::vector<std::string>& jsonValues) {
  std::string out = "[";
  for (std::size_t i = 0; i < jsonValues.size(); ++i) {
    if (i > 0) out += ", ";
    out += jsonValues[i];
  }
  return out + "]";
}

// UTF-16 units written as four hex digits each ("0041d800" is "A" and a
// lone high surrogate). Returns false for anything else.
inline bool unitsFromHex(const std::wstring& hex, std::wstring& units) {
  if (hex.size() % 4 != 0) return false;
  units.clear();
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const wchar_t c = hex[j];
      unsigned digit;
      if (c >= L'0' && c <= L'9') {
        digit = c - L'0';
      } else if (c >= L'a' && c <= L'f') {
        digit = c - L'a' + 10;
      } else if (c >= L'A' && c <= L'F') {
        digit = c - L'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    units += static_cast<wchar_t>(value);
  }
  return true;
}

// Writes text to standard output as it is (the tools print ASCII JSON).
inline void writeOut(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// What the kernel says about a handle: granted access, type and object
// name, through NtQueryObject (loaded by name: it has no import library in
// every toolchain).
struct HandleFacts {
  bool exists = false;
  bool inheritable = false;
  DWORD fileType = FILE_TYPE_UNKNOWN;
  ACCESS_MASK access = 0;
  std::wstring typeName;
  std::wstring objectName;
};

namespace detail {

using NtQueryObjectFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

struct CountedString {
  USHORT length;  // in bytes
  USHORT maximumLength;
  wchar_t* buffer;
};

inline NtQueryObjectFunction ntQueryObject() {
  static const auto function = reinterpret_cast<NtQueryObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  return function;
}

// Object name (class 1) and type name (class 2) both start with a counted
// string that points into the same buffer.
inline std::wstring queryObjectString(HANDLE handle, int informationClass) {
  const NtQueryObjectFunction query = ntQueryObject();
  if (query == nullptr) return L"";
  std::vector<unsigned char> buffer(4096);
  ULONG needed = 0;
  LONG status = query(handle, informationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
  if (status < 0 && needed > buffer.size()) {
    buffer.resize(needed);
    status = query(handle, informationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
  }
  if (status < 0) return L"";
  const auto* counted = reinterpret_cast<const CountedString*>(buffer.data());
  if (counted->buffer == nullptr) return L"";
  return std::wstring(counted->buffer, counted->length / sizeof(wchar_t));
}

}  // namespace detail

inline HandleFacts queryHandle(HANDLE handle) {
  HandleFacts facts;
  DWORD flags = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetHandleInformation(handle, &flags)) return facts;
  facts.exists = true;
  facts.inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
  facts.fileType = GetFileType(handle);
  struct {
    ULONG attributes;
    ACCESS_MASK grantedAccess;
    ULONG reserved[12];
  } basic{};
  if (const auto query = detail::ntQueryObject()) {
    if (query(handle, 0, &basic, sizeof basic, nullptr) >= 0) facts.access = basic.grantedAccess;
  }
  facts.objectName = detail::queryObjectString(handle, 1);
  facts.typeName = detail::queryObjectString(handle, 2);
  return facts;
}

inline std::string jsonHandle(HANDLE handle, const HandleFacts& facts) {
  return JsonObject()
      .add("value", jsonNumber(reinterpret_cast<std::uintptr_t>(handle)))
      .add("exists", jsonBool(facts.exists))
      .add("inheritable", jsonBool(facts.inheritable))
      .add("file_type", jsonNumber(facts.fileType))
      .add("access", jsonNumber(facts.access))
      .add("type_name", jsonString(facts.typeName))
      .add("object_name", jsonString(facts.objectName))
      .str();
}

}  // namespace tools
