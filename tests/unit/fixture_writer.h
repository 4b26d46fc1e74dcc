// A small writer of setup files for the setup program's tests and fuzz
// seeds. It knows the container and the record layouts and nothing of the
// builder: each test states the bytes it needs, damaged ones included.
//
//   fx::SetupFile f;
//   f.Chunk(kf::CHUNK_SETTINGS, fx::Settings())
//    .Chunk(kf::CHUNK_LANGUAGE, fx::Language().Build(), fx::ZLIB)
//    .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}))
//    .End(fileData);
//   dir.Write("setup.exe", f.Image());   // filler, marker at 1020, chunks
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <stdint.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "kestra_format.h"

namespace fx {

using Bytes = std::vector<uint8_t>;

inline void Set16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    kf::StoreU16(&b[at], v);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    kf::StoreU32(&b[at], v);
}
inline void Add16(Bytes& b, uint16_t v) { Set16(b, b.size(), v); }
inline void Add32(Bytes& b, uint32_t v) { Set32(b, b.size(), v); }
inline void AddText(Bytes& b, const std::string& s) { b.insert(b.end(), s.c_str(), s.c_str() + s.size() + 1); }
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A text section: u16 count, then the texts.
inline Bytes Section(const std::vector<std::string>& texts) {
    Bytes b;
    Add16(b, static_cast<uint16_t>(texts.size()));
    for (const std::string& t : texts) AddText(b, t);
    return b;
}

// Appends data behind a record's fixed head; returns its offset.
inline uint32_t Append(Bytes& record, const Bytes& data) {
    uint32_t at = static_cast<uint32_t>(record.size());
    record.insert(record.end(), data.begin(), data.end());
    return at;
}
inline uint32_t AppendText(Bytes& record, const std::string& s) {
    Bytes t = Str(s);
    t.push_back(0);
    return Append(record, t);
}

// ---- records -------------------------------------------------------------------

constexpr char GUARD_SOURCE[] = "guard-src!";  // 10 bytes

// A SetupSettings record: the fixed head with flags and guard source, and
// an optional autorun key text behind it.
inline Bytes Settings(uint32_t flags = 0, const std::string& autorunKey = "") {
    Bytes b(kf::SET_FIXED_SIZE, 0);
    Set32(b, kf::SET_FLAGS, flags);
    Set32(b, kf::SET_WIZARD_WIDTH, 500);
    Set32(b, kf::SET_WIZARD_HEIGHT, 360);
    for (uint32_t i = 0; i < kf::SET_GUARD_SOURCE_SIZE; ++i) b[kf::SET_GUARD_SOURCE + i] = GUARD_SOURCE[i];
    if (!autorunKey.empty()) {
        Set32(b, kf::SET_AUTORUN_ROOT, 0x80000002u);
        Set32(b, kf::SET_AUTORUN_KEY, AppendText(b, autorunKey));
    }
    return b;
}

inline uint32_t Guard() { return kf::GuardWord(reinterpret_cast<const uint8_t*>(GUARD_SOURCE)); }

// A LanguageRecord. Texts left empty are absent (offset 0); sections not in
// the map are absent.
struct Language {
    uint8_t flags = kf::LANGF_FOLDER_CHANGEABLE;
    uint32_t pageFlags = 0;
    std::string uninstallName = "Demo";
    std::string name = "English";
    std::string defaultFolder = "C:\\Demo";
    Bytes pages = {0, 3, 4, 5, 6, kf::PAGE_END};  // padded with PAGE_END to 15 bytes
    std::map<int, std::vector<std::string>> sections = {
        {kf::SECTION_MESSAGES, {"Demo Setup"}},
    };

    // Sets text `index` of section 7, growing the section with empty texts.
    Language& Message(int index, const std::string& text) {
        std::vector<std::string>& s = sections[kf::SECTION_MESSAGES];
        if (s.size() <= static_cast<size_t>(index)) s.resize(index + 1);
        s[index] = text;
        return *this;
    }

    Bytes Build() const {
        Bytes b(kf::LANG_FIXED_SIZE, 0);
        b[kf::LANG_FLAGS] = flags;
        Set32(b, kf::LANG_PAGE_FLAGS, pageFlags);
        Set32(b, kf::LANG_ROOT_KEY, 2);
        const std::pair<uint32_t, const std::string*> texts[] = {{kf::LANG_UNINSTALL_NAME, &uninstallName},
                                                                 {kf::LANG_NAME, &name},
                                                                 {kf::LANG_DEFAULT_FOLDER, &defaultFolder}};
        for (const auto& [field, text] : texts)
            if (!text->empty()) Set32(b, field, AppendText(b, *text));
        for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE; ++i)
            b[kf::LANG_PAGES + i] = i < pages.size() ? pages[i] : kf::PAGE_END;
        for (const auto& [index, list] : sections) Set32(b, kf::LANG_SECTIONS + 4 * index, Append(b, Section(list)));
        return b;
    }
};

// An ItemRecord; recordSize is computed unless set. The optional blocks
// are filled with recognisable bytes when the flags ask for them.
struct Item {
    uint16_t status = 0;
    uint32_t flags = kf::ITEM_OS_MASK;
    uint32_t extraFlags = 0;
    uint32_t targetKind = kf::TARGET_INSTALL_DIR;
    uint32_t dataOffset = 0, packedSize = 0, fileSize = 0, checksum = 0;
    uint16_t ownerLanguage = 0;
    int32_t ownerIndex = 0;
    std::vector<std::string> texts = {"app.exe", "", "", "", "", "", "", "", ""};
    int recordSize = -1;  // -1: the true size

    Item& Texts(std::vector<std::string> t) {
        texts = std::move(t);
        return *this;
    }
    Item& Owner(uint16_t language, int32_t index) {
        ownerLanguage = language;
        ownerIndex = index;
        return *this;
    }

    Bytes Build() const {
        Bytes b(kf::ITEM_FIXED_SIZE, 0);
        Set16(b, kf::ITEM_STATUS, status);
        Set32(b, kf::ITEM_DATA_OFFSET, dataOffset);
        Set32(b, kf::ITEM_PACKED_SIZE, packedSize);
        Set32(b, kf::ITEM_FILE_SIZE, fileSize);
        Set32(b, kf::ITEM_CHECKSUM, checksum);
        Set32(b, kf::ITEM_FLAGS, flags);
        Set32(b, kf::ITEM_EXTRA_FLAGS, extraFlags);
        Set32(b, kf::ITEM_TARGET_KIND, targetKind);
        Set16(b, kf::ITEM_OWNER_LANGUAGE, ownerLanguage);
        Set32(b, kf::ITEM_OWNER_INDEX, static_cast<uint32_t>(ownerIndex));
        if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE))
            b.insert(b.end(), kf::ITEM_VERSION_BLOCK_SIZE, 0xEE);
        if (flags & kf::ITEM_HAS_TIMES) b.insert(b.end(), kf::ITEM_TIMES_BLOCK_SIZE, 0xDD);
        for (const std::string& t : texts) AddText(b, t);
        Set16(b, kf::ITEM_RECORD_SIZE, static_cast<uint16_t>(recordSize < 0 ? b.size() : recordSize));
        return b;
    }
};

// u32 count (the number of records unless given), then the records.
inline Bytes ItemList(const std::vector<Bytes>& records, int64_t count = -1) {
    Bytes b;
    Add32(b, static_cast<uint32_t>(count < 0 ? records.size() : count));
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// u32 count, then (width, height) pairs.
inline Bytes ScreenSizes(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    Bytes b;
    Add32(b, static_cast<uint32_t>(sizes.size()));
    for (const auto& [w, h] : sizes) {
        Add32(b, w);
        Add32(b, h);
    }
    return b;
}

// ---- the container ---------------------------------------------------------------

enum Pack {
    RAW = 0,
    ZLIB = kf::METHOD_ZLIB,
    BZIP2 = kf::METHOD_BZIP2,
    LZMA = kf::METHOD_LZMA,
    LZMA_X86 = kf::METHOD_LZMA_X86
};

// A packed stream as files store it: the method byte, then the stream.
// An LZMA stream as the setup program reads it, made by liblzma: the head
// (properties, dictionary, size), then raw LZMA1 without end marker. A
// 64 kB dictionary, so that larger data wraps the decoder's window.
inline Bytes LzmaStream(const Bytes& data, bool x86, uint32_t dict = 1u << 16) {
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = dict;
    o.ext_flags = 0;
    lzma_filter chain[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes stream(kf::LZMA_HEAD + data.size() + data.size() / 8 + 1024);
    stream[0] = static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc);
    kf::StoreU32(&stream[1], dict);
    kf::StoreU32(&stream[5], static_cast<uint32_t>(data.size()));
    size_t size = kf::LZMA_HEAD;
    lzma_raw_buffer_encode(x86 ? chain : chain + 1, nullptr, data.data(), data.size(), stream.data(), &size,
                           stream.size());
    stream.resize(size);
    return stream;
}

// A bzip2 stream in blocks of block100k × 100 kB, without the method byte.
inline Bytes Bzip2Stream(const Bytes& data, int block100k) {
    Bytes stream(data.size() + data.size() / 50 + 1024);
    unsigned int size = static_cast<unsigned int>(stream.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &size,
                             const_cast<char*>(data.empty() ? "" : reinterpret_cast<const char*>(data.data())),
                             static_cast<unsigned int>(data.size()), block100k, 0, 0);
    stream.resize(size);
    return stream;
}

inline Bytes MethodStream(uint8_t method, const Bytes& data) {
    Bytes stream(data.size() + data.size() / 50 + 1024);
    const Bytef* source = data.empty() ? reinterpret_cast<const Bytef*>("") : data.data();
    if (method == kf::METHOD_LZMA || method == kf::METHOD_LZMA_X86) {
        stream = LzmaStream(data, method == kf::METHOD_LZMA_X86);
    } else if (method == kf::METHOD_BZIP2) {
        stream = Bzip2Stream(data, 9);
    } else {
        uLongf size = stream.size();
        compress2(stream.data(), &size, source, data.size(), 9);
        stream.resize(size);
    }
    stream.insert(stream.begin(), method);
    return stream;
}

// The compressed payload of a record: u32 unpacked size, method byte, stream.
inline Bytes Packed(const Bytes& record, Pack method) {
    Bytes stream = MethodStream(static_cast<uint8_t>(method), record);
    Bytes b;
    Add32(b, static_cast<uint32_t>(record.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

inline Bytes Marker() {
    Bytes b(kf::MARKER_SIZE);
    kf::StoreU16(b.data(), kf::MARKER_HEAD);
    kf::StoreU32(b.data() + 2, kf::MARKER_TAIL);
    return b;
}

// Program-image stand-in: consecutive bytes always differ, so it never
// holds the marker (which starts with two equal bytes).
inline Bytes Filler(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 % 251);
    return b;
}

class SetupFile {
public:
    // A chunk holding record, stored as is or compressed.
    SetupFile& Chunk(uint16_t kind, const Bytes& record, Pack pack = RAW) {
        return RawChunk(kind, pack == RAW ? 0 : kf::CHUNK_COMPRESSED, pack == RAW ? record : Packed(record, pack));
    }
    // A chunk whose header says size (by default the payload's length).
    SetupFile& RawChunk(uint16_t kind, uint16_t flags, const Bytes& payload, int64_t size = -1) {
        Add16(body_, kind);
        Add16(body_, flags);
        Add32(body_, static_cast<uint32_t>(size < 0 ? payload.size() : size));
        body_.insert(body_.end(), payload.begin(), payload.end());
        return *this;
    }
    // The EndMarker, its u32 T and the file data; the header and the field
    // say data.size() unless given.
    SetupFile& End(const Bytes& data = {}, int64_t headerT = -1, int64_t fieldT = -1) {
        endAt_ = body_.size();
        Add16(body_, kf::CHUNK_END);
        Add16(body_, 0);
        Add32(body_, static_cast<uint32_t>(headerT < 0 ? data.size() : headerT));
        Add32(body_, static_cast<uint32_t>(fieldT < 0 ? data.size() : fieldT));
        body_.insert(body_.end(), data.begin(), data.end());
        return *this;
    }
    SetupFile& Append(const Bytes& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Everything behind the marker.
    const Bytes& Body() const { return body_; }
    // Offset of the EndMarker header in Body().
    size_t EndAt() const { return endAt_; }

    // The whole file: filler up to markerAt, the marker, the body.
    Bytes Image(size_t markerAt = kf::MARKER_SCAN_FROM) const {
        Bytes b = Filler(markerAt);
        Bytes m = Marker();
        b.insert(b.end(), m.begin(), m.end());
        b.insert(b.end(), body_.begin(), body_.end());
        return b;
    }

private:
    Bytes body_;
    size_t endAt_ = 0;
};

}  // namespace fx
