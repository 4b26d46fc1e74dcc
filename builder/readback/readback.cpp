/*
 * Checks a setup file or an installed uninstaller and describes it as a value tree plus a list of
 * problems; it counts as sound when that list is empty. Run finds the marker, walks the chunks
 * behind it and has Handle keep what each one holds. Texts and items wait until the walk is over,
 * since they need code pages, owner lists and volumes that are not known before. Damage is noted
 * and reading goes on wherever the next position is still known, while an unreadable file throws
 * BuildError. Parsed records point into buffers the inspector owns, which must outlive them.
 */
#include "readback/readback.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "base/file_problem.h"
#include "base/error.h"
#include "base/names.h"
#include "base/setup_file.h"
#include "readback/file_data.h"
#include "readback/language_codepage.h"
#include "readback/readback_entries.h"
#include "readback/readback_look.h"
#include "readback/readback_uninstaller.h"
#include "pack/codec.h"
#include "package/codepage.h"
#include "setupdata/records.h"

namespace kb {

namespace {

// Indexed by text number, so the order must match the order of an item's texts. The last entry is
// used for items with a custom target, which carry one text more than the others.
constexpr const char* ITEM_TEXT_NAMES[kf::ITEM_TEXTS + 1] = {
    "name",        "menuFolders",  "menuShortcut", "menuArguments", "menuIcon", "desktopShortcut", "desktopArguments",
    "desktopIcon", "runArguments", "customFolder"};

// Item flags that have their own field in the output.
constexpr uint32_t ITEM_NUMBER_BITS = kf::ITEM_OS_MASK | kf::ITEM_RUN_KIND_MASK;

// Throws instead of adding a problem, because without the bytes there is nothing to inspect. An
// empty file passes and gives an empty vector, which FindMarker then turns down.
std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
    std::string problem = FileProblem(path);
    if (!problem.empty()) throw BuildError(path.string(), 0, "", problem);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError(path.string(), 0, "", "cannot open the file");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BuildError(path.string(), 0, "", "cannot read the file");
    return bytes;
}

// FILETIME ticks (100 ns since 1601) at the Unix epoch.
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;

// A FILETIME as an ISO 8601 UTC string ("2024-03-15T12:00:00Z", with a
// fraction when it has one); 0 (not set) is null.
ValueTree FileTimeTree(uint64_t ft) {
    if (ft == 0) return ValueTree();
    // For a time before 1970 the unsigned difference wraps, and the cast turns it into a negative
    // tick count, which the two borrow steps below rely on.
    int64_t ticks = static_cast<int64_t>(ft - FILETIME_UNIX_EPOCH);
    int64_t seconds = ticks / 10000000, fraction = ticks % 10000000;
    // Division truncates toward zero, so a negative remainder borrows one from the larger unit.
    // One tick before 1970 gives seconds 0 and fraction -1, corrected to -1 and 9999999; the day
    // step then makes it day -1, second 86399, so the result is 1969-12-31T23:59:59.9999999Z.
    if (fraction < 0) fraction += 10000000, --seconds;
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) rest += 86400, --days;
    // civil date from days since 1970-01-01 (Howard Hinnant's algorithm)
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    // Eras are 400 years of 146097 days and years start on 1 March, which puts the leap day last.
    // For 1970-01-01 z is 719468, so era is 4, doe 135080 and yoe 369.
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Months count from March as 0. The same example gives doy 306 and mp 10, hence day 1 and
    // month 1.
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // is 1970.
    int64_t year = yoe + era * 400 + (month <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    std::string out = text;
    // Seven digits hold the 100 ns ticks and trailing zeros are cut, so 5000000 becomes ".5". A
    // fraction of 0 must stay out of here, or the cut would leave a bare point.
    if (fraction) {
        std::snprintf(text, sizeof text, ".%07lld", static_cast<long long>(fraction));
        std::string f = text;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return ValueTree::String(out + "Z");
}

// Gathers its state in one pass over the chunks and writes the parts that depend on several chunks
// afterwards. One object serves one run: Run moves the document and the problems out at its end.
class Inspector {
public:
    // Members are initialised in the order they are declared, so path_ is set before file_ is read
    // from it, and path may be moved away by data_ last.
    Inspector(std::filesystem::path path, bool verify)
        : path_(path), verify_(verify), file_(ReadWhole(path_)), data_(std::move(path)) {}

    Inspection Run();

private:
    // What the chunks of one language left behind. An entry is added for a damaged LanguageRecord
    // too, because owner fields refer to languages by their position.
    struct Language {
        // The bytes record points into; held by pointer, they stay put when languages_ grows.
        std::unique_ptr<std::vector<uint8_t>> raw;
        LanguageRecord record{};
        bool parsed = false;
        // The bytes items points into, kept for the same reason; lists_ later copies the pointers
        // too.
        std::unique_ptr<std::vector<uint8_t>> itemsRaw;
        ItemList items{};
        bool haveItems = false;
        uint32_t uninstallData = 0;
        bool haveUninstallData = false;
        // INI entries, registry entries, text edits as stored (scrambled)
        std::optional<std::vector<uint8_t>> entries[3];
        ValueTree* tree = nullptr;
        std::unique_ptr<CodePage> codepage;  // of its texts
        std::string codepageFrom;            // "record", "name" or "default"
    };

    std::filesystem::path path_;
    bool verify_;
    // Not changed after construction: data_ keeps a view of its tail.
    std::vector<uint8_t> file_;
    CodePage fallback_{1252};  // for texts before any language is known
    std::vector<std::string> problems_;
    ValueTree doc_ = ValueTree::Object();
    std::vector<Language> languages_;
    bool haveSettings_ = false;
    std::unique_ptr<std::vector<uint8_t>> settingsRaw_;  // the parsed settings point into it
    SetupSettings settings_{};
    bool settingsParsed_ = false;
    int64_t pictureCount_ = -1;  // -1: no PictureTable
    int backdropImages_ = 0;
    bool preview_ = false;  // a preview carries no file data
    bool haveEnd_ = false;  // the file data begins behind it
    FileData data_;
    std::vector<ItemList> lists_;        // per language, count 0 when damaged: where patches find their bases
    ValueTree* settingsTree_ = nullptr;  // filled once the first language's code page is known
    // The title's bytes, kept until the first language's code page is known; titleTree_ marks the
    // place in the document where the text then goes.
    std::optional<std::vector<uint8_t>> title_;
    ValueTree* titleTree_ = nullptr;

    void Problem(std::string text) { problems_.push_back(std::move(text)); }
    // A text of language l (settings and title: of the first language) as UTF-8.
    std::string Text(const char* ansi, size_t l = 0) {
        if (!ansi) return std::string();
        // Until ChooseCodePages has run no language has a code page and every text would be read
        // as 1252, which is why Run converts settings, title and items after it.
        CodePage* cp = l < languages_.size() && languages_[l].codepage ? languages_[l].codepage.get() : &fallback_;
        return cp->ToUtf8(ansi);
    }
    std::optional<uint64_t> FindMarker() const;
    void WalkChunks(uint64_t first, ValueTree& chunks);
    void Handle(uint16_t kind, std::vector<uint8_t> record, uint64_t at);
    void Settings(std::vector<uint8_t> record, uint64_t at);
    void SettingsTree(ValueTree& d);
    void LanguageChunk(std::vector<uint8_t> record, uint64_t at);
    void ItemListChunk(std::vector<uint8_t> record, uint64_t at);
    void EndMarker(uint64_t at, uint32_t declared);
    void Volumes(ValueTree& volumes);
    void Items();
    ValueTree ItemTree(int language, uint32_t index, const uint8_t* item);
    void VerifyItem(const std::string& where, const uint8_t* item, ValueTree& tree);
    void ChooseCodePages();
};

std::string At(const char* what, uint64_t offset) { return std::string(what) + " at " + Hex(offset); }

// Gives the offset of the first marker that lies whole inside the search window, counted from the
// start of the file. Nothing means that this is no setup file.
std::optional<uint64_t> Inspector::FindMarker() const {
    uint8_t marker[kf::MARKER_SIZE];
    kf::StoreU16(marker, kf::MARKER_HEAD);
    kf::StoreU32(marker + 2, kf::MARKER_TAIL);
    uint64_t end = std::min<uint64_t>(file_.size(), kf::MARKER_WINDOW_END);
    // A file that ends before the window would put the start of the search behind its end.
    if (end < kf::MARKER_SCAN_FROM) return std::nullopt;
    auto from = file_.begin() + kf::MARKER_SCAN_FROM;
    auto found = std::search(from, file_.begin() + end, std::begin(marker), std::end(marker));
    if (found == file_.begin() + end) return std::nullopt;
    return static_cast<uint64_t>(found - file_.begin());
}

// The order of steps matters: the walk collects, the code pages come next, then the texts that
// need them, then the volumes, and last the items, which read from those volumes. Each way out
// sets sound and problems just before it returns, so that they cover everything found.
Inspection Inspector::Run() {
    doc_.Set("file", ValueTree::String(path_.string()));
    doc_.Set("size", ValueTree::Number(static_cast<int64_t>(file_.size())));
    std::optional<uint64_t> marker = FindMarker();
    if (!marker) {
        Problem("no start marker between offsets " + std::to_string(kf::MARKER_SCAN_FROM) + " and " +
                std::to_string(kf::MARKER_WINDOW_END) + ": this is not a setup file");
    } else {
        doc_.Set("marker", ValueTree::Hex(*marker));
        std::span<const uint8_t> image(file_.data(), static_cast<size_t>(*marker));
        size_t level = ExecutionLevelAt(image);  // the rights the program asks for
        // The byte 7 places behind the position found tells the level: an 'r' begins
        // requireAdministrator, and anything else is shown as asInvoker. The npos case has to be
        // tested first, since it is no index.
        doc_.Set("privileges", ValueTree::String(level == std::string_view::npos ? "unknown"
                                                 : image[level + 7] == 'r'       ? "admin (requireAdministrator)"
                                                                                 : "user (asInvoker)"));
        std::span<const uint8_t> area(file_.data() + *marker + kf::MARKER_SIZE,
                                      file_.size() - *marker - kf::MARKER_SIZE);
        // An uninstaller has logs behind its marker where a setup file has chunks, so it must be
        // told apart before the walk, which would read the logs as chunk headers.
        if (IsUninstallerArea(area)) {  // an installed uninstaller: its logs
            InspectUninstallLogs(area, doc_, problems_);
            doc_.Set("sound", ValueTree::Bool(problems_.empty()));
            doc_.Set("problems", ValueTree::Strings(problems_));
            return {std::move(doc_), std::move(problems_)};
        }
        ValueTree& chunks = doc_.Set("chunks", ValueTree::Array());
        WalkChunks(*marker + kf::MARKER_SIZE, chunks);
        ChooseCodePages();
        if (settingsTree_) SettingsTree(*settingsTree_);
        // Handle added a zero byte to the title, so the bytes can be read as a C string.
        if (titleTree_) *titleTree_ = ValueTree::String(Text(reinterpret_cast<const char*>(title_->data())));
        // haveSettings_ is set for a damaged chunk as well, so that one is reported as damaged and
        // not as absent too.
        if (!haveSettings_) Problem("the file has no SetupSettings chunk");
        // Waits for the end of the walk because the picture count comes from a chunk of its own.
        if (settingsParsed_) doc_.Set("look", LayoutsTree(settings_, pictureCount_, problems_));
        if (backdropImages_) doc_.Set("backdropImages", ValueTree::Number(backdropImages_));
        // Without a readable EndMarker there is no first part for the volumes to continue.
        if (haveEnd_) Volumes(doc_.Set("volumes", ValueTree::Array()));
        Items();
    }
    doc_.Set("sound", ValueTree::Bool(problems_.empty()));
    doc_.Set("problems", ValueTree::Strings(problems_));
    return {std::move(doc_), std::move(problems_)};
}

// Steps from header to header until the EndMarker, or until a header or payload runs past the end
// of the file. Each chunk is listed before its payload is judged, so a damaged or unknown one
// still shows in the output.
void Inspector::WalkChunks(uint64_t pos, ValueTree& chunks) {
    const uint64_t size = file_.size();
    while (true) {
        // Positions are 64 bits wide, so adding a 32-bit size from the file cannot wrap and slip
        // past the checks.
        if (pos + kf::CHUNK_HEADER_SIZE > size) {
            Problem(At("chunk", pos) + ": the header runs past the end of the file (no EndMarker)");
            return;
        }
        uint16_t kind = kf::LoadU16(&file_[pos]);
        uint16_t flags = kf::LoadU16(&file_[pos + 2]);
        uint32_t stored = kf::LoadU32(&file_[pos + 4]);
        ValueTree& chunk = chunks.Push(ValueTree::Object());
        chunk.Set("offset", ValueTree::Hex(pos));
        std::string_view name = NameOf(CHUNK_KIND_NAMES, kind);
        chunk.Set("kind", ValueTree::String(name.empty() ? Hex(kind) : std::string(name)));
        chunk.Set("flags", ValueTree::Number(flags));
        chunk.Set("size", ValueTree::Number(stored));
        // Here the size field counts the file data behind the marker and not a payload, so this
        // comes before the payload checks. The walk ends, as no chunks follow.
        if (kind == kf::CHUNK_END) {
            EndMarker(pos, stored);
            return;
        }
        // Reported, yet the chunk is still read by the flags that are known.
        if (flags & ~kf::CHUNK_COMPRESSED) Problem(At("chunk", pos) + ": unknown flags " + Hex(flags));
        uint64_t payload = pos + kf::CHUNK_HEADER_SIZE;
        // Handle is not called, so an empty SetupSettings chunk, for one, counts as absent.
        if (stored == 0) {  // an empty chunk: the loader passes over it
            pos = payload;
            continue;
        }
        // The walk stops, because the place of the next header depends on a size that cannot be
        // right.
        if (payload + stored > size) {
            Problem(At("chunk", pos) + ": the payload of " + std::to_string(stored) +
                    " bytes runs past the end of the file");
            return;
        }
        std::span<const uint8_t> bytes(&file_[payload], stored);
        // Moved on before the payload is decoded, so that a chunk that fails to unpack can be
        // skipped with continue. Messages from here on get the chunk's own offset back from
        // payload.
        pos = payload + stored;
        if (!(flags & kf::CHUNK_COMPRESSED)) {
            if (kind != kf::CHUNK_PREVIEW_REQUEST && kind != kf::CHUNK_EXTENSION_LIBRARY)
                chunk.Set("method", ValueTree::String("stored"));
            Handle(kind, std::vector<uint8_t>(bytes.begin(), bytes.end()), payload - kf::CHUNK_HEADER_SIZE);
            continue;
        }
        if (kind == kf::CHUNK_PREVIEW_REQUEST)
            Problem(At("chunk", payload - 8) + ": a PreviewRequest is never compressed");
        // The head is the unpacked size in 4 bytes and the method in 1. A payload of 105 bytes
        // thus leaves 100 bytes of packed data.
        if (stored < kf::PACKED_PAYLOAD_HEAD) {
            Problem(At("chunk", payload - 8) + ": a compressed payload needs 5 bytes of head, it has " +
                    std::to_string(stored));
            continue;
        }
        uint32_t unpacked = kf::LoadU32(bytes.data());
        uint8_t method = bytes[4];
        chunk.Set("unpackedSize", ValueTree::Number(unpacked));
        chunk.Set("method", ValueTree::String(MethodName(method) ? MethodName(method) : Hex(method)));
        Unpacked u = Unpack(method, bytes.subspan(kf::PACKED_PAYLOAD_HEAD), unpacked);
        if (!u.ok) {
            Problem(At("chunk", payload - 8) + ": " + u.error);
            continue;
        }
        // The handlers would otherwise parse a record that is cut short or too long.
        if (u.data.size() != unpacked) {
            Problem(At("chunk", payload - 8) + ": unpacks to " + std::to_string(u.data.size()) +
                    " bytes, its head says " + std::to_string(unpacked));
            continue;
        }
        Handle(kind, std::move(u.data), payload - kf::CHUNK_HEADER_SIZE);
    }
}

// Sorts a payload to its place by kind; at is the offset of the chunk's header and serves the
// messages. Kinds without a case appear in the chunk list and nowhere else.
void Inspector::Handle(uint16_t kind, std::vector<uint8_t> record, uint64_t at) {
    switch (kind) {
    case kf::CHUNK_SETTINGS: Settings(std::move(record), at); return;
    case kf::CHUNK_LANGUAGE: LanguageChunk(std::move(record), at); return;
    case kf::CHUNK_ITEM_LIST: ItemListChunk(std::move(record), at); return;
    case kf::CHUNK_UNINSTALLER_IMAGE:
        doc_.Set("uninstallerImage", ValueTree::Number(static_cast<int64_t>(record.size())));
        return;
    case kf::CHUNK_UNINSTALL_DATA:
    case kf::CHUNK_INI_ENTRIES:
    case kf::CHUNK_REGISTRY_ENTRIES:
    case kf::CHUNK_TEXT_EDITS:
        // These chunks name no language: they belong to the LanguageRecord last read, so one
        // before the first has no owner.
        if (languages_.empty()) {
            Problem(At(std::string(NameOf(CHUNK_KIND_NAMES, kind)).c_str(), at) + ": comes before any LanguageRecord");
        } else if (kind == kf::CHUNK_UNINSTALL_DATA) {
            languages_.back().haveUninstallData = true;
            languages_.back().uninstallData = static_cast<uint32_t>(record.size());
        } else {
            // The three entry kinds must be numbered in a row from CHUNK_INI_ENTRIES, as Items
            // turns the index back into the kind in the same way.
            std::optional<std::vector<uint8_t>>& list = languages_.back().entries[kind - kf::CHUNK_INI_ENTRIES];
            // A second list is reported and then takes the place of the first.
            if (list)
                Problem(At(std::string(NameOf(CHUNK_KIND_NAMES, kind)).c_str(), at) + ": a second one for language " +
                        std::to_string(languages_.size() - 1));
            list = std::move(record);
        }
        return;
    case kf::CHUNK_PREVIEW_REQUEST: {
        if (record.size() != kf::PREVIEW_REQUEST_SIZE) {
            Problem(At("PreviewRequest", at) + ": holds " + std::to_string(record.size()) + " bytes, not 4");
            return;
        }
        // From here on the items' data is not checked, since ItemTree leaves out VerifyItem for a
        // preview.
        preview_ = true;
        ValueTree& d = doc_.Set("preview", ValueTree::Object());
        uint16_t page = kf::LoadU16(record.data() + kf::PREVIEW_PAGE);
        std::string_view name = NameOf(PAGE_TYPE_NAMES, page);
        d.Set("page", ValueTree::String(name.empty() ? std::to_string(page) : std::string(name)));
        d.Set("language", ValueTree::Number(kf::LoadU16(record.data() + kf::PREVIEW_LANGUAGE)));
        return;
    }
    case kf::CHUNK_PICTURE_TABLE:
        doc_.Set("pictures", PicturesTree(record, At("PictureTable", at), problems_));
        // A table too short for its count leaves pictureCount_ at -1, as if there were none.
        if (record.size() >= 4) pictureCount_ = kf::LoadU32(record.data());
        return;
    case kf::CHUNK_SCREEN_SIZES:
        doc_.Set("backdropScreens", ScreenSizesTree(record, At("ScreenSizeList", at), problems_));
        return;
    case kf::CHUNK_BACKDROP_IMAGE: ++backdropImages_; return;
    case kf::CHUNK_TITLE_TEXT:
        record.push_back(0);  // shown up to its first zero byte
        title_ = std::move(record);
        // Holds the title's place with an empty text that Run replaces.
        titleTree_ = &doc_.Set("title", ValueTree::String(""));
        return;
    // Kept for ReadVolumes, which Run calls after the walk, so the list may stand anywhere before
    // the EndMarker.
    case kf::CHUNK_VOLUME_DIGESTS: data_.SetDigests(std::move(record)); return;
    case kf::CHUNK_TITLE_FONT: doc_.Set("titleFont", TitleFontTree(record, At("TitleFont", at), problems_)); return;
    default: return;
    }
}

// Keeps and parses the record but converts no texts yet. The node it adds to the document is
// filled by SettingsTree.
void Inspector::Settings(std::vector<uint8_t> record, uint64_t at) {
    if (haveSettings_) Problem(At("SetupSettings", at) + ": a second SetupSettings chunk");
    haveSettings_ = true;
    settingsRaw_ = std::make_unique<std::vector<uint8_t>>(std::move(record));
    SetupSettings& s = settings_;
    if (!ParseSettings(settingsRaw_->data(), static_cast<uint32_t>(settingsRaw_->size()), &s)) {
        Problem(At("SetupSettings", at) + ": the record is damaged (too short, or an offset points outside it)");
        return;
    }
    settingsParsed_ = true;
    settingsTree_ = &doc_.Set("settings", ValueTree::Object());
}

// Takes the texts from the parsed settings and the plain numbers straight from the record at their
// fixed offsets. settingsTree_ is set once ParseSettings has accepted a record, so a file without
// a usable one does not get here.
void Inspector::SettingsTree(ValueTree& d) {
    const SetupSettings& s = settings_;
    const uint8_t* r = settingsRaw_->data();
    uint32_t flags = kf::LoadU32(r + kf::SET_FLAGS);
    d.Set("flags", ValueTree::Strings(FlagNames(SETTINGS_FLAG_NAMES, flags)));
    d.Set("backdropColour", ValueTree::Hex(kf::LoadU32(r + kf::SET_BACKDROP_COLOUR)));
    d.Set("gradientBottom", ValueTree::Hex(kf::LoadU32(r + kf::SET_GRADIENT_BOTTOM)));
    // Stored as 32 unsigned bits but meant as signed, so the cast keeps negative values readable.
    d.Set("wizardWidth", ValueTree::Number(static_cast<int32_t>(kf::LoadU32(r + kf::SET_WIZARD_WIDTH))));
    d.Set("wizardHeight", ValueTree::Number(static_cast<int32_t>(kf::LoadU32(r + kf::SET_WIZARD_HEIGHT))));
    d.Set("flags2", ValueTree::Strings(FlagNames(SETTINGS2_FLAG_NAMES, kf::LoadU32(r + kf::SET_FLAGS2))));
    // Laid out like the Windows LOGFONTA structure: height at 0, weight at 16, italic at 20,
    // character set at 23, and a face name of 32 bytes at 28.
    const uint8_t* font = r + kf::SET_WIZARD_FONT;
    ValueTree& f = d.Set("font", ValueTree::Object());
    // A face name that fills its 32 bytes has no zero byte behind it, so its length is bounded and
    // the copy gives Text the terminator it needs.
    f.Set("face", ValueTree::String(Text(std::string(reinterpret_cast<const char*>(font + 28),
                                                     strnlen(reinterpret_cast<const char*>(font + 28), 32))
                                             .c_str())));
    // A negative height is usual in this structure: 0xFFFFFFF4 is shown as -12.
    f.Set("height", ValueTree::Number(static_cast<int32_t>(kf::LoadU32(font))));
    f.Set("weight", ValueTree::Number(static_cast<int32_t>(kf::LoadU32(font + 16))));
    f.Set("italic", ValueTree::Bool(font[20] != 0));
    f.Set("charset", ValueTree::Number(font[23]));
    d.Set("barColour", ValueTree::Hex(kf::LoadU32(r + kf::SET_BAR_COLOUR)));
    d.Set("barHeight", ValueTree::Number(static_cast<int32_t>(kf::LoadU32(r + kf::SET_BAR_HEIGHT))));
    d.Set("barControls", ValueTree::Number(s.barControlCount));
    d.Set("autorunRoot", ValueTree::Hex(kf::LoadU32(r + kf::SET_AUTORUN_ROOT)));
    d.Set("autorunKey", ValueTree::String(Text(s.autorunKey)));
    d.Set("requiredFile", ValueTree::String(Text(s.requiredFile)));
    d.Set("downloadBase", ValueTree::String(Text(s.downloadBase)));
    std::string guard;
    // Each byte loses the two-character prefix that Hex puts before it, and a blank goes between
    // bytes but not after the last.
    for (uint32_t i = 0; i < kf::SET_GUARD_SOURCE_SIZE; ++i)
        guard += Hex(r[kf::SET_GUARD_SOURCE + i]).substr(2) + (i + 1 < kf::SET_GUARD_SOURCE_SIZE ? " " : "");
    d.Set("guardSource", ValueTree::String(guard));
    std::vector<std::string> layouts;
    // A null pointer means that the page type has no layout; the others are listed by number.
    for (int i = 0; i < kf::PAGE_TYPES; ++i)
        if (s.pageLayout[i]) layouts.push_back(std::to_string(i));
    d.Set("pageLayouts", ValueTree::Strings(layouts));
}

// A language above the limit is reported and still read, so that the chunks behind it keep their
// owner.
void Inspector::LanguageChunk(std::vector<uint8_t> record, uint64_t at) {
    if (languages_.size() >= static_cast<size_t>(kf::MAX_LANGUAGES))
        Problem(At("LanguageRecord", at) + ": more than " + std::to_string(kf::MAX_LANGUAGES) + " languages");
    Language& l = languages_.emplace_back();
    l.raw = std::make_unique<std::vector<uint8_t>>(std::move(record));
    l.parsed = ParseLanguage(l.raw->data(), static_cast<uint32_t>(l.raw->size()), &l.record);
    if (!l.parsed)
        Problem(At("LanguageRecord", at) +
                ": the record is damaged (too short, a text or section outside it, or no end of its page sequence)");
}

// Attaches the list to the language read last. The parsed items point into itemsRaw, so the bytes
// are stored first and parsed in place.
void Inspector::ItemListChunk(std::vector<uint8_t> record, uint64_t at) {
    if (languages_.empty()) {
        Problem(At("ItemList", at) + ": comes before any LanguageRecord");
        return;
    }
    Language& l = languages_.back();
    if (l.haveItems)
        Problem(At("ItemList", at) + ": a second ItemList for language " + std::to_string(languages_.size() - 1));
    l.itemsRaw = std::make_unique<std::vector<uint8_t>>(std::move(record));
    l.haveItems = ParseItemList(l.itemsRaw->data(), static_cast<uint32_t>(l.itemsRaw->size()), &l.items);
    if (!l.haveItems)
        Problem(At("ItemList", at) + ": the list is damaged (a record runs past the list, or lacks its texts)");
}

// declared is the size from the chunk header. The same size stands again in the 4 bytes behind it,
// and that second one is used from here on.
void Inspector::EndMarker(uint64_t at, uint32_t declared) {
    ValueTree& d = doc_.Set("endMarker", ValueTree::Object());
    d.Set("offset", ValueTree::Hex(at));
    uint64_t sizeField = at + kf::CHUNK_HEADER_SIZE;
    // Returns with haveEnd_ still false, so Run does not look for volumes.
    if (sizeField + 4 > file_.size()) {
        Problem(At("EndMarker", at) + ": its data size field runs past the end of the file");
        return;
    }
    if (kf::LoadU16(&file_[at + 2]) != 0) Problem(At("EndMarker", at) + ": flags are not 0");
    uint32_t size = kf::LoadU32(&file_[sizeField]);
    if (size != declared)
        Problem(At("EndMarker", at) + ": the header says " + std::to_string(declared) +
                " bytes of file data, the field behind it " + std::to_string(size));
    // The offsets in the items count from here. With a header of 8 bytes, a marker at 1000 has its
    // size field at 1008 and its data from 1012.
    uint64_t start = sizeField + 4;
    uint64_t present = file_.size() - start;
    d.Set("dataStart", ValueTree::Hex(start));
    d.Set("dataSize", ValueTree::Number(size));
    if (present < size)
        Problem("file data at " + Hex(start) + ": " + std::to_string(size) + " bytes expected, the file ends after " +
                std::to_string(present));
    // Bytes behind the file data are mentioned but do not make the file unsound.
    if (present > size) d.Set("trailingBytes", ValueTree::Number(static_cast<int64_t>(present - size)));
    // The whole tail is passed on with the declared size beside it, so FileData can tell a short
    // part from a complete one.
    data_.SetFirstPart(std::span<const uint8_t>(file_.data() + start, present), size);
    haveEnd_ = true;
}

// Must run before Items: the volumes read here count toward the declared size that VerifyItem
// compares with. Missing or damaged volumes are added to the problems by ReadVolumes itself.
void Inspector::Volumes(ValueTree& volumes) {
    data_.ReadVolumes(problems_);
    for (const FileData::Volume& v : data_.Volumes()) {
        ValueTree& d = volumes.Push(ValueTree::Object());
        d.Set("file", ValueTree::String(v.name));
        d.Set("size", ValueTree::Number(static_cast<int64_t>(v.size)));
        // A file below 4 bytes has no room for its size field, so there is no value to show.
        if (v.size >= 4) d.Set("dataSize", ValueTree::Number(static_cast<int64_t>(v.declared)));
    }
}

// Gives each language its code page and its entry in lists_. Both keep the order of languages_,
// and a language without a sound list gets an empty one, so that an owner's language number still
// finds the right list.
void Inspector::ChooseCodePages() {
    for (Language& l : languages_) {
        int number = l.parsed ? LanguageCodePage(l.record, l.codepageFrom) : 1252;
        if (!l.parsed) l.codepageFrom = "default";
        l.codepage = std::make_unique<CodePage>(number);
        lists_.push_back(l.haveItems ? l.items : ItemList{});
    }
}

// Writes each language with its pages, texts, entries and items, and checks what needs several
// records at once: the layouts of its pages and the owners across the lists.
void Inspector::Items() {
    ValueTree& list = doc_.Set("languages", ValueTree::Array());
    int count = static_cast<int>(languages_.size());
    for (int li = 0; li < count; ++li) {
        Language& l = languages_[li];
        ValueTree& d = list.Push(ValueTree::Object());
        d.Set("index", ValueTree::Number(li));
        // The entry keeps its index, so the languages behind it are not renumbered. Its items are
        // not shown, even when their list is sound.
        if (!l.parsed) {
            d.Set("damaged", ValueTree::Bool(true));
            continue;
        }
        const LanguageRecord& r = l.record;
        d.Set("codepage", ValueTree::Number(l.codepage->Number()));
        d.Set("codepageFrom", ValueTree::String(l.codepageFrom));
        d.Set("name", ValueTree::String(Text(r.languageName, li)));
        d.Set("flags", ValueTree::Strings(FlagNames(LANGUAGE_FLAG_NAMES, r.flags)));
        d.Set("pageFlags", ValueTree::Strings(FlagNames(PAGE_FLAG_NAMES, r.pageFlags)));
        d.Set("uninstallName", ValueTree::String(Text(r.uninstallName, li)));
        d.Set("defaultFolder", ValueTree::String(Text(r.defaultFolder, li)));
        if (r.folderKey) {
            ValueTree& reg = d.Set("rememberRegistry", ValueTree::Object());
            std::string_view root = NameOf(ROOT_KEY_NAMES, r.rootKeyIndex);
            reg.Set("root", ValueTree::String(root.empty() ? std::to_string(r.rootKeyIndex) : std::string(root)));
            reg.Set("key", ValueTree::String(Text(r.folderKey, li)));
            reg.Set("value", ValueTree::String(Text(r.folderValue, li)));
        }
        // Any one of the three is enough; Text gives an empty string for those that are null.
        if (r.iniFile || r.iniSection || r.iniKey) {
            ValueTree& ini = d.Set("rememberIni", ValueTree::Object());
            ini.Set("file", ValueTree::String(Text(r.iniFile, li)));
            ini.Set("section", ValueTree::String(Text(r.iniSection, li)));
            ini.Set("key", ValueTree::String(Text(r.iniKey, li)));
        }
        std::vector<std::string> pages;
        // The sequence ends at PAGE_END, and the size bounds the loop as well.
        for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE && r.pages[i] != kf::PAGE_END; ++i) {
            std::string_view name = NameOf(PAGE_TYPE_NAMES, r.pages[i]);
            pages.push_back(name.empty() ? std::to_string(r.pages[i]) : std::string(name));
        }
        d.Set("pages", ValueTree::Strings(pages));
        // Without parsed settings the layouts are unknown and nothing is reported. The number is
        // compared with PAGE_TYPES first, as it could otherwise index past pageLayout.
        for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE && r.pages[i] != kf::PAGE_END; ++i)
            if (settingsParsed_ && (r.pages[i] >= kf::PAGE_TYPES || !settings_.pageLayout[r.pages[i]]))
                Problem("language " + std::to_string(li) + ": page " + std::to_string(r.pages[i]) +
                        " of its sequence has no PageLayout");
        ValueTree& sections = d.Set("sections", ValueTree::Array());
        for (int s = 0; s < kf::TEXT_SECTIONS; ++s) {
            if (!r.section[s]) continue;
            ValueTree& sd = sections.Push(ValueTree::Object());
            // A section begins with a 16-bit count of its texts.
            uint16_t n = kf::LoadU16(r.section[s]);
            std::string_view name = NameOf(SECTION_NAMES, s);
            sd.Set("section", ValueTree::Number(s));
            if (!name.empty()) sd.Set("name", ValueTree::String(std::string(name)));
            sd.Set("count", ValueTree::Number(n));
            ValueTree& texts = sd.Set("texts", ValueTree::Array());
            for (uint32_t i = 0; i < n; ++i) texts.Push(ValueTree::String(Text(SectionText(r.section[s], i), li)));
        }
        if (l.haveUninstallData) d.Set("uninstallData", ValueTree::Number(l.uninstallData));
        static constexpr const char* ENTRY_KEYS[3] = {"ini", "registry", "textEdits"};
        for (uint16_t k = 0; k < 3; ++k) {
            if (!l.entries[k]) continue;
            // The reverse of the index Handle used, so that EntriesTree knows which of the three
            // formats it gets.
            uint16_t kind = static_cast<uint16_t>(kf::CHUNK_INI_ENTRIES + k);
            std::string where = "language " + std::to_string(li) + " " + std::string(NameOf(CHUNK_KIND_NAMES, kind));
            d.Set(ENTRY_KEYS[k], EntriesTree(kind, *l.entries[k], *l.codepage, where, problems_));
        }
        if (!l.haveItems) {
            Problem("language " + std::to_string(li) + ": no ItemList");
            continue;
        }
        ValueTree& items = d.Set("items", ValueTree::Array());
        // Records differ in length, so the next one is found from the current one and i merely
        // counts. The step behind the last record gives a pointer that is not read.
        uint8_t* item = l.items.first;
        for (uint32_t i = 0; i < l.items.count; ++i, item = NextItem(item)) items.Push(ItemTree(li, i, item));
    }
    std::vector<ItemList> lists;
    bool allLists = true;
    for (Language& l : languages_) {
        lists.push_back(l.haveItems ? l.items : ItemList{});
        allLists = allLists && l.haveItems;
    }
    // The check looks across the languages, so one absent or damaged list would make sound owners
    // appear to name nothing. ItemTree still checks each owner by itself.
    if (allLists && !lists.empty() && !CheckItemOwners(lists.data(), count))
        Problem("item lists: an owner names no record");
}

// Describes one item and then checks it: first the owner, then the data fields it shares with the
// owner, and last its own data through VerifyItem. language and index are its place in the lists,
// which owner fields are compared with.
ValueTree Inspector::ItemTree(int language, uint32_t index, const uint8_t* item) {
    ValueTree d = ValueTree::Object();
    std::string where = "language " + std::to_string(language) + " item " + std::to_string(index);
    uint32_t flags = ItemFlags(item);
    uint32_t kind = ItemTargetKind(item);
    d.Set("index", ValueTree::Number(index));
    d.Set("name", ValueTree::String(Text(ItemText(item, kf::TEXT_NAME), language)));
    std::string_view kindName = NameOf(TARGET_KIND_NAMES, kind);
    d.Set("target", ValueTree::String(kindName.empty() ? std::to_string(kind) : std::string(kindName)));
    d.Set("stored", ValueTree::Strings(FlagNames(STORED_KIND_NAMES, ItemStatus(item))));
    // The system and run kind bits are taken out, as they appear under os and run below.
    d.Set("flags", ValueTree::Strings(FlagNames(ALL_ITEM_FLAG_NAMES, flags & ~ITEM_NUMBER_BITS)));
    d.Set("os", ValueTree::Strings(FlagNames(std::span(OS_NAMES, 6), flags & kf::ITEM_OS_MASK)));
    std::string_view run = NameOf(RUN_KIND_NAMES, static_cast<uint32_t>(RunKind(item)));
    d.Set("run", ValueTree::String(run.empty() ? std::to_string(RunKind(item)) : std::string(run)));
    uint32_t extra = ItemField(item, kf::ITEM_EXTRA_FLAGS);
    d.Set("extraFlags", ValueTree::Strings(FlagNames(
                            EXTRA_FLAG_NAMES, extra & ~(kf::EXTRA_MENU_SHOW_MASK | kf::EXTRA_DESKTOP_SHOW_MASK))));
    // The two lowest bits are the menu's show state and the next two the desktop's; a value
    // without a name is shown as normal. An extra of 6 gives 2 for the menu and 1 for the desktop.
    d.Set("menuShow", ValueTree::String(std::string(
                          NameOf(SHOW_NAMES, extra & 3).empty() ? "normal" : NameOf(SHOW_NAMES, extra & 3))));
    d.Set("desktopShow",
          ValueTree::String(std::string(
              NameOf(SHOW_NAMES, (extra >> 2) & 3).empty() ? "normal" : NameOf(SHOW_NAMES, (extra >> 2) & 3))));
    d.Set("menuIconIndex", ValueTree::Number(kf::LoadU16(item + kf::ITEM_MENU_ICON_INDEX)));
    d.Set("dataOffset", ValueTree::Hex(ItemField(item, kf::ITEM_DATA_OFFSET)));
    d.Set("packedSize", ValueTree::Number(ItemField(item, kf::ITEM_PACKED_SIZE)));
    d.Set("fileSize", ValueTree::Number(ItemField(item, kf::ITEM_FILE_SIZE)));
    d.Set("checksum", ValueTree::Hex(ItemField(item, kf::ITEM_CHECKSUM)));
    uint16_t ownerLanguage = kf::LoadU16(item + kf::ITEM_OWNER_LANGUAGE);
    // Read as signed, so 0xFFFFFFFF becomes -1 and fails the owner check below.
    int32_t ownerIndex = static_cast<int32_t>(ItemField(item, kf::ITEM_OWNER_INDEX));
    ValueTree& owner = d.Set("owner", ValueTree::Object());
    owner.Set("language", ValueTree::Number(ownerLanguage));
    owner.Set("index", ValueTree::Number(ownerIndex));
    // The version block and the times are optional and follow the fixed part in this order. at
    // must move past a version block that is there, or the times would be read from inside it.
    uint32_t at = kf::ITEM_FIXED_SIZE;
    if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) {
        uint32_t ms = ItemField(item, at), ls = ItemField(item, at + 4);
        d.Set("version", ValueTree::String(std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                                           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF)));
        d.Set("languageId", ValueTree::Hex(ItemField(item, at + 16)));
        at += kf::ITEM_VERSION_BLOCK_SIZE;
    }
    if (flags & kf::ITEM_HAS_TIMES) {
        ValueTree& times = d.Set("fileTimes", ValueTree::Object());
        static constexpr const char* TIME_NAMES[3] = {"created", "accessed", "modified"};
        // Each time takes 8 bytes with the low half first. The high half is widened before the
        // shift, which would be undefined on 32 bits.
        for (int t = 0; t < 3; ++t)
            times.Set(TIME_NAMES[t], FileTimeTree(ItemField(item, at + 8 * t) |
                                                  static_cast<uint64_t>(ItemField(item, at + 8 * t + 4)) << 32));
    }
    ValueTree& texts = d.Set("texts", ValueTree::Object());
    // Other targets do not have the custom folder text, so asking for it would read past their
    // last one.
    int textCount = kf::ITEM_TEXTS + (kind == kf::TARGET_CUSTOM ? 1 : 0);
    // Starts at 1, as text 0 is the name already shown above.
    for (int i = 1; i < textCount; ++i) {
        const char* t = ItemText(item, i);
        if (*t) texts.Set(ITEM_TEXT_NAMES[i], ValueTree::String(Text(t, language)));
    }
    if ((ItemStatus(item) & kf::STORED_UNINSTALLER) && index != 0)
        Problem(where + ": the uninstaller item is not the first of its list");

    // Owner checks: a record names an existing one, and shares its data fields.
    bool ownerExists = ownerLanguage < languages_.size() && languages_[ownerLanguage].haveItems && ownerIndex >= 0 &&
                       static_cast<uint32_t>(ownerIndex) < languages_[ownerLanguage].items.count;
    // The checks below go through the owner's record, so the item is returned as described so far.
    if (!ownerExists) {
        Problem(where + ": its owner (language " + std::to_string(ownerLanguage) + ", item " +
                std::to_string(ownerIndex) + ") names no record");
        return d;
    }
    bool self = ownerLanguage == language && static_cast<uint32_t>(ownerIndex) == index;
    // Folders and files taken from the source medium have no bytes in the file data, so their data
    // fields are not compared or verified.
    bool stores = !(flags & (kf::ITEM_FOLDER | kf::ITEM_ON_SOURCE | kf::ITEM_FROM_SOURCE));
    // a patch names its base item, whose data is the old file, not the delta
    bool patch = (ItemStatus(item) & kf::STORED_PATCH) != 0;
    // Items that share an owner's data must repeat its four data fields.
    if (!self && stores && !patch) {
        const uint8_t* o = languages_[ownerLanguage].items.first;
        // The list has no index, so the walk goes record by record; ownerExists has shown that it
        // ends inside the list.
        for (int32_t k = 0; k < ownerIndex; ++k) o = o + ItemRecordSize(o);
        for (uint32_t field : {kf::ITEM_DATA_OFFSET, kf::ITEM_PACKED_SIZE, kf::ITEM_FILE_SIZE, kf::ITEM_CHECKSUM})
            if (ItemField(o, field) != ItemField(item, field)) {
                Problem(where + ": its data fields differ from those of its owner (language " +
                        std::to_string(ownerLanguage) + ", item " + std::to_string(ownerIndex) + ")");
                // One message per item is enough, however many fields differ.
                break;
            }
    }
    // An item that shares its owner's data is left out, since that data is checked at the owner. A
    // patch has a delta of its own even though it names another item as owner.
    if ((self || patch) && stores && !preview_) VerifyItem(where, item, d);
    return d;
}

// Checks in two stages: that the data lies within the known volumes, which costs no reading, and
// with verify_ set also that it unpacks to the recorded size and checksum.
void Inspector::VerifyItem(const std::string& where, const uint8_t* item, ValueTree& tree) {
    uint32_t offset = ItemField(item, kf::ITEM_DATA_OFFSET);
    uint32_t packed = ItemField(item, kf::ITEM_PACKED_SIZE);
    bool download = ItemFlags(item) & kf::ITEM_DOWNLOAD;
    if (packed < 1) {
        Problem(where + ": stores no data (packed size 0)");
        return;
    }
    uint64_t declared = data_.Declared();
    // Downloaded items lie outside the file data, so the limit does not apply to them. The sum is
    // taken in 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 and pass.
    if (!download && static_cast<uint64_t>(offset) + packed > declared) {
        // Asks for the first byte that is missing. With 1000 bytes declared, an item of 200 bytes
        // at 900 begins in a file that is there, so it is 1000 that leads to the missing one.
        Problem(where + ": its data at " + Hex(offset) + " (" + std::to_string(packed) + " bytes) lies in " +
                data_.Where(std::max<uint64_t>(offset, declared)) + ", which is missing beside the setup file");
        return;
    }
    if (!verify_) return;
    ItemContent c =
        ReadItemContent(data_, lists_, item, settingsParsed_ && settings_.downloadBase ? settings_.downloadBase : "");
    // Set before the result is judged, so a file that fails its check still shows its method.
    if (c.method) tree.Set("method", ValueTree::String(MethodName(c.method) ? MethodName(c.method) : Hex(c.method)));
    else if (ItemStatus(item) & kf::STORED_PATCH) tree.Set("method", ValueTree::String("delta"));
    // Data that is not at hand proves nothing wrong, so it becomes a note and the setup file can
    // still be sound.
    if (c.baseMissing || c.notAtHand) {
        tree.Set("verified", ValueTree::Bool(false));
        tree.Set("note", ValueTree::String(c.why));
        return;
    }
    if (!c.why.empty()) {
        Problem(where + ": " + c.why);
        return;
    }
    tree.Set("verified", ValueTree::Bool(true));
}

}  // namespace

// Throws BuildError when the file cannot be read; whatever is wrong inside it comes back in the
// problems.
Inspection InspectSetup(const std::filesystem::path& setup, bool verify) { return Inspector(setup, verify).Run(); }

// Writes the tree in one of two forms and returns 0 for a sound file and 1 for one with problems.
int PrintInspection(const Inspection& inspection, bool json, std::ostream& out) {
    if (json) inspection.tree.WriteJson(out);
    else inspection.tree.WriteText(out);
    return inspection.problems.empty() ? 0 : 1;
}

}  // namespace kb
