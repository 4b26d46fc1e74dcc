// One zlib stream inflated in pieces, through the system's zlib
// (SystemInflate) or through zlib built from its sources with the setup
// program's own inner loop (WideInflate): the same loop over either, so
// that the two can be compared byte for byte.
#pragma once

#include <stddef.h>

#define OUT_OF_ROOM (-200)

#ifdef __cplusplus
extern "C" {
#endif

// Inflates the size bytes at in (windowBits as inflateInit2 takes them),
// handing inflate inPiece bytes of input and outPiece bytes of room at a
// time, into out (room for cap bytes). Returns inflate's last code, or
// OUT_OF_ROOM when inflate wrote behind the room it was given or -100
// when the stream could not be set up, and the bytes made in *made.
int SystemInflate(const unsigned char* in, size_t size, size_t inPiece, size_t outPiece, int windowBits,
                  unsigned char* out, size_t cap, size_t* made);
int WideInflate(const unsigned char* in, size_t size, size_t inPiece, size_t outPiece, int windowBits,
                unsigned char* out, size_t cap, size_t* made);
// WideInflate with the 32-bit bit buffer of the PE32.
int WideInflate32(const unsigned char* in, size_t size, size_t inPiece, size_t outPiece, int windowBits,
                  unsigned char* out, size_t cap, size_t* made);

#ifdef __cplusplus
}
#endif
