// Texts of the current language and the three ways of talking to the user,
// over a language record made here and checked by ParseLanguage.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixture_writer.h"
#include "host_stub.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"

namespace {

using fx::Bytes;

// SetUp gives no text to indexes 7 and 8, so Q_EMPTY and I_EMPTY are empty entries inside the
// message section, while the 999 used below lies outside it.
constexpr int Q_CREATE = 6, Q_EMPTY = 7, I_NOTICE = 4, I_EMPTY = 8;
constexpr int CANNOT_OPEN = 16, DISK = 28, PERCENT = 17, TWO_SUBJECTS = 18, PERCENT_ONLY = 19;

// Points g_lang at a record parsed from bytes built here. raw_ is a member beside record_, so the
// bytes handed to ParseLanguage live as long as the record made from them.
class Texts : public testing::Test {
protected:
    void SetUp() override {
        ResetTestState();
        fx::Language record;
        record.Message(I_NOTICE, "Checking the folder")
            .Message(Q_CREATE, "Create the folder?")
            .Message(CANNOT_OPEN, "Cannot open %s")
            .Message(PERCENT, "%s: 50%% done")
            .Message(TWO_SUBJECTS, "%s or %s")
            .Message(PERCENT_ONLY, "50%% done")
            .Message(DISK, "Disk %d");
        // Assigning an empty list makes section 2 present with count 0, whereas section 0 is never
        // assigned and stays absent. LangTextNeverFails asks for both.
        record.sections[2] = {};
        record.sections[4] = {"first", "second", "third"};
        record.sections[12] = {"last section"};
        raw_ = record.Build();
        ASSERT_TRUE(ParseLanguage(raw_.data(), static_cast<uint32_t>(raw_.size()), &record_));
        // Saved only after the parse succeeded. If the assertion above fails, saved_ is still null
        // and TearDown, which GoogleTest runs all the same, leaves no pointer to this fixture's
        // record behind.
        saved_ = g_lang.record;
        g_lang.record = &record_;
        // This is the subject MessageWithSubject puts in place of %s. It has to follow
        // ResetTestState, which makes the g_buf buffers and fills them with zeros.
        CopyText(g_buf.errorFile, "C:\\Program Files\\Demo\\demo.dll", kf::PATH_SIZE);
    }
    void TearDown() override { g_lang.record = saved_; }

    Bytes raw_;
    LanguageRecord record_{};
    const LanguageRecord* saved_ = nullptr;
};

TEST_F(Texts, LangTextNeverFails) {
    struct {
        int section, index;
        const char* text;
    } cases[] = {
        {7, 0, "Demo Setup"}, {7, CANNOT_OPEN, "Cannot open %s"},
        {7, 999, ""},         {7, -1, ""},
        {13, 0, ""},          {-1, 0, ""},
        {2, 0, ""},  // present with count 0
        {4, 0, "first"},      {4, 2, "third"},
        {4, 3, ""},           {12, 0, "last section"},
        {0, 0, ""},  // absent
        {7, 5, ""},  // an empty text inside the section
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "LangText(" << c.section << ", " << c.index << ")");
        const char* t = LangText(c.section, c.index);
        ASSERT_NE(nullptr, t);
        EXPECT_STREQ(c.text, t);
    }
    // TearDown restores the record from saved_, so clearing it here does not reach the next test.
    g_lang.record = nullptr;  // before any language is selected
    EXPECT_STREQ("", LangText(7, 0));
}

// An empty or missing question shows no box and counts as yes. In the row with the empty question
// the scripted ANSWER_NO therefore cannot turn the result to false, and the notice still appears.
TEST_F(Texts, ConfirmAsksThenInforms) {
    const uint32_t QUESTION = MSGBOX_ICONQUESTION | MSGBOX_YESNO, INFO = MSGBOX_ICONINFORMATION;
    struct {
        const char* what;
        int question, information, answer;
        bool result;
        std::vector<uint32_t> shown;
    } cases[] = {
        {"yes, then the notice", Q_CREATE, I_NOTICE, ANSWER_YES, true, {QUESTION, INFO}},
        {"no: nothing more", Q_CREATE, I_NOTICE, ANSWER_NO, false, {QUESTION}},
        {"closed box counts as no", Q_CREATE, 0, ANSWER_CANCEL, false, {QUESTION}},
        {"no notice asked for", Q_CREATE, 0, ANSWER_YES, true, {QUESTION}},
        {"empty notice", Q_CREATE, I_EMPTY, ANSWER_YES, true, {QUESTION}},
        {"empty question is yes", Q_EMPTY, I_NOTICE, ANSWER_NO, true, {INFO}},
        {"missing question is yes", 999, 0, ANSWER_NO, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the message count and any scripted answer left over: a case that shows no box
        // would otherwise hand its reply to the next one. A full ResetTestState is not needed, as
        // only the log changes between cases.
        memset(&g_host, 0, sizeof g_host);
        QueueAnswer(c.answer);
        EXPECT_EQ(c.result, Confirm(c.question, c.information));
        ASSERT_EQ(static_cast<int>(c.shown.size()), g_host.messageCount);
        for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(c.shown[i], g_host.messageTypes[i]) << "message " << i;
        if (c.shown.size() == 2) {
            EXPECT_STREQ("Checking the folder", g_host.lastText);
        }
    }
}

// With a %s in the text, %% becomes a single percent sign; without one the text is copied as it
// is, so 50%% keeps both. A second %s yields nothing, which leaves the text ending in "or ".
TEST_F(Texts, MessageWithSubjectFormatsOnlyTheFileName) {
    struct {
        int index;
        const char* text;
    } cases[] = {
        {DISK, "Disk %d"},  // other placeholders stay as they are
        {CANNOT_OPEN, "Cannot open C:\\Program Files\\Demo\\demo.dll"},
        {PERCENT, "C:\\Program Files\\Demo\\demo.dll: 50% done"},
        {PERCENT_ONLY, "50%% done"},  // no %s: copied unchanged
        {TWO_SUBJECTS, "C:\\Program Files\\Demo\\demo.dll or "},
        {999, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The Z filling makes a missing terminator visible. For index 999 the call must still
        // write one, or the buffer would not read as empty.
        std::vector<char> buffer(MESSAGE_SIZE, 'Z');
        MessageWithSubject(buffer.data(), c.index);
        EXPECT_STREQ(c.text, buffer.data());
    }
}

// Texts longer than the 1024-byte buffer are cut, terminated, and never
// written past it (the buffer is an exact heap block for ASan).
TEST(MessageWithSubject, LongTextsStayInTheBuffer) {
    ResetTestState();
    // 1500 characters exceed the buffer in each variant: text 1 has no placeholder, text 2 is cut
    // after the 259-character subject, and text 3 is cut before its %s is reached.
    const std::string longText(1500, 'w');
    fx::Language texts;
    texts.Message(1, longText).Message(2, "%s" + longText).Message(3, longText + "%s");
    Bytes raw = texts.Build();
    LanguageRecord record{};
    ASSERT_TRUE(ParseLanguage(raw.data(), static_cast<uint32_t>(raw.size()), &record));
    const LanguageRecord* saved = g_lang.record;
    g_lang.record = &record;
    CopyText(g_buf.errorFile, std::string(259, 'f').c_str(), kf::PATH_SIZE);
    for (int index : {1, 2, 3}) {
        std::vector<char> buffer(MESSAGE_SIZE);
        MessageWithSubject(buffer.data(), index);
        // A cut text fills the buffer up to the terminator: 1023 characters in 1024 bytes. strnlen
        // stops at the buffer's end even if the terminator is missing.
        EXPECT_EQ(MESSAGE_SIZE - 1, strnlen(buffer.data(), MESSAGE_SIZE)) << "text " << index;
    }
    g_lang.record = saved;
}

// One text and one number are inserted at most: "%d%d" with 7 gives "7", and "%i %li" with -3
// gives "-3 ", because the second number yields nothing even when spelled differently. A null text
// inserts nothing, and forms it does not know, such as %n or %5s, are copied literally.
TEST(FormatText, TextsFromTheSetupDataCannotMisleadIt) {
    struct {
        const char* format;
        const char* text;
        int number;
        // Counts the terminator too, so 12345 formatted with capacity 3 leaves "12".
        size_t capacity;
        const char* out;
    } cases[] = {
        {"%n%x%p%", "A", 1, 64, "%n%x%p%"},
        {"%", nullptr, 0, 64, "%"},
        {"100%", "A", 1, 64, "100%"},
        {"Disk %d of %s", "Demo", 3, 64, "Disk 3 of Demo"},
        {"%d%d", nullptr, 7, 64, "7"},
        {"%s%s", "ab", 0, 64, "ab"},
        {"%s!", nullptr, 0, 64, "!"},
        {"%%s %%d %%", "X", 1, 64, "%s %d %"},
        {"%ld %5s %-d %lx", "X", 1, 64, "1 %5s %-d %lx"},
        {"%lu MB", nullptr, 512, 64, "512 MB"},  // wsprintf's forms of the number
        {"%i %li", nullptr, -3, 64, "-3 "},
        {"%u", nullptr, -1, 64, "4294967295"},
        {"%l", nullptr, 1, 64, "%l"},
        {"%d", nullptr, -5, 64, "-5"},
        {"%d", nullptr, 0, 64, "0"},
        {"[%d]", nullptr, INT_MIN, 64, "[-2147483648]"},
        {"[%d]", nullptr, INT_MAX, 64, "[2147483647]"},
        {"abcdefg", nullptr, 0, 5, "abcd"},
        {"%s", "abcdef", 0, 4, "abc"},
        {"%d", nullptr, 12345, 3, "12"},
        {"x%%", nullptr, 0, 2, "x"},
        {"anything", "A", 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format [" << c.format << "] capacity " << c.capacity);
        std::vector<char> out(c.capacity, 'Z');  // exact heap block
        FormatText(out.data(), c.capacity, c.format, c.text, c.number);
        EXPECT_STREQ(c.out, out.data());
    }
    // Capacity 0 leaves no room even for a terminator, so the byte must stay as it was.
    char untouched = 'Z';
    FormatText(&untouched, 0, "abc", nullptr, 0);
    EXPECT_EQ('Z', untouched);
}

}  // namespace
