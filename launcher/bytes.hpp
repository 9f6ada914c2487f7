// The byte and string routines that compiled C++ code expects the C library
// to provide (memcpy, memmove, memset, memcmp, memchr, strlen), written
// plainly for an executable that has no C library. They behave as the C
// standard defines those routines; the Windows build exports them under the
// C names (runtime_support_win32.cpp).
//
// This unit must never be compiled into calls to the routines it defines:
// it turns off, for itself, the optimisation that recognises a copy, fill or
// length loop as a library call.
#pragma once

#include <cstddef>

namespace launcher {

// memmove: copies `count` bytes, the two ranges may overlap.
void* moveBytes(void* destination, const void* source, std::size_t count);

// memset: sets `count` bytes to `value` converted to unsigned char.
void* fillBytes(void* destination, int value, std::size_t count);

// memcmp: the difference of the first pair of bytes that differ, read as
// unsigned char, or 0.
int compareBytes(const void* first, const void* second, std::size_t count);

// memchr: the first of `count` bytes equal to `value` converted to unsigned
// char, or null.
const void* findByte(const void* bytes, int value, std::size_t count);

// strlen: the number of bytes before the terminating zero.
std::size_t textLength(const char* text);

}  // namespace launcher
