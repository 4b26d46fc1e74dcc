// Texts of the setup file are single-byte (or double-byte) ANSI in a Windows
// code page; package descriptions are UTF-8. The conversion goes through the
// C library's iconv.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace kb {

class CodePage {
public:
    // Throws std::invalid_argument when the C library has no such code page.
    explicit CodePage(int number);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int Number() const { return number_; }

    // The text in this code page; on failure nothing, and bad names the first
    // character that could not be written (or says the UTF-8 is broken).
    std::optional<std::string> FromUtf8(std::string_view utf8, std::string* bad);
    // For display: bytes this code page does not define come out as \xNN.
    std::string ToUtf8(std::string_view ansi);
    // The text in UTF-8; nothing when a byte is not defined in this code page.
    std::optional<std::string> ToUtf8Exact(std::string_view ansi);

private:
    int number_;
    iconv_t toAnsi_;
    iconv_t toUtf8_;
};

// The code page of a language the builder knows whose name, written in that
// code page, is ansiName ("Polski" gives 1250); 0 when there is none.
int KnownLanguageCodePage(std::string_view ansiName);

}  // namespace kb
