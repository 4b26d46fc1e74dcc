// Allocation with one retry, and the bounded text helpers of the setup program.
#include <string.h>

#include "base/fileio.h"

#include "kestra_format.h"

#ifdef _WIN32
#include "base/windows_calls.h"

namespace {
void* HeapGet(size_t n, DWORD flags) {
    HANDLE heap = GetProcessHeap();
    void* p = HeapAlloc(heap, flags, n);
    if (p == nullptr) {
        HeapCompact(heap, 0);
        p = HeapAlloc(heap, flags, n);
    }
    return p;
}
}  // namespace

void* MemAlloc(size_t n) { return HeapGet(n, 0); }
void* MemAllocZero(size_t n) { return HeapGet(n, HEAP_ZERO_MEMORY); }
static void MemRelease(void* p) { HeapFree(GetProcessHeap(), 0, p); }
#else
#include <stdlib.h>

// malloc(0) may answer null; a zero-byte request still wants a pointer.
void* MemAlloc(size_t n) {
    void* p = malloc(n != 0 ? n : 1);
    return p != nullptr ? p : malloc(n != 0 ? n : 1);
}
void* MemAllocZero(size_t n) {
    void* p = calloc(n != 0 ? n : 1, 1);
    return p != nullptr ? p : calloc(n != 0 ? n : 1, 1);
}
static void MemRelease(void* p) { free(p); }
#endif

void MemFree(void* pointerToPointer) {
    if (pointerToPointer == nullptr) return;
    // Copied rather than cast to void**: the pointer may be of any object type.
    void* p;
    memcpy(&p, pointerToPointer, sizeof p);
    if (p != nullptr) MemRelease(p);
    p = nullptr;
    memcpy(pointerToPointer, &p, sizeof p);
}

size_t TextLength(const char* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0) ++n;
    return n;
}

void CopyText(char* dest, const char* src, size_t capacity) {
    if (capacity == 0) return;
    size_t i = 0;
    if (src != nullptr)
        for (; i + 1 < capacity && src[i] != 0; ++i) dest[i] = src[i];
    dest[i] = 0;
}

void AppendText(char* dest, const char* src, size_t capacity) {
    size_t used = TextLength(dest);
    if (used < capacity) CopyText(dest + used, src, capacity - used);
}

const char* NextChar(const char* s) {
    if (*s == 0) return s;
    return IsLeadByte(*s) && s[1] != 0 ? s + 2 : s + 1;
}

// Path buffers are PATH_SIZE bytes; a longer path is no Windows path anyway.
const char* LastBackslash(const char* text) {
    const char* last = nullptr;
    for (; *text; text = NextChar(text))
        if (*text == '\\') last = text;
    return last;
}

const char* NextBackslash(const char* s) {
    while (*s && *s != '\\') s = NextChar(s);
    return s;
}

bool EndsWithBackslash(const char* path) {
    const char* last = LastBackslash(path);
    return last != nullptr && last[1] == 0;
}

void AppendBackslash(char* path) {
    size_t n = TextLength(path);
    if (n > 0 && n + 1 < kf::PATH_SIZE && !EndsWithBackslash(path)) {
        path[n] = '\\';
        path[n + 1] = 0;
    }
}

void StripBackslash(char* path) {
    size_t n = TextLength(path);
    if (n > 3 && EndsWithBackslash(path)) path[n - 1] = 0;
}

// Letters fold; a two-byte character matches only itself, so its second
// byte is never taken for a letter.
bool SameTextNoCase(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (IsLeadByte(x) && a[1] != 0) {
            if (x != y || a[1] != b[1]) return false;
            ++a, ++b;
            continue;
        }
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

void ReplaceExtension(char* path, const char* suffix, size_t capacity) {
    char* dot = nullptr;  // the last '.' of the last component
    for (char* s = path; *s; s = NextChar(s)) {
        if (*s == '\\' || *s == '/' || *s == ':') dot = nullptr;
        else if (*s == '.') dot = s;
    }
    if (dot != nullptr) *dot = 0;
    AppendText(path, suffix, capacity);
}
