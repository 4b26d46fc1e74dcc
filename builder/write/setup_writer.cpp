#include "write/setup_writer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/bytes.h"
#include "base/file_problem.h"
#include "base/names.h"
#include "base/pe_image.h"
#include "base/setup_file.h"
#include "base/source_date.h"
#include "pack/codec.h"
#include "pack/packer.h"
#include "sign/sign.h"
#include "write/entries_writer.h"
#include "write/identity.h"
#include "write/output_check.h"
#include "write/records_writer.h"
#include "write/staged_file.h"
#include "write/volume_writer.h"

namespace kb {

namespace {

// The methods a package's chunks may use besides zlib: those its files use.
struct ChunkMethods {
    bool bzip2;
    bool lzma;
};

void AddChunk(ByteWriter& w, uint16_t kind, std::span<const uint8_t> record, ChunkMethods methods) {
    std::vector<uint8_t> payload = PackChunkPayload(record, methods.bzip2, methods.lzma);
    w.U16(kind);
    w.U16(kf::CHUNK_COMPRESSED);
    w.U32(static_cast<uint32_t>(payload.size()));
    w.Bytes(payload);
}

// The largest setup program image the builder takes, in bytes (exclusive):
// every setup file carries the program, and the setup data's start marker
// must lie early in the file. The 64-bit twin, which only runs the tests
// where 32-bit programs cannot run, is bounded by the marker alone.
constexpr uint64_t SETUP_PROGRAM_LIMIT = 150000;

// Why image is not Kestra's setup program: it must be a Windows GUI program
// (PE32, or PE32+ for the 64-bit twin) whose manifest names the setup
// program's assembly. Empty when it is.
std::string SetupProgramProblem(std::span<const uint8_t> image) {
    PeFacts facts = ReadPeFacts(image);
    if (!facts.problem.empty()) return "not a Windows program (" + facts.problem + ")";
    if (facts.dll) return "a DLL, not a program";
    uint64_t optional = uint64_t{kf::LoadU32(&image[0x3C])} + 24;
    constexpr uint64_t SUBSYSTEM = 68;  // in the optional header, PE32 and PE32+ alike
    constexpr uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
    if (optional + SUBSYSTEM + 2 > image.size() || kf::LoadU16(&image[optional + SUBSYSTEM]) != SUBSYSTEM_WINDOWS_GUI)
        return "not a Windows GUI program";
    if (std::search(image.begin(), image.end(), SETUP_ASSEMBLY.begin(), SETUP_ASSEMBLY.end()) == image.end())
        return "a Windows program, but its manifest does not name the assembly Kestra.Setup";
    if (!facts.plus && image.size() >= SETUP_PROGRAM_LIMIT)
        return "the image is " + std::to_string(image.size()) +
               " bytes, and a setup program must stay below 150,000 bytes";
    return {};
}

// The setup program image, refused when it cannot carry setup data.
std::vector<uint8_t> ReadImage(const std::filesystem::path& path) {
    std::string problem = FileProblem(path);
    if (!problem.empty())
        throw BuildError(path.string(), 0, "",
                         "the setup program image: " + problem + " (name another one with --stub)");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BuildError(path.string(), 0, "", "cannot read the setup program image");
    problem = ImageProblem(bytes);
    if (!problem.empty()) throw BuildError(path.string(), 0, "", problem);
    problem = SetupProgramProblem(bytes);
    if (!problem.empty())
        throw BuildError(path.string(), 0, "",
                         "not Kestra's setup program: " + problem + " (name the setup program with --stub)");
    if (ExecutionLevelAt(bytes) == std::string_view::npos)
        throw BuildError(path.string(), 0, "",
                         "the image's manifest states no execution level for the builder to set: it is not "
                         "Kestra's setup program (name that with --stub)");
    return bytes;
}

// The manifest asks Windows for administrators' rights, or runs the program
// with those of whoever starts it.
void SetExecutionLevel(std::vector<uint8_t>& image, bool admin) {
    std::string_view level = admin ? LEVEL_ADMIN : LEVEL_USER;
    std::copy(level.begin(), level.end(), image.begin() + static_cast<std::ptrdiff_t>(ExecutionLevelAt(image)));
}

// Puts the item records in step with where their contents were packed.
void PlaceItems(Package& package, const std::vector<PackedData>& packed) {
    for (LanguageDef& language : package.languages) {
        for (ItemDef& item : language.items) {
            if (item.data < 0) continue;
            const PackedData& p = packed[item.data];
            item.dataOffset = static_cast<uint32_t>(p.offset);
            item.packedSize = p.packedSize;
            item.fileSize = p.fileSize;
            item.checksum = p.checksum;
        }
    }
}

// A preview's items keep the sizes of their contents; nothing is stored.
std::vector<PackedData> MeasureAll(const Package& package) {
    std::vector<PackedData> sizes(package.data.size());
    for (size_t i = 0; i < package.data.size(); ++i) {
        const DataSource& d = package.data[i];
        std::error_code ec;
        uint64_t size = d.path.empty() ? d.bytes.size() : std::filesystem::file_size(d.path, ec);
        if (ec) throw BuildError(package.file.string(), d.where.line, d.where.field, "cannot read " + d.path.string());
        sizes[i].fileSize = static_cast<uint32_t>(size);
    }
    return sizes;
}

// The pictures, the backdrop and its title, in the order the loader reads them.
void AddLookChunks(ByteWriter& head, const Package& package, ChunkMethods methods) {
    if (!package.settings.pictures.empty())
        AddChunk(head, kf::CHUNK_PICTURE_TABLE, WritePictureTable(package.settings.pictures), methods);
    const BackdropDef& backdrop = package.backdrop;
    if (!backdrop.images.empty()) {  // the loader picks from the list the image it keeps
        AddChunk(head, kf::CHUNK_SCREEN_SIZES, WriteScreenSizes(backdrop), methods);
        for (const BackdropDef::Image& i : backdrop.images) AddChunk(head, kf::CHUNK_BACKDROP_IMAGE, i.file, methods);
    }
    if (!backdrop.title.empty()) {
        std::vector<uint8_t> title(backdrop.title.begin(), backdrop.title.end());
        title.push_back(0);
        AddChunk(head, kf::CHUNK_TITLE_TEXT, title, methods);
        AddChunk(head, kf::CHUNK_TITLE_FONT, WriteTitleFont(backdrop), methods);
    }
}

// The extension library behind its guard word, which the setup program
// checks before it takes the library, and the library's data.
void AddExtensionChunks(ByteWriter& head, const Package& package, ChunkMethods methods) {
    if (!package.extension.image.empty()) {
        ByteWriter library;
        library.U32(kf::GuardWord(package.settings.guardSource.data()));
        library.Bytes(package.extension.image);
        AddChunk(head, kf::CHUNK_EXTENSION_LIBRARY, library.Data(), methods);
    }
    if (!package.extensionData.empty()) AddChunk(head, kf::CHUNK_EXTENSION_DATA, package.extensionData, methods);
}

// A library the setup program could not load is refused: the PE32 program
// loads PE32 libraries, its x86_64 twin x86_64 ones.
void CheckExtensionFits(const Package& package, std::span<const uint8_t> image, const std::filesystem::path& stub) {
    const Package::Extension& e = package.extension;
    if (e.image.empty()) return;
    uint16_t machine = ReadPeFacts(image).machine;
    if (machine != e.machine)
        throw BuildError(package.file.string(), e.where.line, e.where.field,
                         e.path.string() + " is a " + PeKindName(e.machine) + " DLL; the setup program " +
                             stub.filename().string() + " is " + PeKindName(machine) +
                             " and loads only DLLs of its kind");
}

// Everything before the EndMarker: the image, the start marker and the chunks.
ByteWriter WriteHead(const Package& package, std::span<const uint8_t> image,
                     const std::optional<PreviewRequest>& preview) {
    // A package that packs its files with bzip2 or LZMA loads that decoder
    // anyway: its chunks may be such streams too.
    auto uses = [&](Compression c) {
        return std::any_of(package.data.begin(), package.data.end(),
                           [c](const DataSource& d) { return d.compression == c; });
    };
    const ChunkMethods methods{uses(Compression::Bzip2), uses(Compression::Lzma)};
    ByteWriter head;
    head.Bytes(image);
    head.Zeros(MarkerOffset(image.size()) - image.size());
    head.Bytes(MARKER_BYTES);
    AddChunk(head, kf::CHUNK_SETTINGS, WriteSettings(package.settings), methods);
    if (preview) {  // read straight from the file, so never packed
        std::vector<uint8_t> request = WritePreviewRequest(preview->pageType, preview->language);
        head.U16(kf::CHUNK_PREVIEW_REQUEST);
        head.U16(0);
        head.U32(static_cast<uint32_t>(request.size()));
        head.Bytes(request);
    }
    AddLookChunks(head, package, methods);
    AddExtensionChunks(head, package, methods);
    if (package.hasUninstaller) AddChunk(head, kf::CHUNK_UNINSTALLER_IMAGE, package.uninstallerImage, methods);
    for (const LanguageDef& language : package.languages) {
        AddChunk(head, kf::CHUNK_LANGUAGE, WriteLanguage(language), methods);
        if (language.hasUninstallData) AddChunk(head, kf::CHUNK_UNINSTALL_DATA, language.uninstallData, methods);
        AddChunk(head, kf::CHUNK_ITEM_LIST, WriteItemList(language.items, package.file.string()), methods);
        if (!language.ini.empty()) AddChunk(head, kf::CHUNK_INI_ENTRIES, WriteIniEntries(language.ini), methods);
        if (!language.registry.empty())
            AddChunk(head, kf::CHUNK_REGISTRY_ENTRIES, WriteRegistryEntries(language.registry), methods);
        if (!language.textEdits.empty())
            AddChunk(head, kf::CHUNK_TEXT_EDITS, WriteTextEdits(language.textEdits), methods);
    }
    return head;
}

// How much of the file data the setup file holds: all of it, or with
// volumes what fits beside its head in volumeSize bytes (the setup file is
// the first volume).
uint64_t DataInSetupFile(const Package& package, uint64_t headSize, uint64_t total) {
    if (!package.volumeSize) return total;
    if (headSize >= package.volumeSize)
        throw BuildError(package.file.string(), package.volumeWhere.line, package.volumeWhere.field,
                         "the setup file takes " + std::to_string(headSize) +
                             " bytes before its file data; volume_size must be larger");
    return std::min(total, package.volumeSize - headSize);
}

// The EndMarker: the size of the file data in the setup file, twice.
constexpr uint64_t END_MARKER_SIZE = kf::CHUNK_HEADER_SIZE + 4;
void AddEndMarker(ByteWriter& head, uint64_t dataSize) {
    head.U16(kf::CHUNK_END);
    head.U16(0);
    head.U32(static_cast<uint32_t>(dataSize));
    head.U32(static_cast<uint32_t>(dataSize));
}

// Writes the setup file and its volumes under temporary names: the volumes
// of at most volumeSize bytes, each a u32 size and its part of the data,
// then the head with the digests of those volumes and of the download
// volumes, and the first `first` bytes of the file data.
std::vector<std::unique_ptr<StagedFile>> StageFiles(const BuildOptions& options, ByteWriter& head, DataSpool& spool,
                                                    uint64_t first, uint64_t volumeSize,
                                                    const std::vector<Digest>& downloads, Progress& progress) {
    const uint64_t total = spool.Size();
    std::vector<std::unique_ptr<StagedFile>> files(1);
    std::vector<Digest> volumeDigests;
    for (uint64_t at = first; at < total;) {
        uint64_t size = std::min(total - at, volumeSize - 4);
        int number = static_cast<int>(files.size());
        files.push_back(std::make_unique<StagedFile>(VolumePath(options.output, number)));
        progress.Report("writing volume " + files.back()->Target().filename().string());
        ByteWriter volumeHead;
        volumeHead.U32(static_cast<uint32_t>(size));
        files.back()->Write(volumeHead.Data());
        Sha256 sum;
        sum.Add(volumeHead.Data());
        spool.Read(at, size, [&](std::span<const uint8_t> piece) {
            files.back()->Write(piece);
            sum.Add(piece);
        });
        volumeDigests.push_back(sum.Finish());
        at += size;
    }
    AddVolumeDigests(head, volumeDigests, downloads);
    AddEndMarker(head, first);
    SetFileChecksum(head, spool, first);
    files[0] = std::make_unique<StagedFile>(options.output);
    files[0]->Write(head.Data());
    spool.Read(0, first, [&](std::span<const uint8_t> piece) { files[0]->Write(piece); });
    return files;
}

// Data volumes that the file data of a setup file with a head of headSize
// bytes (EndMarker included) fills.
uint64_t VolumeCount(const Package& package, uint64_t headSize, uint64_t total) {
    uint64_t rest = total - DataInSetupFile(package, headSize, total);
    return rest == 0 ? 0 : (rest + package.volumeSize - 5) / (package.volumeSize - 4);
}

// Volumes first, the setup file last; a failure takes back what was placed.
void CommitAll(const std::vector<std::unique_ptr<StagedFile>>& files) {
    std::vector<std::filesystem::path> placed;
    try {
        for (size_t i = files.size(); i-- > 0;) {
            files[i]->Commit();
            placed.push_back(files[i]->Target());
        }
    } catch (...) {
        std::error_code ec;
        for (const std::filesystem::path& p : placed) std::filesystem::remove(p, ec);
        throw;
    }
}

// Volumes of an earlier build with more of them would only mislead.
void RemoveStaleVolumes(const std::filesystem::path& output, int from) {
    for (int n = from;; ++n) {
        std::error_code ec;
        if (!std::filesystem::remove(VolumePath(output, n), ec)) break;
    }
}

}  // namespace

std::string ParsePreview(const Package& package, std::string_view argument, PreviewRequest* out) {
    std::string_view page = argument.substr(0, argument.find(':'));
    std::optional<uint32_t> type = ValueOf(PAGE_TYPE_NAMES, page);
    int number = -1;
    auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), number);
    if (!type && ec == std::errc() && end == page.data() + page.size() && number >= 0)
        type = ValueOf(PAGE_TYPE_NAMES, NameOf(PAGE_TYPE_NAMES, static_cast<uint32_t>(number)));
    if (!type) return "unknown page \"" + std::string(page) + "\"; expected one of " + NameList(PAGE_TYPE_NAMES);
    out->pageType = static_cast<uint16_t>(*type);
    out->language = 0;
    if (page.size() == argument.size()) return {};
    std::string_view id = argument.substr(page.size() + 1);
    std::string known;
    for (size_t i = 0; i < package.languages.size(); ++i) {
        if (package.languages[i].id == id) {
            out->language = static_cast<uint16_t>(i);
            return {};
        }
        known += (i ? ", \"" : "\"") + package.languages[i].id + "\"";
    }
    return "the package has no language \"" + std::string(id) + "\"; it has " + known;
}

BuildSummary BuildSetup(Package& package, const BuildOptions& options) {
    Progress progress(options.quiet);
    CheckOutputIsNoInput(package, options);
    std::vector<uint8_t> image = ReadImage(options.image);
    CheckExtensionFits(package, image, options.image);
    SetExecutionLevel(image, package.requiresAdmin && !options.preview);  // a preview installs nothing
    if (package.sign && !options.preview) SignUninstaller(package);       // before its tail is packed
    WriteIdentity(image, package, options.output.filename().string(), SourceDateEpoch(), options.image);
    DataSpool spool;
    std::vector<PackedData> packed =
        options.preview ? MeasureAll(package) : PackAll(package, spool, options.jobs, progress);
    std::vector<std::unique_ptr<StagedFile>> downloadFiles;
    std::vector<Digest> downloads;
    if (!options.preview) SplitDownloads(package, packed, spool, options.output, downloadFiles, downloads, progress);
    PlaceItems(package, packed);

    ByteWriter head = WriteHead(package, image, options.preview);
    const uint64_t total = spool.Size();
    // The digest list grows with the volumes and the volumes with the head:
    // a larger head only ever leaves more for the volumes, so this settles.
    uint64_t dataVolumes = 0, headSize = 0;
    for (;;) {
        headSize = head.Size() + VolumeDigestsChunkSize(dataVolumes, downloads.size()) + END_MARKER_SIZE;
        uint64_t needed = options.preview ? 0 : VolumeCount(package, headSize, total);
        if (needed == dataVolumes) break;
        dataVolumes = needed;
    }
    const uint64_t first = options.preview ? total : DataInSetupFile(package, headSize, total);
    std::vector<std::unique_ptr<StagedFile>> files =
        StageFiles(options, head, spool, first, package.volumeSize, downloads, progress);
    if (package.sign)  // last: the signature covers every byte before it
        files[0]->Rewrite([&](const std::filesystem::path& written, const std::filesystem::path& next) {
            SignFile(*package.sign, written, next, options.output.string());
        });
    const int dataFiles = static_cast<int>(files.size());
    uint64_t downloaded = 0;
    for (auto& f : downloadFiles) {
        downloaded += f->Size();
        files.push_back(std::move(f));
    }
    CommitAll(files);
    if (!options.preview) RemoveStaleVolumes(options.output, dataFiles);

    BuildSummary summary;
    summary.setupSize = files[0]->Size();
    summary.dataSize = total + downloaded;
    summary.volumes = dataFiles - 1;
    summary.downloadVolumes = static_cast<int>(downloads.size());
    summary.storedFiles = static_cast<int>(package.data.size());
    for (const PackedData& p : packed) summary.inputSize += p.fileSize;
    return summary;
}

}  // namespace kb
