// printf-style formatting into a fixed buffer, never past its capacity.
// The system's wsprintfA writes up to 1024 bytes whatever the buffer, and
// wvnsprintfA lives in a DLL that early Windows versions lack.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Understands %s, %d, %u, %x, %X and %%, with an optional '0' flag, width,
// precision (least digits; most characters of a %s) and 'l' size. The
// format is always one of the program's own: package texts go in as %s
// arguments. Cuts the output at capacity - 1 bytes and terminates it
// (nothing when capacity is 0); returns the length written.
size_t FormatBounded(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t FormatBoundedV(char* out, size_t capacity, const char* format, va_list args);
