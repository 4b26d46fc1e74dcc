/* The loop of inflate_driver.h, built once against each zlib: the name it
   defines is INFLATE_DRIVER. */
#include <string.h>
#include <zlib.h>

#include "inflate_driver.h"

/* The bytes behind the room given, up to the end of out, are watched */
#define GUARD 16
#define GUARD_BYTE 0xA5

int INFLATE_DRIVER(const unsigned char* in, size_t size, size_t inPiece, size_t outPiece, int windowBits,
                   unsigned char* out, size_t cap, size_t* made) {
    z_stream z;
    size_t fed = 0, got = 0;
    int code;
    memset(&z, 0, sizeof z);
    *made = 0;
    if (inflateInit2(&z, windowBits) != Z_OK) return -100;
    for (;;) {
        size_t room = cap - got < outPiece ? cap - got : outPiece;
        if (z.avail_in == 0 && fed < size) {
            size_t piece = size - fed < inPiece ? size - fed : inPiece;
            z.next_in = (Bytef*)(in + fed);
            z.avail_in = (uInt)piece;
            fed += piece;
        }
        size_t guard = cap - got - room < GUARD ? cap - got - room : GUARD, i;
        memset(out + got + room, GUARD_BYTE, guard);
        z.next_out = out + got;
        z.avail_out = (uInt)room;
        code = inflate(&z, Z_NO_FLUSH);
        for (i = 0; i < guard; ++i)
            if (out[got + room + i] != GUARD_BYTE) code = OUT_OF_ROOM;
        got += room - z.avail_out;
        if (code != Z_OK || got == cap) break;
    }
    inflateEnd(&z);
    *made = got;
    return code;
}
