// Large sources: packed in pieces into the same streams the whole-buffer
// packer makes, unpacked again byte for byte, sizes refused before anything
// is read, and a source that changes while it is read named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "base/error.h"
#include "fixture.h"
#include "pack/codec.h"
#include "pack/lzma_codec.h"
#include "pack/stream_pack.h"
#include "readback/extract.h"

namespace kbt {
namespace {

using Bytes = std::vector<uint8_t>;

// Numbered text lines with a stretch of noise now and then: zlib and bzip2
// both shrink it, differently, at a few MB per second.
Bytes Patterned(size_t size, uint32_t seed) {
    Bytes out;
    out.reserve(size + 64);
    Bytes noise = NoiseBytes(4096, seed);
    char line[64];
    for (size_t n = 0; out.size() < size; ++n) {
        if (n % 512 == 511) {
            out.insert(out.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(n % 4096));
            continue;
        }
        int len = std::snprintf(line, sizeof line, "%zu: a line of a large source, seed %u\n", n * 7919 % 100003, seed);
        out.insert(out.end(), line, line + len);
    }
    out.resize(size);
    return out;
}

Bytes Concat(uint8_t method, const Bytes& stream) {
    Bytes out(stream.size() + 1, method);  // sized first: GCC 12's -Warray-bounds misreads an insert behind one byte
    std::copy(stream.begin(), stream.end(), out.begin() + 1);
    return out;
}

// zlib's own one-shot deflate at the builder's level.
Bytes ZlibOneShot(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), kb::ZLIB_LEVEL), Z_OK);
    out.resize(size);
    return out;
}

Bytes ReadStreamed(const kb::StreamedPack& s) {
    Bytes out;
    s.packed->Read(0, s.packed->Size(), [&](std::span<const uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); });
    return out;
}

// What PackSourceStream stores for a file.
Bytes ReadStreamedFile(const fs::path& file, kb::Compression compression) {
    const kb::Where where;
    const fs::path description = "package.toml";
    return ReadStreamed(kb::PackSourceStream({file, fs::file_size(file), description, where}, compression));
}

const char* MethodName(kb::Compression c) {
    return c == kb::Compression::Zlib    ? "zlib"
           : c == kb::Compression::Bzip2 ? "bzip2"
           : c == kb::Compression::Lzma  ? "lzma"
                                         : "auto";
}

// ---- streams against whole buffers ------------------------------------------------

struct StreamCase {
    const char* name;
    kb::Compression compression;
    bool noise;   // content no compressor shrinks
    size_t size;  // at least STREAM_FROM
};

class StreamedPacking : public testing::TestWithParam<StreamCase> {};

// The streamed bytes are what the whole-buffer packer makes: bzip2 streams
// and stored blocks exactly; zlib streams exactly as zlib's one-shot deflate
// makes them (the whole-buffer packer uses libdeflate where it has it).
TEST_P(StreamedPacking, GivesTheWholeBufferBytes) {
    const StreamCase& c = GetParam();
    TempDir dir;
    Bytes data = c.noise ? NoiseBytes(c.size, 3) : Patterned(c.size, 3);
    fs::path file = dir.WriteBytes("big.bin", data);
    const kb::Where where{4, "source"};
    const fs::path description = dir.Path() / "package.toml";
    kb::SourceRef ref{file, data.size(), description, where};
    kb::StreamedPack s = kb::PackSourceStream(ref, c.compression);
    Bytes streamed = ReadStreamed(s);

    Bytes zlib = Concat(kf::METHOD_ZLIB, ZlibOneShot(data));
    if (c.compression == kb::Compression::Zlib) {
        EXPECT_TRUE(streamed == zlib);
    } else if (c.compression == kb::Compression::Bzip2) {
        EXPECT_TRUE(streamed == kb::PackStream(data, c.compression));
        EXPECT_EQ(streamed[0], c.noise ? kf::METHOD_ZLIB : kf::METHOD_BZIP2);
    } else if (c.compression == kb::Compression::Lzma) {
        // liblzma makes the same stream from pieces as from the whole
        EXPECT_TRUE(streamed == kb::PackStream(data, c.compression));
        EXPECT_EQ(streamed[0], c.noise ? kf::METHOD_ZLIB : kf::METHOD_LZMA);
    } else {
        Bytes bzip2 = Concat(kf::METHOD_BZIP2, kb::CompressBzip2(data));
        uint8_t lzmaMethod;
        Bytes lzmaStream = kb::CompressLzmaAuto(data, &lzmaMethod);
        Bytes lzma = Concat(lzmaMethod, lzmaStream);
        const Bytes& best = bzip2.size() < zlib.size() ? bzip2 : zlib;
        EXPECT_TRUE(streamed == (lzma.size() < best.size() ? lzma : best));
    }
    if (std::string(kb::DeflateEngine()) == "zlib" && c.compression != kb::Compression::Bzip2) {
        EXPECT_TRUE(streamed == kb::PackStream(data, c.compression));
    }
    EXPECT_EQ(s.checksum, kf::RollingChecksum(0, data.data(), data.size()));
    kb::ContentHash hash;
    hash.Add(streamed);
    EXPECT_EQ(s.hash, hash.Value());
    kb::Unpacked back = kb::Unpack(streamed[0], std::span<const uint8_t>(streamed).subspan(1), data.size());
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(back.data == data);
}

INSTANTIATE_TEST_SUITE_P(LargeSources, StreamedPacking,
                         testing::Values(StreamCase{"Zlib", kb::Compression::Zlib, false, kb::STREAM_FROM + 12345},
                                         StreamCase{"Bzip2", kb::Compression::Bzip2, false, kb::STREAM_FROM + 1},
                                         // stored blocks: a whole number of them, and one more byte
                                         StreamCase{"Bzip2StoresNoise", kb::Compression::Bzip2, true, 65535 * 129},
                                         StreamCase{"Bzip2StoresNoiseOneMore", kb::Compression::Bzip2, true,
                                                    65535 * 129 + 1},
                                         StreamCase{"Auto", kb::Compression::Auto, false, kb::STREAM_FROM},
                                         StreamCase{"AutoOnNoise", kb::Compression::Auto, true, kb::STREAM_FROM},
                                         StreamCase{"Lzma", kb::Compression::Lzma, false, kb::STREAM_FROM + 7},
                                         StreamCase{"LzmaStoresNoise", kb::Compression::Lzma, true, kb::STREAM_FROM}),
                         [](const testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- whole builds ---------------------------------------------------------------

kb::Extraction ExtractTo(const fs::path& setup, const fs::path& out) {
    kb::ExtractOptions o;
    o.setup = setup;
    o.dir = out;
    return kb::ExtractSetup(o);
}

// A source three times the streaming size in a setup file unpacks to the
// same bytes, for every method.
TEST(LargeSources, RoundTripThroughASetupFile) {
    const size_t SIZE = 3 * kb::STREAM_FROM + 777;
    TempDir dir;
    Bytes data = Patterned(SIZE, 9);
    dir.WriteBytes("big.bin", data);
    dir.Write("small.txt", "small and whole");
    for (kb::Compression c :
         {kb::Compression::Zlib, kb::Compression::Bzip2, kb::Compression::Lzma, kb::Compression::Auto}) {
        SCOPED_TRACE(MethodName(c));
        fs::path setup =
            BuildPackage(dir, std::string("[package]\ncompression = \"") + MethodName(c) +
                                  "\"\n[[file]]\nsource = \"big.bin\"\n[[file]]\nsource = \"small.txt\"\n");
        fs::path out = dir.Path() / (std::string("out-") + MethodName(c));
        kb::Extraction e = ExtractTo(setup, out);
        EXPECT_TRUE(e.problems.empty()) << e.problems.front();
        EXPECT_TRUE(ReadFile(out / "big.bin") == data);
        EXPECT_EQ(Text(ReadFile(out / "small.txt")), "small and whole");
        fs::remove_all(out);
    }
}

// Two streamed sources of the same content are stored once, and the setup
// file does not depend on the number of jobs.
TEST(LargeSources, StreamedCopiesAreStoredOnceWhateverTheJobs) {
    TempDir dir;
    Bytes data = Patterned(kb::STREAM_FROM + 5, 4);
    dir.WriteBytes("a.bin", data);
    dir.WriteBytes("b.bin", data);
    dir.WriteBytes("c.bin", Patterned(kb::STREAM_FROM + 5, 5));
    const std::string toml =
        "[package]\ncompression = \"zlib\"\n[[file]]\nsource = \"a.bin\"\n"
        "[[file]]\nsource = \"b.bin\"\n[[file]]\nsource = \"c.bin\"\n";
    fs::path setup = BuildPackage(dir, toml, 1);
    Bytes one = ReadFile(setup);
    BuildPackage(dir, toml, 3);
    EXPECT_TRUE(one == ReadFile(setup)) << "-j1 and -j3 wrote different files";
    kb::Extraction e = ExtractTo(setup, dir.Path() / "out");
    EXPECT_TRUE(e.problems.empty()) << e.problems.front();
    EXPECT_TRUE(ReadFile(dir.Path() / "out" / "a.bin") == data);
    EXPECT_TRUE(ReadFile(dir.Path() / "out" / "b.bin") == data);
    Bytes packedOnce = ReadStreamedFile(dir.Path() / "a.bin", kb::Compression::Zlib);
    Bytes packedOther = ReadStreamedFile(dir.Path() / "c.bin", kb::Compression::Zlib);
    EXPECT_LT(one.size(), packedOnce.size() + packedOther.size() + 100000) << "the copy is stored twice";
}

// ---- sizes refused before packing ---------------------------------------------

// A sparse file of the given size: no disk space, and reading it would take
// seconds.
fs::path Sparse(const TempDir& dir, const std::string& name, uint64_t size) {
    fs::path p = dir.Write(name, "");
    fs::resize_file(p, size);
    return p;
}

// Sets a file's access time far back; on a file system that keeps access
// times, reading the file then moves it.
void AgeAccessTime(const fs::path& p) {
    timespec times[2] = {{946684800, 0}, {0, UTIME_OMIT}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

time_t AccessTime(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_atime;
}

struct RefusedCase {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> files;  // sparse sources
    std::string toml;
    std::vector<std::string> said;  // in the message
};

class RefusedSizes : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSizes, BeforeAnySourceIsRead) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    std::vector<fs::path> files;
    for (const auto& [name, size] : c.files) files.push_back(Sparse(dir, name, size));
    // whether this file system shows reads in access times at all
    fs::path probe = dir.Write("probe.txt", "probe");
    AgeAccessTime(probe);
    { std::ifstream(probe).get(); }
    const bool seesReads = AccessTime(probe) != 946684800;
    for (const fs::path& f : files) AgeAccessTime(f);
    try {
        BuildPackage(dir, c.toml);
        ADD_FAILURE() << "built";
    } catch (const kb::BuildError& e) {
        for (const std::string& s : c.said) EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << e.what();
    }
    if (seesReads) {
        for (const fs::path& f : files) EXPECT_EQ(AccessTime(f), 946684800) << f << " was read";
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
}

constexpr uint64_t GIB = uint64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    LargeSources, RefusedSizes,
    testing::Values(
        RefusedCase{"TotalOf4GiB",
                    {{"a.bin", GIB * 5 / 2}, {"b.bin", GIB * 5 / 2}},
                    "[[file]]\nsource = \"a.bin\"\n[[file]]\nsource = \"b.bin\"\n",
                    {"5.00 GiB (5368709120 bytes)", "below 4 GiB (4294967296 bytes)"}},
        RefusedCase{"TotalJustAt4GiB",
                    {{"a.bin", 2 * GIB}, {"b.bin", 2 * GIB - 15}, {"c.txt", 15}},
                    "[[file]]\nsource = \"a.bin\"\n[[file]]\nsource = \"b.bin\"\n[[file]]\nsource = \"c.txt\"\n",
                    {"4294967296 bytes) together"}},
        RefusedCase{"OneFileOf4GiB",
                    {{"small.bin", 10}, {"huge.bin", 4 * GIB}},
                    "[[file]]\nsource = \"small.bin\"\n[[file]]\nsource = \"huge.bin\"\n",
                    {"package.toml:4: file[2].source: ", "huge.bin takes 4.00 GiB", "smaller than 4 GiB"}},
        RefusedCase{"DeltaBaseOf2GiB",
                    {{"old.bin", 2 * GIB}, {"small.bin", 10}},
                    "[[file]]\nsource = \"old.bin\"\n[[file]]\nsource = \"small.bin\"\npatch_from = \"old.bin\"\n",
                    {"old.bin is 2 GiB or larger"}}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---- sources that change while they are read -----------------------------------

struct ChangeCase {
    const char* name;
    int64_t change;  // bytes added (or taken away) while the first piece is handled
    std::string said;
};

class ChangingSource : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingSource, IsAnErrorNamingTheFile) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const uint64_t size = 3u << 20;
    fs::path file = dir.WriteBytes("live.log", Bytes(size, 'x'));
    const kb::Where where{7, "source"};
    const fs::path description = dir.Path() / "package.toml";
    kb::SourceRef ref{file, size, description, where};
    bool changed = false;
    try {
        kb::ReadSourcePieces(ref, [&](std::span<const uint8_t>) {
            if (!changed) fs::resize_file(file, static_cast<uint64_t>(static_cast<int64_t>(size) + c.change));
            changed = true;
        });
        ADD_FAILURE() << "read";
    } catch (const kb::BuildError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("package.toml:7: source: " + file.string() + ": the file changed while it was packed"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find(c.said), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(LargeSources, ChangingSource,
                         testing::Values(ChangeCase{"Shrinks", -(1 << 20), "it had 3145728 bytes, now 2097152"},
                                         ChangeCase{"Grows", 1, "it had 3145728 bytes, now more"}),
                         [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kbt
