/*
 * Converts text between UTF-8 and a numbered code page through iconv. A CodePage holds one
 * descriptor for each direction, and its conversions run through Convert, which resets the
 * descriptor first, so an earlier failure does not carry over. The descriptors hold state, so two
 * threads must not convert with the same object at once. The strict conversions return nothing on
 * failure, while ToUtf8 escapes the bytes that fail and goes on.
 */
#include "package/codepage.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "look/catalogue.h"

namespace kb {

namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);  // iconv_open's failure value

// Converts all of in; false at the first byte sequence that fails, with
// *stop at its position in the input.
bool Convert(iconv_t cd, std::string_view in, std::string& out, size_t* stop) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (true) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = srcLeft ? iconv(cd, &src, &srcLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        // Appended before the result is looked at: on failure out still holds the text before the
        // bad byte, which ToUtf8 needs.
        out.append(buffer, dst - buffer);
        if (r != static_cast<size_t>(-1)) {
            if (srcLeft == 0) return true;
            continue;
        }
        // Only the buffer is full; src and srcLeft have moved on, so the next round continues from
        // there.
        if (errno == E2BIG) continue;
        *stop = in.size() - srcLeft;
        return false;
    }
}

// Continuation bytes and impossible leads also give 1, so FromUtf8 checks a length of 1 against
// 0x80 as well.
size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

CodePage::CodePage(int number) : number_(number) {
    std::string name = "CP" + std::to_string(number);
    toAnsi_ = iconv_open(name.c_str(), "UTF-8");
    toUtf8_ = iconv_open("UTF-8", name.c_str());
    // The destructor does not run when a constructor throws, so the descriptor that did open is
    // closed here.
    if (toAnsi_ == NO_ICONV || toUtf8_ == NO_ICONV) {
        if (toAnsi_ != NO_ICONV) iconv_close(toAnsi_);
        if (toUtf8_ != NO_ICONV) iconv_close(toUtf8_);
        throw std::invalid_argument("code page " + std::to_string(number) + " is not available");
    }
}

CodePage::~CodePage() {
    iconv_close(toAnsi_);
    iconv_close(toUtf8_);
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8, std::string* bad) {
    std::string out;
    size_t stop = 0;
    if (Convert(toAnsi_, utf8, out, &stop)) return out;
    if (bad) {
        // iconv stops both at broken UTF-8 and at a character the code page lacks; this tells them
        // apart. E2 82 AC has its three bytes and is quoted in the message, while a text ending
        // after E2 82 is reported as invalid.
        size_t n = Utf8Length(static_cast<unsigned char>(utf8[stop]));
        bool valid = stop + n <= utf8.size() && (n > 1 || static_cast<unsigned char>(utf8[stop]) < 0x80);
        for (size_t i = 1; valid && i < n; ++i) valid = (static_cast<unsigned char>(utf8[stop + i]) & 0xC0) == 0x80;
        std::string reason = "the text is not valid UTF-8";
        if (valid) {
            reason = "\"";
            reason.append(utf8.substr(stop, n)).append("\" cannot be written in code page ");
            reason.append(std::to_string(number_));
        }
        *bad = std::move(reason);
    }
    return std::nullopt;
}

std::optional<std::string> CodePage::ToUtf8Exact(std::string_view ansi) {
    std::string out;
    size_t stop = 0;
    if (!Convert(toUtf8_, ansi, out, &stop)) return std::nullopt;
    return out;
}

std::string CodePage::ToUtf8(std::string_view ansi) {
    std::string out;
    std::string piece;
    while (!ansi.empty()) {
        size_t stop = 0;
        if (Convert(toUtf8_, ansi, piece, &stop)) {
            out += piece;
            break;
        }
        out += piece;
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(ansi[stop]));
        out += escape;
        // Drops just the failed byte and converts the rest afresh: if 81 fails in 41 81 42, the
        // result is A, the escape \x81, then B.
        ansi.remove_prefix(stop + 1);
    }
    return out;
}

int KnownLanguageCodePage(std::string_view ansiName) {
    for (const KnownLanguage& k : KnownLanguages()) {
        CodePage cp(k.codepage);
        // The name is compared as bytes in that language's own code page. One that cannot be
        // written there gives nullopt, which equals no name; the first match wins.
        if (cp.FromUtf8(k.name, nullptr) == std::optional<std::string>(ansiName)) return k.codepage;
    }
    return 0;
}

}  // namespace kb
