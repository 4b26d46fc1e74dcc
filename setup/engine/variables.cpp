// Expansion of '#' variables and the small path transforms behind the folder
// fallbacks. No system calls: the values come from the caller's lookup.
#include "engine/variables.h"

#include "base/fileio.h"

#include "kestra_format.h"

namespace {

// Appends up to n characters of s to the work text, cut at the work area.
void Put(char* work, uint32_t* used, const char* s, size_t n) {
    while (n > 0 && *used + 1 < EXPAND_WORK_SIZE) {
        work[(*used)++] = *s++;
        --n;
    }
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

static_assert(sizeof kf::VARIABLE_NAMES / sizeof kf::VARIABLE_NAMES[0] == VAR_DATE,
              "one name per variable, in VariableId order");

}  // namespace

uint32_t ExpandVariablesWith(VariableLookup lookup, char* destination, const char* text, uint32_t capacity) {
    if (text == nullptr) text = "";
    char* work = static_cast<char*>(MemAllocZero(EXPAND_WORK_SIZE));
    if (work == nullptr) {
        // No room to expand: the text goes on as it is.
        uint32_t length = static_cast<uint32_t>(TextLength(text));
        if (destination != nullptr && capacity != 0 && destination != text) CopyText(destination, text, capacity);
        else if (destination != nullptr && capacity != 0 && length >= capacity) destination[capacity - 1] = 0;
        return length;
    }
    uint32_t used = 0;
    const char* p = text;
    for (;;) {
        const char* open = p;
        while (*open != 0 && *open != '#') ++open;
        Put(work, &used, p, static_cast<size_t>(open - p));
        if (*open == 0) break;
        const char* close = open + 1;
        while (*close != 0 && *close != '#') ++close;
        if (*close == 0) {
            Put(work, &used, open, TextLength(open));
            break;
        }
        char value[kf::PATH_SIZE];
        value[0] = 0;
        if (lookup != nullptr && lookup(open + 1, static_cast<size_t>(close - open - 1), value)) {
            value[kf::PATH_SIZE - 1] = 0;
            StripBackslash(value);
            Put(work, &used, value, TextLength(value));
        } else {
            Put(work, &used, open, static_cast<size_t>(close - open + 1));
        }
        p = close + 1;
    }
    work[used] = 0;
    if (destination != nullptr && capacity != 0) {
        destination[0] = 0;
        CopyText(destination, work, capacity);
    }
    MemFree(&work);
    return used;
}

VariableId FindVariable(const char* name, size_t nameLength) {
    int id = 0;
    for (const char* v : kf::VARIABLE_NAMES) {
        ++id;
        size_t i = 0;
        while (i < nameLength && v[i] != 0 && Lower(v[i]) == Lower(name[i])) ++i;
        if (i == nameLength && v[i] == 0) return static_cast<VariableId>(id);
    }
    return VAR_UNKNOWN;
}

void ReplacePathTail(char* path, int components, const char* tail) {
    // counted from the front: walking back from the end could stop on the
    // second byte of a two-byte character
    int separators = 0;
    for (const char* s = path; *s; s = NextChar(s))
        if (*s == '\\') ++separators;
    int wanted = separators - components + 1;  // the cut, counted from the front
    if (components > 0 && wanted > 0) {
        for (char* s = path; *s; s = NextChar(s)) {
            if (*s == '\\' && --wanted == 0) {
                *s = 0;
                AppendText(path, tail, kf::PATH_SIZE);
                return;
            }
        }
    }
    CopyText(path, "c:\\", kf::PATH_SIZE);
}

void FormatDateValue(uint32_t year, uint32_t month, uint32_t day, char* out) {
    unsigned long value = year * 10000ul + month * 100ul + day;
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = 0;
}
