// Small stand-ins for the parts of the C++ runtime that exist to throw.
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
#include <cstdlib>
#include <new>
#include <string>

#include "win32.hpp"

namespace {

// The status abort() gives; there is no dialog, no message, and nothing
// to clean up.
constexpr UINT abnormalEndStatus = 3;

[[noreturn]] void endAbnormally() { ExitProcess(abnormalEndStatus); }

}  // namespace

// Allocation: without the memory for a path or an argument list nothing
// useful can follow, so a failure ends the run instead of returning null.
void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) endAbnormally();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }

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
