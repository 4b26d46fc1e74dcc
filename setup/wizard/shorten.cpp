#include "wizard/shorten.h"

#include <string.h>

#include "base/fileio.h"

void ShortenPath(char* path, size_t max) {
    size_t length = TextLength(path);
    if (length <= max) return;
    char* first = nullptr;
    char* last = nullptr;
    for (char* s = path; *s; s = NextChar(s)) {
        if (*s != '\\') continue;
        if (first == nullptr) first = s;
        last = s;
    }
    if (first == nullptr || last - first < 4) return;
    char* k = first;
    char* cut = first + 1;
    const size_t tail = TextLength(last);
    for (;;) {
        if (static_cast<size_t>(k - path) + tail >= max) break;
        cut = k + 1;
        char* next = NextBackslash(cut);
        if (*next == 0 || last - next < 4) break;
        k = next;
    }
    // "..." and the tail replace everything from cut on; at least three
    // characters go, so the result is never longer than the path was
    memmove(cut + 3, last, tail + 1);
    memcpy(cut, "...", 3);
}
