// Finds the setup data behind the program image, walks its chunks and
// loads the records. Every size is checked against the file and every
// record is checked before use: a damaged file fails the load, it is never
// read outside its buffers.
#include "setupdata/loader.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/reader.h"
#include "setupdata/volume_digest.h"

SetupData g_data;
CurrentLanguage g_lang = {-1, nullptr, 0, nullptr};

namespace {

// Largest record the loader accepts: far above any real package, low
// enough that a damaged size cannot ask for the whole address space.
constexpr uint32_t MAX_RECORD_SIZE = 256u << 20;

enum LoadCode { LOAD_OK = 0, LOAD_READ = 1, LOAD_NO_MEMORY = 5, LOAD_NO_SLOT = 12, LOAD_INVALID = 31 };

// State of one walk that later chunks depend on. It ends with LoadSetupData; what must outlive the
// walk goes to g_data or g_setup.
struct ChunkLoop {
    FileHandle file;
    int64_t fileSize;
    int chosenBackdrop;  // -1: none; n > 0: skip n more backdrop images
    bool complete;
    bool haveBackdropList;
};

bool IsMarkerAt(const uint8_t* p) { return kf::LoadU16(p) == kf::MARKER_HEAD && kf::LoadU32(p + 2) == kf::MARKER_TAIL; }

// Loads a payload as a blob, refusing a second one of the same kind.
int LoadBlob(ChunkLoop& loop, uint32_t flags, uint32_t size, SetupData::Blob* blob) {
    // A non-null pointer marks the kind as taken. This holds for an empty record too, because
    // ReadChunkPayload allocates at least one byte. The blob keeps its memory even when the caller
    // then rejects the content; ReleaseSetupData frees it.
    if (blob->data) return LOAD_INVALID;
    return ReadChunkPayload(loop.file, flags, size, &blob->data, &blob->size);
}

bool HasZero(const SetupData::Blob& b) {
    for (uint32_t i = 0; i < b.size; ++i)
        if (b.data[i] == 0) return true;
    return false;
}

// Every picture offset names a bitmap header inside the table.
bool CheckPictureTable(const SetupData::Blob& b) {
    kf::Reader r = kf::MakeReader(b.data, b.size);
    uint32_t count = kf::GetU32(r, 0);
    // The count must have been read before b.size - 4 is computed, or a shorter table would make
    // the subtraction wrap. A 20-byte table has room for at most (20 - 4) / 4 = 4 offsets. The
    // bound also keeps 4 * i below from overflowing.
    if (!r.ok || count > (b.size - 4) / 4) return false;
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t at = kf::GetU32(r, 4 * i);
        // 40 bytes is the size of a BITMAPINFOHEADER. Offset 0 is accepted without a header behind
        // it.
        if (at != 0 && !kf::Has(r, at, 40)) return false;
    }
    return true;
}

// Appends a language at the next free index. Item lists and other per-language chunks attach to
// the language loaded last, so their place in the file decides which language they belong to.
int LoadLanguage(ChunkLoop& loop, uint32_t flags, uint32_t size) {
    int index = g_data.languageCount;
    if (index >= kf::MAX_LANGUAGES) return LOAD_INVALID;
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    int rc = ReadChunkPayload(loop.file, flags, size, &raw, &rawSize);
    if (rc) return rc;
    g_data.languageCount = index + 1;  // owned from here on, released with the rest
    LanguageRecord* language = &g_data.language[index];
    language->raw = raw;
    language->size = rawSize;
    if (!ParseLanguage(raw, rawSize, language)) return LOAD_INVALID;
    g_data.installSlot[index] = static_cast<char*>(MemAllocZero(kf::PATH_SIZE));
    if (!g_data.installSlot[index]) return LOAD_NO_SLOT;
    DefaultInstallDir(language);
    // The slot starts with what g_buf.installDir holds after DefaultInstallDir. SelectLanguage
    // later exchanges the buffer with these slots.
    CopyText(g_data.installSlot[index], g_buf.installDir, kf::PATH_SIZE);
    return LOAD_OK;
}

int LoadExtensionLibrary(ChunkLoop& loop, uint32_t flags, uint32_t size) {
    if (g_data.extensionLibrary.data) return LOAD_OK;  // the first one counts
    SetupData::Blob lib = {nullptr, 0};
    int rc = ReadChunkPayload(loop.file, flags, size, &lib.data, &lib.size);
    if (rc) return rc;
    // The settings must have come earlier in the file, since the expected first word is computed
    // from them. On a mismatch the record is dropped without failing the load, and the stored
    // pointer stays null, so a later chunk of this kind is still tried.
    bool genuine = g_data.haveSettings && lib.size > 4 &&
                   kf::LoadU32(lib.data) == kf::GuardWord(g_data.settings.raw + kf::SET_GUARD_SOURCE);
    if (!genuine) {
        MemFree(&lib.data);
        return LOAD_OK;
    }
    // Moves the content down over the guard word, going upwards so that no byte is overwritten
    // before it is read. data has to remain the allocated pointer because MemFree gets it later. A
    // record of 104 bytes leaves 100.
    for (uint32_t i = 4; i < lib.size; ++i) lib.data[i - 4] = lib.data[i];
    lib.size -= 4;
    g_data.extensionLibrary = lib;
    return LOAD_OK;
}

// Stores one payload or passes over it. Cases that call ReadChunkPayload rely on the file standing
// at payloadPos, where ReadChunkAt leaves it. LOAD_OK also covers skipped chunks and unknown
// kinds; another value ends the walk.
int HandleChunk(ChunkLoop& loop, uint16_t kind, uint32_t flags, uint32_t size, int64_t payloadPos) {
    const bool continuation = g_setup.continuationLanguage != 0;
    const int lang = g_data.languageCount - 1;
    switch (kind) {
    case kf::CHUNK_SETTINGS: {
        if (g_data.haveSettings) return LOAD_INVALID;
        uint8_t* raw = nullptr;
        uint32_t rawSize = 0;
        int rc = ReadChunkPayload(loop.file, flags, size, &raw, &rawSize);
        if (rc) return rc;
        // Stored before parsing, so that ReleaseSetupData frees the record even when ParseSettings
        // rejects it.
        g_data.settings.raw = raw;
        g_data.settings.size = rawSize;
        if (!ParseSettings(raw, rawSize, &g_data.settings)) return LOAD_INVALID;
        g_data.haveSettings = true;
        uint32_t setFlags = kf::LoadU32(raw + kf::SET_FLAGS);
        if (setFlags & kf::SETTINGS_SILENT) {
            // The flag is cleared in the record itself, so code that reads these settings later no
            // longer finds it set.
            if (g_setup.visibleOverride)
                kf::StoreU32(raw + kf::SET_FLAGS, setFlags & ~static_cast<uint32_t>(kf::SETTINGS_SILENT));
            else g_setup.silent = true;
        }
        return LOAD_OK;
    }
    case kf::CHUNK_PICTURE_TABLE: {
        if (continuation) return LOAD_OK;
        int rc = LoadBlob(loop, flags, size, &g_data.pictureTable);
        return rc ? rc : (CheckPictureTable(g_data.pictureTable) ? LOAD_OK : LOAD_INVALID);
    }
    case kf::CHUNK_BACKDROP_IMAGE:
        if (continuation) return LOAD_OK;
        // 0 means that this image is the one to load. Starting from 2, the first image lowers the
        // value to 1 and the second to 0; the third is loaded and sets it to -1, which skips the
        // rest.
        if (loop.chosenBackdrop == 0) {
            loop.chosenBackdrop = -1;
            return LoadBlob(loop, flags, size, &g_data.backdrop);
        }
        if (loop.chosenBackdrop > 0) --loop.chosenBackdrop;
        return LOAD_OK;
    case kf::CHUNK_TITLE_TEXT: {
        int rc = LoadBlob(loop, flags, size, &g_data.titleText);
        // A zero byte somewhere in the blob guarantees that reading it as a C string ends inside
        // the buffer.
        return rc ? rc : (HasZero(g_data.titleText) ? LOAD_OK : LOAD_INVALID);
    }
    case kf::CHUNK_EXTENSION_LIBRARY: return continuation ? LOAD_OK : LoadExtensionLibrary(loop, flags, size);
    case kf::CHUNK_ITEM_LIST: {
        if (lang < 0 || g_data.items[lang].raw) return LOAD_INVALID;
        uint8_t* raw = nullptr;
        uint32_t rawSize = 0;
        int rc = ReadChunkPayload(loop.file, flags, size, &raw, &rawSize);
        if (rc) return rc;
        if (!ParseItemList(raw, rawSize, &g_data.items[lang])) {
            MemFree(&raw);
            return LOAD_INVALID;
        }
        return LOAD_OK;
    }
    case kf::CHUNK_PREVIEW_REQUEST: {
        uint8_t request[kf::PREVIEW_REQUEST_SIZE];
        if (size < kf::PREVIEW_REQUEST_SIZE || FileSeek(loop.file, payloadPos, SEEK_FROM_START) < 0 ||
            FileRead(loop.file, request, sizeof request))
            return LOAD_INVALID;
        g_setup.previewMode = true;
        g_data.previewPage = kf::LoadU16(request);
        g_data.previewLanguage = kf::LoadU16(request + 2);
        // The end marker only adds to this flag, so with a preview request the load counts as
        // complete whatever amount of data follows. The requested language is checked in
        // LoadSetupData, once the languages have been counted.
        loop.complete = true;
        return LOAD_OK;
    }
    case kf::CHUNK_TITLE_FONT: {
        int rc = LoadBlob(loop, flags, size, &g_data.titleFont);
        return rc ? rc : (g_data.titleFont.size >= kf::TITLE_FONT_SIZE ? LOAD_OK : LOAD_INVALID);
    }
    case kf::CHUNK_LANGUAGE: return LoadLanguage(loop, flags, size);
    case kf::CHUNK_UNINSTALLER_IMAGE: return LoadBlob(loop, flags, size, &g_data.uninstaller);
    case kf::CHUNK_INI_ENTRIES:
    case kf::CHUNK_REGISTRY_ENTRIES:
    case kf::CHUNK_TEXT_EDITS:
    case kf::CHUNK_UNINSTALL_DATA: {
        if (lang < 0) return LOAD_INVALID;  // a per-language chunk before any language
        SetupData::Blob* blob = kind == kf::CHUNK_INI_ENTRIES        ? &g_data.ini[lang]
                                : kind == kf::CHUNK_REGISTRY_ENTRIES ? &g_data.registry[lang]
                                : kind == kf::CHUNK_TEXT_EDITS       ? &g_data.textEdits[lang]
                                                                     : &g_data.uninstallData[lang];
        return LoadBlob(loop, flags, size, blob);
    }
    case kf::CHUNK_SCREEN_SIZES: {
        if (continuation) return LOAD_OK;
        if (loop.haveBackdropList) return LOAD_INVALID;
        SetupData::Blob list = {nullptr, 0};
        int rc = ReadChunkPayload(loop.file, flags, size, &list.data, &list.size);
        if (rc) return rc;
        // The list has to precede the images: chosenBackdrop starts at -1, and images met before
        // the choice are skipped. The list serves only this choice and is freed at once.
        int chosen = ChooseBackdrop(list.data, list.size, g_setup.screenWidth, g_setup.screenHeight);
        MemFree(&list.data);
        if (chosen == BACKDROP_INVALID) return LOAD_INVALID;
        loop.haveBackdropList = true;
        loop.chosenBackdrop = chosen;
        return LOAD_OK;
    }
    case kf::CHUNK_EXTENSION_DATA: return LoadBlob(loop, flags, size, &g_data.extensionData);
    case kf::CHUNK_VOLUME_DIGESTS: {
        int rc = LoadBlob(loop, flags, size, &g_data.volumeDigests);
        return rc ? rc
                  : (CheckVolumeDigests(g_data.volumeDigests.data, g_data.volumeDigests.size) ? LOAD_OK : LOAD_INVALID);
    }
    case kf::CHUNK_END: {
        uint8_t t[4];
        if (FileSeek(loop.file, payloadPos, SEEK_FROM_START) < 0 || FileRead(loop.file, t, 4)) return LOAD_READ;
        uint32_t dataSize = kf::LoadU32(t);
        if (dataSize != size) return LOAD_INVALID;  // header and size field must agree
        g_data.endMarkerSizePos = payloadPos;
        g_data.dataStart = payloadPos + 4;
        g_data.dataSize = dataSize;
        // A continuation file must end right behind the size field, while otherwise the announced
        // data must fit in the file: with payloadPos 1000 and dataSize 500, at least 1504 bytes. A
        // shortfall is no error code here; the walk succeeds and LoadSetupData reports the
        // incomplete file.
        if (continuation) loop.complete = loop.complete || loop.fileSize == payloadPos + 4;
        else loop.complete = loop.complete || loop.fileSize >= payloadPos + 4 + static_cast<int64_t>(dataSize);
        return LOAD_OK;
    }
    default: return LOAD_OK;
    }
}

// One header of the chunk list.
struct ChunkAt {
    uint16_t kind;
    uint16_t flags;
    uint32_t size;
    int64_t payloadPos;
};

// Reads the chunk header at pos; false when it cannot be read.
bool ReadChunkAt(FileHandle file, int64_t pos, ChunkAt* chunk) {
    uint8_t header[kf::CHUNK_HEADER_SIZE];
    if (FileSeek(file, pos, SEEK_FROM_START) < 0 || FileRead(file, header, sizeof header)) return false;
    chunk->kind = kf::LoadU16(header);
    chunk->flags = kf::LoadU16(header + 2);
    chunk->size = kf::LoadU32(header + 4);
    chunk->payloadPos = pos + kf::CHUNK_HEADER_SIZE;
    return true;
}

// Walks the chunk list from firstChunk; true when the EndMarker was reached.
bool WalkChunks(ChunkLoop& loop, int64_t firstChunk) {
    ChunkAt chunk;
    // The next position comes from the header alone, so a handler may leave its payload unread.
    // Positions have 64 bits, so adding a 32-bit size does not wrap, and every step advances by at
    // least one header, which ends the loop at the latest when reading fails.
    for (int64_t pos = firstChunk;; pos = chunk.payloadPos + chunk.size) {
        if (!ReadChunkAt(loop.file, pos, &chunk)) {
            g_data.loadError = LOAD_READ;
            return false;
        }
        if (chunk.size == 0 && chunk.kind != kf::CHUNK_END) continue;
        // The end marker is exempt because its size counts the data behind it; HandleChunk
        // compares that with the file size.
        if (chunk.kind != kf::CHUNK_END && chunk.payloadPos + chunk.size > loop.fileSize) {
            g_data.loadError = LOAD_READ;  // the file ends inside this payload
            return false;
        }
        int rc = HandleChunk(loop, chunk.kind, chunk.flags, chunk.size, chunk.payloadPos);
        if (rc) {
            g_data.loadError = rc;
            return false;
        }
        if (chunk.kind == kf::CHUNK_END) return true;
    }
}

}  // namespace

// Searches one window of the file byte by byte and takes the first marker. *firstChunk is set only
// on success, to the offset right behind the marker.
bool LocateSetupData(FileHandle file, int64_t* firstChunk) {
    int64_t fileSize = FileSize(file);
    if (fileSize <= kf::MARKER_READ_FROM) return false;
    uint32_t n = kf::MARKER_READ_SIZE;
    // A file that ends inside the window shortens it, so that no more is requested than the file
    // holds.
    if (fileSize - kf::MARKER_READ_FROM < n) n = static_cast<uint32_t>(fileSize - kf::MARKER_READ_FROM);
    uint8_t* window = static_cast<uint8_t*>(MemAlloc(n));
    if (!window) return false;
    bool found = false;
    if (FileSeek(file, kf::MARKER_READ_FROM, SEEK_FROM_START) >= 0 && FileRead(file, window, n) == 0) {
        for (uint32_t i = kf::MARKER_SCAN_FROM - kf::MARKER_READ_FROM; i + kf::MARKER_SIZE <= n; ++i) {
            if (IsMarkerAt(window + i)) {
                *firstChunk = kf::MARKER_READ_FROM + i + kf::MARKER_SIZE;
                found = true;
                break;
            }
        }
    }
    MemFree(&window);
    return found;
}

// Reads the payload at the current file position, unpacking it if flagged. On success the caller
// owns *record and releases it with MemFree; it is non-null even for an empty record. On failure
// *record is null and *outSize is 0.
int ReadChunkPayload(FileHandle file, uint32_t flags, uint32_t size, uint8_t** record, uint32_t* outSize) {
    *record = nullptr;
    *outSize = 0;
    if (!(flags & kf::CHUNK_COMPRESSED)) {
        if (size > MAX_RECORD_SIZE) return LOAD_INVALID;
        uint8_t* data = static_cast<uint8_t*>(MemAlloc(size ? size : 1));
        if (!data) return LOAD_NO_MEMORY;
        if (FileRead(file, data, size)) {
            MemFree(&data);
            return LOAD_READ;
        }
        *record = data;
        *outSize = size;
        return LOAD_OK;
    }
    uint8_t head[4];
    if (size < kf::PACKED_PAYLOAD_HEAD) return LOAD_INVALID;
    if (FileRead(file, head, 4)) return LOAD_READ;
    // The payload begins with its unpacked size in 4 bytes; the other size - 4 bytes are the
    // packed stream. The announced size determines the buffer and is passed on as the output
    // limit, so it is checked before allocating.
    uint32_t unpacked = kf::LoadU32(head);
    if (unpacked > MAX_RECORD_SIZE) return LOAD_INVALID;
    uint8_t* data = static_cast<uint8_t*>(MemAllocZero(unpacked ? unpacked : 1));
    if (!data) return LOAD_NO_MEMORY;
    StreamHolder holder = {file};
    uint32_t produced = 0;
    int rc = DecompressToMemory(data, &holder, unpacked, size - 4, &produced);
    if (rc == DECOMP_OK && produced != unpacked) rc = DECOMP_DATA_ERROR;  // shorter than it says
    if (rc != DECOMP_OK) {
        MemFree(&data);
        return rc == DECOMP_NO_MEMORY ? LOAD_NO_MEMORY : rc == DECOMP_READ_ERROR ? LOAD_READ : LOAD_INVALID;
    }
    *record = data;
    *outSize = unpacked;
    return LOAD_OK;
}

// Loads all records and makes one language current. On failure, records loaded so far stay in
// g_data until ReleaseSetupData. loadError is left untouched when the file cannot be opened, has
// no marker or is incomplete.
bool LoadSetupData() {
    CopyText(g_buf.dataFile, g_setup.sourceDir, kf::PATH_SIZE);  // the volume reader starts here
    FileHandle file = FileOpenRead(g_setup.sourceDir);
    if (file == NO_FILE) return false;
    ChunkLoop loop = {file, FileSize(file), -1, false, false};
    int64_t firstChunk = 0;
    bool walked = loop.fileSize > 0 && LocateSetupData(file, &firstChunk) && WalkChunks(loop, firstChunk);
    FileClose(file);
    if (!walked) return false;
    // the settings and a language must be there; owners and the preview language must exist
    if (!g_data.haveSettings || g_data.languageCount == 0 || g_data.previewLanguage >= g_data.languageCount ||
        !CheckItemOwners(g_data.items, g_data.languageCount)) {
        g_data.loadError = LOAD_INVALID;
        return false;
    }
    // Without a preview request previewLanguage is 0, which selects the first language. This has
    // to precede LangText below, which finds no message until a language is current.
    SelectLanguage(g_data.previewLanguage);
    if (loop.complete) return true;
    const char* text = LangText(kf::SECTION_MESSAGES, kf::MSG_DATA_INVALID);
    if (*text && !g_setup.silent) ShowMessage(text, MSGBOX_ICONINFORMATION);
    return false;
}

// Reads headers only and leaves g_data alone. The result is 0 when there is no marker, a header
// cannot be read or the size field lies beyond the end of the file. An end marker whose payload
// starts at 1000 gives 1004.
int64_t SetupDataLength(FileHandle file) {
    int64_t pos = 0;
    int64_t fileSize = FileSize(file);
    if (!LocateSetupData(file, &pos)) return 0;
    ChunkAt chunk;
    for (;; pos = chunk.payloadPos + chunk.size) {
        if (!ReadChunkAt(file, pos, &chunk)) return 0;
        if (chunk.kind == kf::CHUNK_END) return chunk.payloadPos + 4 <= fileSize ? chunk.payloadPos + 4 : 0;
    }
}

void SelectLanguage(int index) {
    if (index < 0 || index >= g_data.languageCount) return;
    // Saves the directory of the language being left before the buffer is overwritten below, so
    // each language keeps its own. On the first selection the index is -1 and nothing is saved, as
    // the buffer still holds a leftover from loading.
    if (g_lang.index >= 0) CopyText(g_data.installSlot[g_lang.index], g_buf.installDir, kf::PATH_SIZE);
    g_lang.index = index;
    g_setup.hostLanguage = index;  // a library sees the choice at once
    g_lang.record = &g_data.language[index];
    g_lang.itemCount = g_data.items[index].count;
    g_lang.firstItem = g_data.items[index].first;
    CopyText(g_buf.installDir, g_data.installSlot[index], kf::PATH_SIZE);
}

// Items are reached by stepping from the first one, so the cost grows with the index; index 3
// takes three NextItem calls. The count check keeps the steps inside the list. The pointer leads
// into the loaded record and is invalid after ReleaseSetupData.
uint8_t* ItemAt(int language, int32_t index) {
    if (language < 0 || language >= g_data.languageCount || index < 0) return nullptr;
    const ItemList& list = g_data.items[language];
    if (static_cast<uint32_t>(index) >= list.count) return nullptr;
    uint8_t* item = list.first;
    for (int32_t i = 0; i < index; ++i) item = NextItem(item);
    return item;
}

uint8_t* OwnerItem(const uint8_t* item) {
    // A stored index above 2147483647 becomes negative in the cast, which ItemAt answers with null
    // like other indexes out of range.
    return ItemAt(kf::LoadU16(item + kf::ITEM_OWNER_LANGUAGE),
                  static_cast<int32_t>(kf::LoadU32(item + kf::ITEM_OWNER_INDEX)));
}

void ReleaseSetupData() {
    // Comes first, while the loaded records and the library's own bytes still exist.
    UnloadExtension();
    SetupData::Blob* blobs[] = {&g_data.extensionData, &g_data.extensionLibrary, &g_data.pictureTable,
                                &g_data.backdrop,      &g_data.uninstaller,      &g_data.titleFont,
                                &g_data.titleText,     &g_data.volumeDigests};
    for (SetupData::Blob* b : blobs) MemFree(&b->data);
    MemFree(&g_data.settings.raw);
    // Goes over all slots instead of languageCount, so a partly finished load is released the same
    // way.
    for (int i = 0; i < kf::MAX_LANGUAGES; ++i) {
        MemFree(&g_data.language[i].raw);
        MemFree(&g_data.items[i].raw);
        MemFree(&g_data.ini[i].data);
        MemFree(&g_data.registry[i].data);
        MemFree(&g_data.textEdits[i].data);
        MemFree(&g_data.uninstallData[i].data);
        MemFree(&g_data.installSlot[i]);
    }
    // A new load depends on zeroed fields: LoadBlob takes a non-null pointer for a duplicate, and
    // languageCount is the next free index.
    char* p = reinterpret_cast<char*>(&g_data);
    for (unsigned i = 0; i < sizeof g_data; ++i) p[i] = 0;
    // These pointers led into the memory just released. Index -1 also keeps the next
    // SelectLanguage from saving into an install slot that is gone.
    g_lang.index = -1;
    g_lang.record = nullptr;
    g_lang.itemCount = 0;
    g_lang.firstItem = nullptr;
}
