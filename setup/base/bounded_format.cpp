// A small printf for the setup program's trace lines, names and numbers.
#include "base/bounded_format.h"

namespace {

// Formatting is one pass over the format string. Plain characters go straight to a Sink, and each
// conversion takes its argument from the va_list and reaches the same Sink, padded by PutRepeated
// or PutNumber. Output goes through PutChar, which drops what doesn't fit, so the other helpers
// needn't check for room and n counts only characters stored.
struct Sink {
    char* out;
    size_t capacity;
    size_t n;
};

void PutChar(Sink* s, char c) {
    // The + 1 keeps a byte for the terminator: with capacity 4, n stops at 3.
    if (s->n + 1 < s->capacity) s->out[s->n++] = c;
}

// A zero or negative count writes nothing, so callers pass width minus length unchecked.
void PutRepeated(Sink* s, char c, int count) {
    for (; count > 0; --count) PutChar(s, c);
}

// digits of value in base 10 or 16, at least `precision` of them, right
// aligned in `width` by blanks or by zeros
void PutNumber(Sink* s, unsigned long value, bool negative, unsigned base, bool upper, int width, int precision,
               bool zeros) {
    char digits[24];
    int k = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Runs at least once, so 0 still gives a digit; digits are collected lowest first.
    do {
        digits[k++] = set[value % base];
        value /= base;
    } while (value);
    int shown = k > precision ? k : precision;
    int padding = width - shown - (negative ? 1 : 0);
    // Blanks go before the sign, zeros after it: -5 in width 4 gives "  -5" or "-005". A precision
    // switches the zero flag off, as in C.
    if (!zeros || precision >= 0) PutRepeated(s, ' ', padding);
    if (negative) PutChar(s, '-');
    if (zeros && precision < 0) PutRepeated(s, '0', padding);
    PutRepeated(s, '0', shown - k);
    while (k > 0) PutChar(s, digits[--k]);
}

}  // namespace

size_t FormatBoundedV(char* out, size_t capacity, const char* format, va_list args) {
    if (capacity == 0) return 0;
    Sink s = {out, capacity, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            PutChar(&s, *p);
            continue;
        }
        ++p;
        bool zeros = *p == '0';
        if (zeros) ++p;
        int width = 0, precision = -1;
        for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
        if (*p == '.') {
            precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
        }
        bool wide = *p == 'l';
        if (wide) ++p;
        switch (*p) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text) text = "";
            int length = 0;
            while (text[length] && (precision < 0 || length < precision)) ++length;
            PutRepeated(&s, ' ', width - length);
            for (int i = 0; i < length; ++i) PutChar(&s, text[i]);
            break;
        }
        case 'd': {
            long v = wide ? va_arg(args, long) : va_arg(args, int);
            // Negated as unsigned, because the lowest long has no positive counterpart.
            unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            PutNumber(&s, magnitude, v < 0, 10, false, width, precision, zeros);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long v = wide ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            PutNumber(&s, v, false, *p == 'u' ? 10 : 16, *p == 'X', width, precision, zeros);
            break;
        }
        case '%': PutChar(&s, '%'); break;
        default:
            // Stepping back lets the loop's ++p land on the terminator instead of passing it.
            if (*p == 0) --p;  // a lone '%' ends the format
            break;
        }
    }
    out[s.n] = 0;
    return s.n;
}

size_t FormatBounded(char* out, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatBoundedV(out, capacity, format, args);
    va_end(args);
    return n;
}
