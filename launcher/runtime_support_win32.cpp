// What the executable has in place of a C runtime: memory from the process
// heap, the few C library routines that compiled C++ code calls, and small
// stand-ins for the parts of the C++ runtime that exist to throw.
//
// The launcher needs nothing from a C runtime that the system does not
// offer itself, so none is linked in: the system enters the program at its
// own entry point (main.cpp), and the process loads no library but
// kernel32 to start.
//
// The launcher is built without exceptions: no routine throws, and every
// failure it expects is a value. The standard library still has a few ways
// out for conditions a run never meets short of running out of memory (a
// failed allocation, a string longer than max_size()). The library's own
// versions of these throw, and throwing links in the exception runtime, the
// verbose terminate handler with its symbol demangler, a printf engine and
// a threads library: more than half of the executable. Here each way out
// ends the process at once and quietly, with the status an uncaught
// exception would have given it.

#include <bits/functexcept.h>  // the library's own declarations of the functions defined below

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "bytes.hpp"
#include "win32.hpp"

namespace {

// The status abort() gives; there is no dialog, no message, and nothing
// to clean up.
constexpr UINT abnormalEndStatus = 3;

[[noreturn]] void endAbnormally() { ExitProcess(abnormalEndStatus); }

}  // namespace

// Allocation, from the process heap: without the memory for a path or an
// argument list nothing useful can follow, so a failure ends the run
// instead of returning null.
void* operator new(std::size_t size) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
  if (memory == nullptr) endAbnormally();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }

// The routines the compiler and the C++ library call by their C names.
// memcpy is memmove: a copy that allows overlap is also a copy that does not.
// The C library's headers declare them with parameter names of their own.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {
void* memcpy(void* destination, const void* source, std::size_t count) {
  return launcher::moveBytes(destination, source, count);
}
void* memmove(void* destination, const void* source, std::size_t count) {
  return launcher::moveBytes(destination, source, count);
}
void* memset(void* destination, int value, std::size_t count) { return launcher::fillBytes(destination, value, count); }
int memcmp(const void* first, const void* second, std::size_t count) {
  return launcher::compareBytes(first, second, count);
}
// As in C, the match comes back as a pointer the caller may write through
// when the bytes it searched are its own to write.
void* memchr(const void* bytes, int value, std::size_t count) {
  return const_cast<void*>(launcher::findByte(bytes, value, count));
}
std::size_t strlen(const char* text) { return launcher::textLength(text); }
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

// The library calls these where it would throw. They replace the library's
// own definitions, so they keep its names, its namespace and its one
// variadic signature.
// NOLINTBEGIN(cert-dcl58-cpp, cert-dcl50-cpp)
namespace std {
void __throw_bad_exception() { endAbnormally(); }
void __throw_bad_alloc() { endAbnormally(); }
void __throw_bad_array_new_length() { endAbnormally(); }
void __throw_bad_cast() { endAbnormally(); }
void __throw_bad_typeid() { endAbnormally(); }
void __throw_logic_error(const char* /*what*/) { endAbnormally(); }
void __throw_domain_error(const char* /*what*/) { endAbnormally(); }
void __throw_invalid_argument(const char* /*what*/) { endAbnormally(); }
void __throw_length_error(const char* /*what*/) { endAbnormally(); }
void __throw_out_of_range(const char* /*what*/) { endAbnormally(); }
void __throw_out_of_range_fmt(const char* /*format*/, ...) { endAbnormally(); }
void __throw_runtime_error(const char* /*what*/) { endAbnormally(); }
void __throw_range_error(const char* /*what*/) { endAbnormally(); }
void __throw_overflow_error(const char* /*what*/) { endAbnormally(); }
void __throw_underflow_error(const char* /*what*/) { endAbnormally(); }
}  // namespace std
// NOLINTEND(cert-dcl58-cpp, cert-dcl50-cpp)

// The string code the launcher uses, compiled here without exceptions. The
// library ships it ready-made, but built with them: its copy would bring
// the exception runtime back.
template class std::basic_string<char>;
