// The file data reader over a small setup file and its data volumes, and the
// path and text helpers of the file layer.
#include <gtest/gtest.h>
#include <sha2.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_stub.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "setupdata/volume_digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t SIZE_FIELD_POS = 37;  // where the EndMarker's u32 T sits in pack.exe

// Every address of the file data gets a byte of its own, so a read from
// the wrong place shows.
Bytes AddressSpace(size_t size) {
    // The product alone repeats every 256 bytes. The quotient shifts it, so address 0 holds 0 and
    // address 256 holds 1, and a read that is off by 256 is noticed too.
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
}

// Builds a message section: a 16-bit count, then the texts one after another. The + 1 copies each
// text's terminator, which is what separates them.
Bytes Section(const std::vector<std::string>& texts) {
    Bytes section(2);
    kf::StoreU16(section.data(), static_cast<uint16_t>(texts.size()));
    for (const std::string& t : texts) section.insert(section.end(), t.c_str(), t.c_str() + t.size() + 1);
    return section;
}

// Writes a set of volumes to a scratch folder and runs the global reader over it. A test calls
// WriteSet, then Start, then seeks and reads; one that starts the reader several times closes it
// in between. The reader, the settings and the language record are globals, so SetUp and TearDown
// have to put them in order around each test.
class Volumes : public testing::Test {
public:
    void SetUp() override {
        ResetTestState();
        memset(&g_reader, 0, sizeof g_reader);
        // Saved because UseMessages points the global at a member of this fixture, which is gone
        // after the test.
        savedLanguage_ = g_lang.record;
        current_ = this;
    }

    void TearDown() override {
        // The reader is closed here as well, so tests that run through once need not do it
        // themselves.
        CloseDataReader();
        g_lang.record = savedLanguage_;
        current_ = nullptr;
    }

    // Lays data out as pack.exe (junk, then T0 and the first bytes) and
    // pack.D01 ... (each Tv and its bytes); a volume of size ~0u is left out.
    void WriteSet(const Bytes& data, const std::vector<uint32_t>& sizes) {
        // The copies outlive this call: WriteVolume can add a volume later from them, and
        // ExpectBytesAt compares against them.
        data_ = data;
        sizes_ = sizes;
        for (size_t v = 0; v < sizes.size(); ++v)
            if (sizes[v] != ~0u) WriteVolume(static_cast<int>(v));
    }

    // Volume v begins at the sum of the sizes before it, where a left-out volume counts as
    // nothing. Its own size must be a real one and lie within data_, so a test that adds a
    // left-out volume later has to set sizes_[v] first. With sizes 50 and 60, pack.exe has 37 + 4
    // + 50 = 91 bytes and pack.D01 has 4 + 60 = 64.
    void WriteVolume(int v) {
        uint32_t from = 0;
        for (int i = 0; i < v; ++i) from += sizes_[i] == ~0u ? 0 : sizes_[i];
        Bytes file(v == 0 ? SIZE_FIELD_POS : 0, 0xCC);
        file.resize(file.size() + 4);
        kf::StoreU32(file.data() + file.size() - 4, sizes_[v]);
        file.insert(file.end(), data_.begin() + from, data_.begin() + from + sizes_[v]);
        dir_.Write(Name(v).c_str(), file);
    }

    static std::string Name(int v) {
        if (v == 0) return "pack.exe";
        char name[16];
        snprintf(name, sizeof name, "pack.D%02d", v);
        return name;
    }

    // Call after WriteSet, since the file must exist and sizes_[0] must be set. Only the size of
    // volume 0 is handed to the reader; those of the later volumes stand in their files.
    void Start() {
        std::string path = dir_.Path("pack.exe");
        CopyText(g_setup.sourceDir, path.c_str(), kf::PATH_SIZE);
        CopyText(g_buf.dataFile, path.c_str(), kf::PATH_SIZE);
        FileHandle file = FileOpenRead(path.c_str());
        ASSERT_NE(NO_FILE, file);
        StartDataReader(file, SIZE_FIELD_POS, sizes_[0]);
    }

    // Reads n bytes at offset through a holder on the current volume and
    // compares them with the address space.
    void ExpectBytesAt(uint32_t offset, uint32_t n) {
        // The seek comes first because it may change the volume, and the holder must start with
        // the handle that is current after it. A failed ASSERT leaves only this helper, not the
        // test that called it.
        ASSERT_EQ(0, SeekData(offset));
        StreamHolder holder = {g_reader.volume};
        Bytes got(n);
        ASSERT_EQ(0, ReadData(&holder, got.data(), n));
        EXPECT_EQ(Bytes(data_.begin() + offset, data_.begin() + offset + n), got);
        // When a read moves on to another volume, the holder must end up with the reader's new
        // handle.
        EXPECT_EQ(g_reader.volume, holder.file);
    }

    // The record and the section live in members because the global keeps pointing at them after
    // this returns. The texts are found by message number, so the list must reach the highest
    // number a test needs.
    void UseMessages(const std::vector<std::string>& texts) {
        messages_ = Section(texts);
        language_ = LanguageRecord{};
        language_.section[kf::SECTION_MESSAGES] = messages_.data();
        g_lang.record = &language_;
    }

    ScratchDir dir_;
    Bytes data_;
    std::vector<uint32_t> sizes_;
    Bytes messages_;
    LanguageRecord language_{};
    const LanguageRecord* savedLanguage_ = nullptr;
    // Lets the message callback, a lambda without captures, reach the running fixture.
    static Volumes* current_;
};

Volumes* Volumes::current_ = nullptr;

// The third case takes 15, 10, 10 and 25 bytes from its four volumes. Reading must give the same
// bytes as if the data were in one piece.
TEST_F(Volumes, OneReadCrossesVolumes) {
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t offset, count;
        int endVolume;
    } cases[] = {
        {{50, 60}, 40, 40, 1},         // 10 bytes before the end of volume 0, 30 into volume 1
        {{50, 0, 60}, 40, 40, 2},      // an empty volume is passed through
        {{20, 10, 10, 30}, 5, 60, 3},  // several volumes in one call
        {{20, 10}, 20, 10, 1},         // starting exactly at a volume boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
        uint32_t total = 0;
        for (uint32_t s : c.sizes) total += s;
        WriteSet(AddressSpace(total), c.sizes);
        Start();
        ExpectBytesAt(c.offset, c.count);
        EXPECT_EQ(c.endVolume, g_reader.volumeNumber);
        // Each case ends in its last volume, so what is left of that volume is also what is left
        // of the whole data: 110 - 40 - 40 = 30 in the first.
        EXPECT_EQ(total - c.offset - c.count, g_reader.remaining);
        CloseDataReader();
    }
}

// The volumes start at 0, 30, 70 and 120. Address 127 is in volume 3; the read from 35 to 75
// begins in volume 1 and ends in volume 2; address 3 is back in the setup file. The name in
// g_buf.dataFile has to follow the volume that is open.
TEST_F(Volumes, SeeksAcrossVolumesBothWays) {
    WriteSet(AddressSpace(180), {30, 40, 50, 60});
    Start();
    // three volumes ahead: each volume's own size must have been read
    ExpectBytesAt(30 + 40 + 50 + 7, 10);
    EXPECT_EQ(3, g_reader.volumeNumber);
    EXPECT_EQ(120, g_reader.base);
    EXPECT_EQ(dir_.Path("pack.D03"), g_buf.dataFile);
    // back into an earlier volume: starts over from the setup file
    ExpectBytesAt(35, 40);
    EXPECT_EQ(2, g_reader.volumeNumber);
    ExpectBytesAt(3, 5);
    EXPECT_EQ(0, g_reader.volumeNumber);
    EXPECT_EQ(dir_.Path("pack.exe"), g_buf.dataFile);
}

// A volume that is absent and one too short for its 4-byte size field give the same error. Both
// ways to reach it are tried: a seek straight into it and a read that runs over the end of volume
// 0.
TEST_F(Volumes, MissingVolumeWithoutRelaunchIsError18) {
    struct Case {
        const char* name;
        Bytes volume1;  // empty: no file
    } cases[] = {{"absent", {}}, {"size field cut", {0x10, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTestState();
        // With texts present, the message count of 0 below shows that no request was made, not
        // that there was nothing to show.
        UseMessages(std::vector<std::string>(29, "text"));
        WriteSet(AddressSpace(100), {40, ~0u});
        if (!c.volume1.empty()) dir_.Write("pack.D01", c.volume1);
        Start();
        EXPECT_EQ(kf::MSG_CANNOT_READ, SeekData(45));
        EXPECT_EQ(kf::MSG_CANNOT_READ, g_setup.errorCode);
        EXPECT_EQ(dir_.Path("pack.D01"), g_buf.errorFile);
        EXPECT_EQ(0, g_host.messageCount);
        EXPECT_FALSE(g_setup.userStopped);
        CloseDataReader();

        // the same volume reached by reading on from volume 0
        Start();
        // Five bytes are left in volume 0, so a read of ten needs the missing volume for the other
        // five.
        ASSERT_EQ(0, SeekData(35));
        StreamHolder holder = {g_reader.volume};
        uint8_t buffer[10];
        EXPECT_NE(0, ReadData(&holder, buffer, sizeof buffer));
        // After the failure the holder must not keep the handle of the volume it has left.
        EXPECT_EQ(NO_FILE, holder.file);
        EXPECT_EQ(0, g_host.messageCount);
        CloseDataReader();
        // The scratch folder is shared by all cases, so a volume written for one would still be
        // there for the next.
        remove(dir_.Path("pack.D01").c_str());
    }
}

// In a relaunched copy the disk request repeats until the volume is there
// or the user confirms cancelling.
TEST_F(Volumes, RelaunchedCopyAsksForTheDisk) {
    constexpr uint32_t INFO = MSGBOX_OKCANCEL | MSGBOX_ICONINFORMATION;
    constexpr uint32_t QUESTION = MSGBOX_YESNO | MSGBOX_ICONQUESTION;
    struct Case {
        const char* name;
        const char* cancelQuestion;
        std::vector<int> answers;
        // Messages count from 0, and the volume is written while that message is up, before its
        // answer takes effect. In the first case the answer to message 0 finds no volume, and the
        // one to message 1 does.
        int volumeAppearsAt;  // message index at which the disk is inserted; -1 never
        int result;
        std::vector<uint32_t> types;
    } cases[] = {
        {"inserted after the first request", "Stop?", {ANSWER_OK, ANSWER_OK}, 1, 0, {INFO, INFO}},
        {"cancel, then no", "Stop?", {ANSWER_CANCEL, ANSWER_NO, ANSWER_OK}, 2, 0, {INFO, QUESTION, INFO}},
        {"cancel, no, cancel, yes",
         "Stop?",
         {ANSWER_CANCEL, ANSWER_NO, ANSWER_CANCEL, ANSWER_YES},
         -1,
         15,
         {INFO, QUESTION, INFO, QUESTION}},
        {"cancel without a question", "", {ANSWER_CANCEL}, -1, 15, {INFO}},
    };
    // Static, so the lambda below can use it without a capture.
    static int appearsAt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTestState();
        g_setup.relaunchedCopy = true;
        // The texts not set here stay empty. An empty cancel question means that Cancel stops at
        // once, without asking.
        std::vector<std::string> texts(29);
        texts[kf::MSG_CANCEL_QUESTION] = c.cancelQuestion;
        texts[kf::MSG_DISK_REQUEST] = "Insert disk %d, then choose OK.";
        UseMessages(texts);
        WriteSet(AddressSpace(100), {40, ~0u});
        // Set only after WriteSet, which therefore leaves the volume out. The callback's
        // WriteVolume(1) needs the real size.
        sizes_[1] = 60;
        for (int a : c.answers) QueueAnswer(a);
        appearsAt = c.volumeAppearsAt;
        g_host.onMessage = [](int index) {
            if (index == appearsAt) current_->WriteVolume(1);
        };
        Start();

        EXPECT_EQ(c.result, SeekData(45));
        ASSERT_EQ(static_cast<int>(c.types.size()), g_host.messageCount);
        for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(c.types[i], g_host.messageTypes[i]) << i;
        bool cancelled = c.result == 15;
        // A volume that turns up in the end leaves no error behind, although it was missing at
        // first.
        EXPECT_EQ(cancelled ? 15 : 0, g_setup.errorCode);
        EXPECT_EQ(cancelled, g_setup.userStopped);
        EXPECT_EQ(cancelled, g_host.cancelRequested);
        EXPECT_EQ(cancelled, g_host.abandoned);
        if (!cancelled) {
            // Disks are counted from 1 for the user, so volume 1 is disk 2.
            EXPECT_STREQ("Insert disk 2, then choose OK.", g_host.lastText);
            StreamHolder holder = {g_reader.volume};
            uint8_t got[5];
            // The seek that waited for the disk must still have ended at address 45, 5 bytes into
            // volume 1.
            ASSERT_EQ(0, ReadData(&holder, got, 5));
            EXPECT_TRUE(std::equal(got, got + 5, data_.begin() + 45));
        }
        CloseDataReader();
        // Otherwise the next case would find the volume at once and never ask.
        remove(dir_.Path("pack.D01").c_str());
    }
}

// A silent relaunched copy shows nothing: a missing volume is unreadable data.
TEST_F(Volumes, SilentRelaunchedCopyDoesNotAsk) {
    ResetTestState();
    g_setup.relaunchedCopy = true;
    g_setup.silent = true;
    WriteSet(AddressSpace(100), {40, ~0u});
    sizes_[1] = 60;
    Start();
    EXPECT_EQ(kf::MSG_CANNOT_READ, SeekData(45));
    EXPECT_EQ(0, g_host.messageCount);
    EXPECT_EQ(kf::MSG_CANNOT_READ, g_setup.errorCode);
    EXPECT_FALSE(g_setup.userStopped);
    CloseDataReader();
}

// A packed stream split over three volumes decompresses through one holder.
TEST_F(Volumes, DecompressorFollowsTheVolumes) {
    Bytes content(40000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * i) >> 7);
    // The extra byte in front is for the method number; the zlib stream follows it, and compress2
    // is told of one byte less room.
    Bytes packed(compressBound(content.size()) + 1);
    uLongf size = packed.size() - 1;
    ASSERT_EQ(Z_OK, compress2(packed.data() + 1, &size, content.data(), content.size(), 9));
    packed.resize(size + 1);
    packed[0] = kf::METHOD_ZLIB;
    // The volumes take 150 and 200 bytes, of which the first 100 are filler. The stream must
    // therefore be longer than 250 bytes to reach the third volume, and with less than that the
    // unsigned subtraction for rest would wrap.
    ASSERT_GT(packed.size(), 400u);

    Bytes space(100, 0xAB);
    space.insert(space.end(), packed.begin(), packed.end());
    uint32_t rest = static_cast<uint32_t>(space.size()) - 150 - 200;
    for (bool lastPresent : {true, false}) {
        SCOPED_TRACE(lastPresent);
        ResetTestState();
        WriteSet(space, {150, 200, lastPresent ? rest : ~0u});
        Start();
        ASSERT_EQ(0, SeekData(100));
        StreamHolder holder = {g_reader.volume};
        FileHandle out = FileCreate(dir_.Path("out.bin").c_str());
        uint32_t count = 0, sum = 0;
        int result = DecompressToFile(out, &holder, static_cast<uint32_t>(packed.size()), 0, &count, &sum);
        FileClose(out);
        if (lastPresent) {
            EXPECT_EQ(DECOMP_OK, result);
            EXPECT_EQ(content.size(), count);
            EXPECT_EQ(2, g_reader.volumeNumber);
            EXPECT_EQ(content, dir_.Read("out.bin"));
            EXPECT_EQ(kf::RollingChecksum(0, content.data(), content.size()), sum);
        } else {
            // A volume missing in mid-stream has to come back as a read error and not as damaged
            // packed data.
            EXPECT_EQ(DECOMP_READ_ERROR, result);
        }
        CloseDataReader();
        // WriteSet does not delete the file of a volume it leaves out, so without this the second
        // round would find the volume of the first.
        remove(dir_.Path("pack.D02").c_str());
    }
}

// The count runs on across calls, and messages are pumped as the first byte of a 4096-byte stretch
// is read. The steps end at 1, 4096, 4097, 9097 and 9107 bytes, so pumps come with bytes 1, 4097
// and 8193. The step of 5000 bytes passes one such point within a single call.
TEST_F(Volumes, MessagesArePumpedEvery4096Bytes) {
    WriteSet(AddressSpace(20000), {20000});
    Start();
    StreamHolder holder = {g_reader.volume};
    Bytes buffer(8000);
    struct Step {
        uint32_t bytes;
        int pumpsAfter;
    } steps[] = {{1, 1}, {4095, 1}, {1, 2}, {5000, 3}, {10, 3}};
    for (const Step& s : steps) {
        ASSERT_EQ(0, ReadData(&holder, buffer.data(), s.bytes));
        EXPECT_EQ(s.pumpsAfter, g_host.pumpCalls) << s.bytes;
    }
}

// Only the last extension of the file name is replaced, and both kinds of slash end a folder name.
// The number has at least two digits and grows to three from 100 on.
TEST(VolumeName, ReplacesOrAppendsTheExtension) {
    struct Case {
        const char* path;
        int volume;
        const char* expected;
    } cases[] = {
        {"C:\\Setup\\pack.exe", 1, "C:\\Setup\\pack.D01"},
        {"C:\\Setup\\pack.D01", 2, "C:\\Setup\\pack.D02"},  // the current name is the input
        {"A:\\pack", 3, "A:\\pack.D03"},
        {"C:\\v1.2\\pack", 12, "C:\\v1.2\\pack.D12"},  // a dot in a folder is no extension
        {"/media/cd.rom/pack.tar.exe", 9, "/media/cd.rom/pack.tar.D09"},
        {"pack.exe", 100, "pack.D100"},
    };
    for (const Case& c : cases) {
        char path[kf::PATH_SIZE];
        CopyText(path, c.path, sizeof path);
        MakeVolumeName(path, c.volume);
        EXPECT_STREQ(c.expected, path) << c.path;
    }
}

// An empty path stays empty, as a backslash would turn it into the root of the current drive. Two
// backslashes alone are left as they are by both functions.
TEST(PathHelpers, Backslashes) {
    struct Case {
        const char* path;
        const char* appended;
        const char* stripped;
    } cases[] = {
        {"", "", ""},
        {"C:", "C:\\", "C:"},
        {"C:\\", "C:\\", "C:\\"},  // a drive root keeps its backslash
        {"C:\\A", "C:\\A\\", "C:\\A"},
        {"C:\\Apps\\", "C:\\Apps\\", "C:\\Apps"},
        {"\\\\", "\\\\", "\\\\"},
    };
    for (const Case& c : cases) {
        char path[kf::PATH_SIZE];
        CopyText(path, c.path, sizeof path);
        AppendBackslash(path);
        EXPECT_STREQ(c.appended, path) << c.path;
        // The path is set again because AppendBackslash has changed it in place.
        CopyText(path, c.path, sizeof path);
        StripBackslash(path);
        EXPECT_STREQ(c.stripped, path) << c.path;
    }
    // a full path buffer gets no backslash beyond its end
    std::string longest(kf::PATH_SIZE - 1, 'x');
    char path[kf::PATH_SIZE];
    CopyText(path, longest.c_str(), sizeof path);
    AppendBackslash(path);
    EXPECT_EQ(longest, path);
}

TEST(TextHelpers, BoundedCopiesAndComparison) {
    char small[6] = "zzzzz";
    CopyText(small, "abcdefgh", sizeof small);
    EXPECT_STREQ("abcde", small);
    CopyText(small, "ab", sizeof small);
    // The size is that of the whole buffer and not of the room left: "ab" takes three more
    // characters, and the sixth byte holds the terminator.
    AppendText(small, "cdefgh", sizeof small);
    EXPECT_STREQ("abcde", small);
    AppendText(small, "x", sizeof small);
    EXPECT_STREQ("abcde", small);

    EXPECT_TRUE(SameTextNoCase("C:\\Program Files", "c:\\PROGRAM files"));
    EXPECT_FALSE(SameTextNoCase("abc", "abcd"));
    EXPECT_FALSE(SameTextNoCase("abc", "abd"));
    EXPECT_FALSE(SameTextNoCase("[", "{"));  // only letters fold: '[' + 32 is '{'
    // A null text compares equal to an empty one.
    EXPECT_TRUE(SameTextNoCase("", nullptr));
}

TEST(Memory, FreeClearsThePointer) {
    uint8_t* block = static_cast<uint8_t*>(MemAllocZero(100));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(100, std::count(block, block + 100, 0));
    // MemFree takes the address of the pointer, so that it can set it to null.
    MemFree(&block);
    EXPECT_EQ(nullptr, block);
    MemFree(&block);  // freeing again is harmless
}

// ---- volume digests -------------------------------------------------------------

std::string Hex(const uint8_t* digest) {
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < kf::DIGEST_SIZE; ++i) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// The million bytes fill exactly 15625 blocks of 64, so the padding gets a block of its own with
// no message bytes in it.
TEST(Sha256, StandardVectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // two blocks after padding
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        uint8_t digest[kf::DIGEST_SIZE];
        Sha256(c.message.data(), static_cast<uint32_t>(c.message.size()), digest);
        EXPECT_EQ(c.digest, Hex(digest)) << c.message.size() << " bytes";
    }
}

// Whole blocks may go through the processor's SHA instructions: the digest
// of varied bytes is libmd's for lengths around the block edges.
TEST(Sha256, SameAsPortableCodeAtEveryBlockEdge) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    Bytes data(70000);
    uint32_t x = 12345;
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    // Padding needs at least 9 bytes. A message of 55 bytes still ends in one block, 55 + 9 = 64,
    // while 56 needs a second; 119 is the same edge one block later.
    for (uint32_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 127u, 128u, 129u, 1000u, 4096u, 32768u + 7u, 70000u}) {
        uint8_t digest[kf::DIGEST_SIZE], reference[kf::DIGEST_SIZE];
        Sha256(data.data(), size, digest);
        SHA2_CTX context;
        SHA256Init(&context);
        SHA256Update(&context, data.data(), size);
        SHA256Final(reference, &context);
        EXPECT_EQ(Hex(reference), Hex(digest)) << size << " bytes";
    }
}

// A list is two 32-bit counts and 32 bytes for each digest, and its size must match exactly: 2 + 1
// digests take 8 + 96 = 104 bytes. In the last case the counts add up to 0 in 32 bits, which would
// make 8 bytes look right.
TEST(VolumeDigestList, OnlyWellFormedListsLoad) {
    struct Case {
        uint32_t dataVolumes, downloads, payload;
        bool ok;
    } cases[] = {
        {0, 0, 8, true},           {2, 1, 8 + 3 * 32, true}, {2, 1, 8 + 2 * 32, false},
        {2, 1, 8 + 4 * 32, false}, {0, 0, 4, false},         {0xFFFFFFFF, 1, 8, false},  // no wrap-around
    };
    for (const Case& c : cases) {
        // At least 8 bytes are allocated because both counts are written even in the case that
        // passes a size of 4.
        Bytes payload(std::max<uint32_t>(c.payload, 8));
        kf::StoreU32(payload.data(), c.dataVolumes);
        kf::StoreU32(payload.data() + 4, c.downloads);
        EXPECT_EQ(c.ok, CheckVolumeDigests(payload.data(), c.payload)) << c.dataVolumes << " " << c.payload;
    }
}

// The setup file lists the digests of pack.D01 and pack.D02; a volume that
// differs, or one the list lacks, is refused when it is opened, with 18
// naming it and no disk request, whatever the run.
class DigestedVolumes : public Volumes {
public:
    // The global points into digests_, which goes away with the fixture, so it is cleared for the
    // tests that follow.
    void TearDown() override {
        g_data.volumeDigests = {};
        Volumes::TearDown();
    }

    // Takes the digest of each whole file, size field included, as it is on disk now. Call it
    // after WriteSet and before Tamper, or the changed file would be the one listed. The second
    // count in the head, for downloads, stays 0.
    void List(int listed) {
        digests_.assign(kf::DIGESTS_HEAD, 0);
        kf::StoreU32(digests_.data(), static_cast<uint32_t>(listed));
        for (int v = 1; v <= listed; ++v) {
            Bytes file = dir_.Read(Name(v).c_str());
            uint8_t digest[kf::DIGEST_SIZE];
            Sha256(file.data(), static_cast<uint32_t>(file.size()), digest);
            digests_.insert(digests_.end(), digest, digest + kf::DIGEST_SIZE);
        }
        // Set after the last insert, since a growing vector may move its bytes.
        g_data.volumeDigests = {digests_.data(), static_cast<uint32_t>(digests_.size())};
    }

    // Changes one bit of the last data byte. The length and the size field stay right, so only the
    // digest can show the difference.
    void Tamper(int v) {
        Bytes file = dir_.Read(Name(v).c_str());
        file.back() ^= 0x01;
        dir_.Write(Name(v).c_str(), file);
    }

    Bytes digests_;
};

TEST_F(DigestedVolumes, MatchingVolumesAreRead) {
    WriteSet(AddressSpace(100), {40, 30, 30});
    List(2);
    Start();
    ExpectBytesAt(35, 60);  // reads on through both volumes
    EXPECT_EQ(2, g_reader.volumeNumber);
}

TEST_F(DigestedVolumes, DifferingOrUnlistedVolumeIsError18) {
    struct Case {
        const char* name;
        int listed;
        bool tamper;
        bool relaunched;
    } cases[] = {
        {"one byte differs", 2, true, false},
        {"one byte differs, relaunched copy", 2, true, true},  // no disk request: the disk is there
        {"not in the list", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTestState();
        UseMessages(std::vector<std::string>(29, "text"));
        g_setup.relaunchedCopy = c.relaunched;
        // Writes all volumes anew, which also undoes the change made by the case before.
        WriteSet(AddressSpace(100), {40, 30, 30});
        List(c.listed);
        if (c.tamper) Tamper(2);
        Start();
        // Takes 5 bytes from volume 0 and 15 from volume 1, so a bad volume 2 must not stop reads
        // that end before it.
        ExpectBytesAt(35, 20);  // volume 1 is fine
        EXPECT_EQ(kf::MSG_CANNOT_READ, SeekData(75));
        EXPECT_EQ(dir_.Path("pack.D02"), g_buf.errorFile);
        EXPECT_EQ(0, g_host.messageCount);

        // reached by reading on from volume 1
        ASSERT_EQ(0, SeekData(65));
        StreamHolder holder = {g_reader.volume};
        uint8_t buffer[10];
        EXPECT_NE(0, ReadData(&holder, buffer, sizeof buffer));
        EXPECT_EQ(0, g_host.messageCount);
        CloseDataReader();
    }
}

// The changed byte is at address 99, inside the range read here. That is why only the return value
// is checked and ExpectBytesAt is not used.
TEST_F(DigestedVolumes, WithoutTheListVolumesAreReadAsBefore) {
    WriteSet(AddressSpace(100), {40, 30, 30});
    Tamper(2);  // what a list would refuse
    Start();
    ASSERT_EQ(0, SeekData(95));
    StreamHolder holder = {g_reader.volume};
    uint8_t buffer[5];
    EXPECT_EQ(0, ReadData(&holder, buffer, sizeof buffer));
}

}  // namespace
