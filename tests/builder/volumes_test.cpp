// File data split over data volumes, and the program images a setup file
// may start with.
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/setup_file.h"
#include "fixture.h"
#include "readback/readback.h"
#include "package/package.h"
#include "package/package_load.h"
#include "write/volume_writer.h"

namespace kbt {
namespace {

// Builds packages in temporary folders and judges the files that come out, mostly by reading them
// back. In the volume tests, BuildPackage turns a TOML text into a setup file and ReadSetup parses
// it. Sizes, offsets, digests and unpacked contents are then compared with what went in.
// ListedDigests takes the digest list apart and DigestOf works out the same digest from the file
// on disk. The image tests call the builder directly instead, so that they can hand it a program
// image of a chosen size.
constexpr uint64_t VOLUME = 16384;

TEST(Volumes, SplitTheFileDataIntoFilesNoLargerThanTheVolumeSize) {
    TempDir dir;
    std::vector<std::vector<uint8_t>> contents;
    std::string toml = "[package]\nvolume_size = " + std::to_string(VOLUME) + "\n";
    for (int i = 0; i < 3; ++i) {
        contents.push_back(NoiseBytes(15000 + 3000 * i, 40 + i));  // incompressible: files cross volumes
        dir.WriteBytes(std::string("f") + std::to_string(i), contents.back());
        toml += "[[file]]\nsource = \"f" + std::to_string(i) + "\"\n";
    }
    fs::path setup = BuildPackage(dir, toml);
    ParsedSetup s = ReadSetup(setup);

    // The contents are 15000, 18000 and 21000 bytes, 54000 together. The setup file takes less
    // than 16384 of them, which leaves over 37616, more than two volumes of 16384 hold. ASSERT,
    // since the checks below mean little without a real split.
    ASSERT_GE(s.volumeSizes.size(), 3u);
    EXPECT_EQ(fs::file_size(setup), VOLUME);  // the setup file is the first volume, filled
    // Starts with the part of the file data that lies in the setup file itself; the loop adds the
    // share of each further volume.
    uint64_t sum = s.firstDataSize;
    for (size_t v = 0; v < s.volumeSizes.size(); ++v) {
        // Volume numbers start at 1 while the sizes are indexed from 0, so entry 0 belongs to
        // setup.D01.
        fs::path volume = kb::VolumePath(setup, static_cast<int>(v + 1));
        EXPECT_EQ(volume.filename().string(), "setup.D0" + std::to_string(v + 1));
        uint64_t size = fs::file_size(volume);
        EXPECT_LE(size, VOLUME);
        if (v + 1 < s.volumeSizes.size()) {
            EXPECT_EQ(size, VOLUME) << "only the last volume is short";
        }
        sum += s.volumeSizes[v];
    }
    const uint8_t* last = ItemAt(s, 0, 2);
    // Item offsets count through the file data as if the volumes were joined, not from the start
    // of a volume. The last item must therefore end exactly where the summed volumes end.
    EXPECT_EQ(sum, ItemField(last, kf::ITEM_DATA_OFFSET) + uint64_t{ItemField(last, kf::ITEM_PACKED_SIZE)});
    EXPECT_EQ(sum, s.data.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ItemContent(s, ItemAt(s, 0, i)), contents[i]) << i;

    kb::Inspection inspection = kb::InspectSetup(setup, true);
    // The text behind << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(inspection.problems.empty()) << inspection.problems.front();

    // A build that needs fewer volumes removes the ones left from before.
    size_t before = s.volumeSizes.size();
    // Builds to the same setup path with one file and no volume size, so none of the earlier data
    // volumes is needed.
    BuildPackage(dir, "[[file]]\nsource = \"f0\"\n");
    for (size_t v = 1; v <= before; ++v) EXPECT_FALSE(fs::exists(kb::VolumePath(setup, static_cast<int>(v))));
}

// The digests a setup file lists: (data volumes, download volumes).
std::pair<std::vector<kb::Digest>, std::vector<kb::Digest>> ListedDigests(const ParsedSetup& s) {
    std::vector<const Chunk*> lists;
    for (const Chunk& c : s.chunks)
        if (c.kind == kf::CHUNK_VOLUME_DIGESTS) lists.push_back(&c);
    // A function that returns a value cannot use ASSERT, so the count is checked with EXPECT and
    // the next line leaves by hand before lists[0] is read.
    EXPECT_EQ(lists.size(), 1u);
    if (lists.size() != 1) return {};
    const std::vector<uint8_t>& r = lists[0]->record;
    std::vector<kb::Digest> all;
    // The digests stand back to back behind the head. A rest shorter than one digest is not read.
    for (size_t at = kf::DIGESTS_HEAD; at + kf::DIGEST_SIZE <= r.size(); at += kf::DIGEST_SIZE)
        std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(at), kf::DIGEST_SIZE, all.emplace_back().begin());
    // The head holds two 32-bit counts, data volumes at byte 0 and download volumes at byte 4; the
    // digests follow in the same order.
    uint32_t dataVolumes = kf::LoadU32(r.data());
    // Added in 64 bits, so two huge counts cannot wrap round to the right total.
    EXPECT_EQ(all.size(), dataVolumes + uint64_t{kf::LoadU32(r.data() + 4)});
    return {std::vector<kb::Digest>(all.begin(), all.begin() + dataVolumes),
            std::vector<kb::Digest>(all.begin() + dataVolumes, all.end())};
}

kb::Digest DigestOf(const fs::path& file) {
    kb::Sha256 sum;
    sum.Add(ReadFile(file));
    return sum.Finish();
}

TEST(Volumes, EachDataVolumeIsListedWithItsDigest) {
    TempDir dir;
    std::string toml = "[package]\nvolume_size = " + std::to_string(VOLUME) + "\n";
    for (int i = 0; i < 3; ++i) {
        std::string name = std::string("f").append(std::to_string(i));  // not "f" + ...: a false -Wrestrict in GCC 12
        dir.WriteBytes(name, NoiseBytes(15000, 60 + i));
        toml += "[[file]]\nsource = \"" + name + "\"\n";
    }
    fs::path setup = BuildPackage(dir, toml);
    ParsedSetup s = ReadSetup(setup);
    auto [volumes, downloads] = ListedDigests(s);
    // 45000 bytes of noise need at least two volumes beside the setup file, so the comparison
    // below has something to compare. Stopping on a mismatch keeps the loop from opening volumes
    // that do not exist.
    ASSERT_EQ(volumes.size(), s.volumeSizes.size());
    EXPECT_TRUE(downloads.empty());
    for (size_t v = 0; v < volumes.size(); ++v)
        EXPECT_EQ(volumes[v], DigestOf(kb::VolumePath(setup, static_cast<int>(v + 1)))) << v + 1;
    EXPECT_LE(fs::file_size(setup), VOLUME) << "the list is counted into the setup file's share";
}

// Downloaded contents leave the file data for NAME1.bin, NAME2.bin ...
// beside the setup file (NAME from the download base), one packed content
// each, identical contents once; the item holds the volume number.
TEST(Volumes, DownloadedContentsGoToVolumesOfTheirOwn) {
    TempDir dir;
    std::vector<uint8_t> first = NoiseBytes(5000, 70), second = NoiseBytes(7000, 71), kept = NoiseBytes(3000, 72);
    dir.WriteBytes("first", first);
    // The same bytes under a second name: this file must share the download volume of "first".
    dir.WriteBytes("again", first);
    dir.WriteBytes("second", second);
    dir.WriteBytes("kept", kept);
    // The kept file stands between downloaded ones, so volume numbers must count downloaded
    // contents rather than items: item 2 gets volume 2, and item 3 goes back to volume 1.
    fs::path setup = BuildPackage(dir,
                                  "[package]\ndownload_base = \"https://example.com/dl/app\"\ncompression = \"zlib\"\n"
                                  "[[file]]\nsource = \"first\"\ndownload = true\n"
                                  "[[file]]\nsource = \"kept\"\n"
                                  "[[file]]\nsource = \"second\"\ndownload = true\n"
                                  "[[file]]\nsource = \"again\"\ndownload = true\n");
    ParsedSetup s = ReadSetup(setup);
    auto [volumes, downloads] = ListedDigests(s);
    EXPECT_TRUE(volumes.empty());
    // ASSERT, because the loop below indexes this list with volume - 1.
    ASSERT_EQ(downloads.size(), 2u);
    // Three files are downloaded but they hold two distinct contents; a third volume would mean
    // the repeated one was stored again.
    EXPECT_FALSE(fs::exists(dir.Path() / "app3.bin"));
    struct Expect {
        int item;
        uint32_t volume;  // 0: in the file data
        const std::vector<uint8_t>* content;
    } expects[] = {{0, 1, &first}, {1, 0, &kept}, {2, 2, &second}, {3, 1, &first}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.item);
        const uint8_t* item = ItemAt(s, 0, e.item);
        EXPECT_EQ((ItemField(item, kf::ITEM_FLAGS) & kf::ITEM_DOWNLOAD) != 0, e.volume != 0);
        if (e.volume == 0) {
            EXPECT_EQ(ItemContent(s, item), *e.content);
            EXPECT_EQ(s.data.size(), ItemField(item, kf::ITEM_PACKED_SIZE)) << "the file data holds the rest only";
            continue;
        }
        // For a downloaded item this field carries the volume number, not a place in the file
        // data.
        EXPECT_EQ(ItemField(item, kf::ITEM_DATA_OFFSET), e.volume);
        fs::path volume = dir.Path() / ("app" + std::to_string(e.volume) + ".bin");
        EXPECT_EQ(fs::file_size(volume), ItemField(item, kf::ITEM_PACKED_SIZE));
        EXPECT_EQ(downloads[e.volume - 1], DigestOf(volume));
        ParsedSetup fetched = s;  // the volume read as the item's data
        fetched.data = ReadFile(volume);
        // Works on a copy of the record, with the volume number replaced by offset 0, because the
        // content starts at the first byte of its volume. Left at 2, say, the number would be
        // taken for an offset.
        std::vector<uint8_t> record(item, item + ItemRecordSize(item));
        kf::StoreU32(record.data() + kf::ITEM_DATA_OFFSET, 0);
        EXPECT_EQ(ItemContent(fetched, record.data()), *e.content);
    }
}

// [package] download = true downloads every stored file that says nothing
// else; a file that is not stored, or says download = false, is not.
TEST(Volumes, PackageWideDownloadIsEachFilesDefault) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    dir.Write("b.txt", "beta");
    fs::path setup = BuildPackage(dir,
                                  "[package]\ndownload_base = \"file://C:/dl/pkg\"\ndownload = true\n"
                                  "[[file]]\nsource = \"a.txt\"\n"
                                  "[[file]]\nsource = \"b.txt\"\ndownload = false\n"
                                  "[[file]]\nname = \"c.txt\"\nflags = [\"from-source\"]\n");
    ParsedSetup s = ReadSetup(setup);
    std::vector<bool> downloaded;
    for (int i = 0; i < 3; ++i) downloaded.push_back(ItemField(ItemAt(s, 0, i), kf::ITEM_FLAGS) & kf::ITEM_DOWNLOAD);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(downloaded, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(fs::exists(dir.Path() / "pkg1.bin"));
    EXPECT_FALSE(fs::exists(dir.Path() / "pkg2.bin"));
}

// kB and MB count in thousands, KiB and MiB in 1024s: 1.44MB is 1440000 bytes, 700MiB is 700 *
// 1048576 = 734003200. Case and a space before the unit do not matter. A missing number, an
// unknown unit or a fraction of a byte such as 0.1 gives no value.
TEST(Volumes, SizesReadLikePeopleWriteThem) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"1457664", 1457664},         {"1.44MB", 1440000},   {"1.44 MB", 1440000},
        {"700MiB", 734003200},        {"64KiB", 65536},      {"2kb", 2000},
        {"650 mb", 650000000},        {"", std::nullopt},    {"MB", std::nullopt},
        {"12 parsecs", std::nullopt}, {"0.1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kb::ParseSize(c.text), c.bytes) << c.text;
}

TEST(Images, AnImageThatHoldsTheMarkerOrLeavesNoRoomForItIsRefused) {
    std::vector<uint8_t> marker = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
    struct Case {
        const char* title;
        std::vector<uint8_t> image;
        const char* reason;
    };
    std::vector<Case> cases;
    // The first byte, the middle, and 3994, the last offset at which all six marker bytes still
    // fit into 4000.
    for (size_t at : {size_t{0}, size_t{1500}, size_t{4000 - 6}}) {
        std::vector<uint8_t> image = StubImage(4000);
        std::copy(marker.begin(), marker.end(), image.begin() + at);
        cases.push_back({"marker inside", image, "holds the start marker bytes at offset"});
    }
    // The window ends at 200000, so an image of 199995 bytes leaves five bytes for a marker of
    // six.
    cases.push_back({"too large", StubImage(kf::MARKER_WINDOW_END - 5), "at most 199994"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        fs::path stub = dir.WriteBytes("stub.exe", c.image);
        // The package has a name and no files, which leaves the image as the reason for a refusal.
        kb::Package package = kb::LoadPackage(dir.Write("p.toml", "[package]\nname = \"x\"\n"));
        kb::BuildOptions options{dir.Path() / "out.exe", stub, 1, true, {}};
        try {
            kb::BuildSetup(package, options);
            ADD_FAILURE() << "the image was taken";
        } catch (const kb::BuildError& e) {
            // The error must name the image, not the package file.
            EXPECT_EQ(e.file(), stub.string());
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "out.exe"));
    }
}

// The marker's offset is the larger of the image size and 1020: an image of 600 bytes is padded up
// to 1020, one of 5000 is followed by the marker at once. The last case puts the six bytes at
// 199994, flush with the window's end.
TEST(Images, TheMarkerLandsBehindTheImageButNeverBefore1020) {
    // only the 64-bit twin may come this close to the end of the window
    struct Case {
        size_t image;
        uint64_t marker;
        bool twin;
    } cases[] = {
        {600, 1020, false}, {1020, 1020, false}, {5000, 5000, false}, {kf::MARKER_WINDOW_END - 6, 199994, true}};
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<uint8_t> image = c.twin ? TwinStubImage(c.image) : StubImage(c.image);
        fs::path stub = dir.WriteBytes("stub.exe", image);
        kb::Package package = kb::LoadPackage(dir.Write("p.toml", "[package]\nname = \"x\"\n"));
        kb::BuildOptions options{dir.Path() / "out.exe", stub, 1, true, {}};
        kb::BuildSetup(package, options);
        ParsedSetup s = ReadSetup(options.output);
        EXPECT_EQ(s.marker, c.marker) << c.image;
        std::vector<uint8_t> bytes = ReadFile(options.output);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.image, image.begin()));
        // For 600 bytes this checks 420 zeros; for the other sizes the range is empty and the
        // check holds by itself.
        EXPECT_TRUE(std::all_of(bytes.begin() + c.image, bytes.begin() + c.marker, [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
}  // namespace kbt
