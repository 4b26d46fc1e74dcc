/*
 * Turns bytes into a raw LZMA1 stream behind a small head, and back, through liblzma. Packing
 * looks at the start of the data for an x86 program header or for text, picks settings from that,
 * and fills the filter chain and the head from the same options so that they agree. A whole buffer
 * is encoded in one call, while the encoder class keeps a liblzma stream open and hands each piece
 * to its sink. The head does not say whether the x86 converter ran, so callers must keep that
 * beside the stream.
 */
#include "pack/lzma_codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "kestra_format.h"

namespace kb {

namespace {

constexpr uint32_t DICT_MIN = 4096;
constexpr size_t OUT_PIECE = 256 * 1024;
constexpr uint32_t PE_OFFSET_AT = 0x3C;

// The chain points at options in the same object, so this is filled in place and not copied
// afterwards: a copy's chain would still point at the old options. Three slots hold the converter,
// LZMA1 and the terminator.
struct Filters {
    lzma_options_lzma options{};
    lzma_filter chain[3]{};
};

// The filter chain for data of this size: [x86 converter,] LZMA1 without
// end marker, at preset 9 (normal mode, nice_len 64: the extreme mode
// packs programs no smaller and text 0.2 % smaller for a fifth more time;
// other nice lengths gave less per time) with the dictionary sized to the
// data.
void MakeFilters(Filters* f, uint64_t size, const LzmaSettings& s) {
    if (lzma_lzma_preset(&f->options, 9)) throw std::runtime_error("liblzma has no preset 9");
    f->options.dict_size = LzmaDictFor(size);
    f->options.lc = s.lc;
    f->options.lp = s.lp;
    f->options.pb = s.pb;
    f->options.ext_flags = 0;  // no end marker: the head gives the size
    int at = 0;
    if (s.x86) f->chain[at++] = {LZMA_FILTER_X86, nullptr};
    f->chain[at++] = {LZMA_FILTER_LZMA1EXT, &f->options};
    f->chain[at] = {LZMA_VLI_UNKNOWN, nullptr};
}

std::vector<uint8_t> Head(const lzma_options_lzma& o, uint64_t size) {
    std::vector<uint8_t> head(kf::LZMA_HEAD);
    // The default lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93; the x86 settings give 94 and the
    // text settings 3.
    head[0] = static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc);
    kf::StoreU32(head.data() + 1, o.dict_size);
    // Callers refuse sizes over 32 bits first, so the cast loses nothing.
    kf::StoreU32(head.data() + 5, static_cast<uint32_t>(size));
    return head;
}

void Check(lzma_ret r) {
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK && r != LZMA_STREAM_END) throw std::runtime_error("liblzma could not pack the data");
}

}  // namespace

uint32_t LzmaDictFor(uint64_t size) {
    // 5000 bytes get 8192; empty data keeps the minimum.
    uint32_t dict = DICT_MIN;
    while (dict < size && dict < LZMA_DICT_CAP) dict <<= 1;
    return dict;
}

bool LooksLikeX86Code(std::span<const uint8_t> start) {
    const uint8_t* p = start.data();
    const size_t n = start.size();
    if (n >= 20 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') {
        // little-endian, e_machine EM_386 or EM_X86_64
        const uint16_t machine = kf::LoadU16(p + 18);
        return p[5] == 1 && (machine == 3 || machine == 62);
    }
    if (n >= 8 && (p[0] == 0xCE || p[0] == 0xCF) && p[1] == 0xFA && p[2] == 0xED && p[3] == 0xFE) {
        const uint32_t cpu = kf::LoadU32(p + 4);  // Mach-O: CPU_TYPE_X86, with or without the 64-bit flag
        return cpu == 7 || cpu == 0x01000007;
    }
    if (n < PE_OFFSET_AT + 4 || p[0] != 'M' || p[1] != 'Z') return false;
    // Held in 64 bits so that adding 6 to an offset near 4 GiB cannot wrap past the bounds check.
    // A PE header beyond the bytes given counts as not x86.
    const uint64_t at = kf::LoadU32(p + PE_OFFSET_AT);
    if (at + 6 > n) return false;
    const uint16_t machine = kf::LoadU16(p + at + 4);
    return p[at] == 'P' && p[at + 1] == 'E' && p[at + 2] == 0 && p[at + 3] == 0 &&
           (machine == 0x14C || machine == 0x8664);
}

bool LooksLikeText(std::span<const uint8_t> start) {
    if (start.empty()) return false;
    // Bytes from 0x80 up pass, but a zero byte fails, so UTF-16 text with Latin letters is not
    // taken for text.
    for (uint8_t c : start)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) return false;
    return true;
}

LzmaSettings LzmaSettingsFor(std::span<const uint8_t> start) {
    // Cutting here gives the same settings whether a caller passes the whole data or just its
    // first bytes.
    start = start.first(std::min(start.size(), LZMA_SNIFF));
    LzmaSettings s;
    if (LooksLikeX86Code(start)) {
        // after the converter one more literal bit of context pays (0.35 %
        // on Linux programs); longer nice lengths did not
        s.x86 = true;
        // liblzma allows lc + lp up to 4, so lp has to stay 0 here.
        s.lc = 4;
    } else if (LooksLikeText(start)) {
        s.pb = 0;  // text has no alignment worth two position bits
    }
    return s;
}

std::vector<uint8_t> CompressLzma(std::span<const uint8_t> data, const LzmaSettings& settings) {
    if (data.size() > 0xFFFFFFFFu) throw std::runtime_error("LZMA streams hold at most 4 GiB");
    Filters f;
    MakeFilters(&f, data.size(), settings);
    std::vector<uint8_t> out = Head(f.options, data.size());
    const size_t head = out.size();
    // LZMA1 has no stored blocks: data it cannot shrink grows, by at most
    // about 1.6 % (9 bits and a little per byte)
    out.resize(head + data.size() + data.size() / 8 + 1024);
    // The encoder appends from pos and moves it to the end of its output, which keeps the head in
    // front and gives the final size.
    size_t pos = head;
    Check(lzma_raw_buffer_encode(f.chain, nullptr, data.data(), data.size(), out.data(), &pos, out.size()));
    out.resize(pos);
    return out;
}

std::vector<uint8_t> CompressLzmaAuto(std::span<const uint8_t> data, uint8_t* method) {
    const LzmaSettings settings = LzmaSettingsFor(data);
    *method = settings.x86 ? kf::METHOD_LZMA_X86 : kf::METHOD_LZMA;
    return CompressLzma(data, settings);
}

LzmaEncoder::LzmaEncoder(uint64_t size, const LzmaSettings& settings,
                         std::function<void(std::span<const uint8_t>)> sink)
    : sink_(std::move(sink)), buffer_(OUT_PIECE) {
    // The head goes out before any data and cannot be changed later, so the pieces given to Add
    // must total exactly this size.
    if (size > 0xFFFFFFFFu) throw std::runtime_error("LZMA streams hold at most 4 GiB");
    Filters f;
    MakeFilters(&f, size, settings);
    Check(lzma_raw_encoder(&stream_, f.chain));
    std::vector<uint8_t> head = Head(f.options, size);
    headSize_ = head.size();
    sink_(head);
}

LzmaEncoder::~LzmaEncoder() { lzma_end(&stream_); }

void LzmaEncoder::Run(std::span<const uint8_t> data, lzma_action action) {
    stream_.next_in = data.data();
    stream_.avail_in = data.size();
    for (;;) {
        stream_.next_out = buffer_.data();
        stream_.avail_out = buffer_.size();
        lzma_ret r = lzma_code(&stream_, action);
        Check(r);
        if (stream_.avail_out != buffer_.size())
            sink_(std::span<const uint8_t>(buffer_.data(), buffer_.size() - stream_.avail_out));
        // While feeding, used-up input is not enough: a full buffer may mean more output is
        // waiting, so another round runs. Finishing goes on until liblzma reports the end of the
        // stream.
        if (action == LZMA_FINISH ? r == LZMA_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) return;
    }
}

bool UnpackLzma(std::span<const uint8_t> stream, bool x86, uint64_t limit, std::vector<uint8_t>* out,
                std::string* error) {
    out->clear();
    if (stream.size() < kf::LZMA_HEAD) {
        *error = "the LZMA stream ends early";
        return false;
    }
    const uint32_t size = kf::LoadU32(stream.data() + 5);
    // Checked before the output is allocated, so the head's size cannot claim more memory than the
    // limit.
    if (size > limit) {
        *error = "the LZMA stream unpacks to more than " + std::to_string(limit) + " bytes";
        return false;
    }
    if (size == 0) return true;
    // as the setup program: no larger dictionary than the data needs
    const uint64_t cap = (uint64_t{size} + DICT_MIN - 1) / DICT_MIN * DICT_MIN;
    // A size of 5000 caps the dictionary at 8192, whatever larger value the head names.
    const uint64_t dict = std::min<uint64_t>(kf::LoadU32(stream.data() + 1), cap);
    lzma_options_lzma o{};
    uint8_t props = stream[0];
    if (props >= 9 * 5 * 5 || dict > kf::LZMA_DICT_MAX) {
        *error = "the LZMA stream's head is damaged";
        return false;
    }
    // Undoes the packing of the head byte: 93 gives lc 3, lp 31 / 3 rounded down to 10, then 10 %
    // 5 = 0, and pb 2.
    o.lc = props % 9;
    o.lp = props / 9 % 5;
    o.pb = props / 45;
    o.dict_size = static_cast<uint32_t>(std::max<uint64_t>(dict, DICT_MIN));
    o.ext_flags = 0;
    // Without an end marker the decoder learns from this size where the data ends.
    lzma_set_ext_size(o, size);
    lzma_filter chain[3];
    int at = 0;
    if (x86) chain[at++] = {LZMA_FILTER_X86, nullptr};
    chain[at++] = {LZMA_FILTER_LZMA1EXT, &o};
    chain[at] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, chain) != LZMA_OK) {
        *error = "the LZMA stream's head is damaged";
        return false;
    }
    out->resize(size);
    z.next_in = stream.data() + kf::LZMA_HEAD;
    z.avail_in = stream.size() - kf::LZMA_HEAD;
    z.next_out = out->data();
    z.avail_out = out->size();
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK && z.avail_out != 0) {
        const size_t before = z.avail_in + z.avail_out;
        r = lzma_code(&z, LZMA_FINISH);
        // A call that neither reads nor writes means the input ran out; without this check the
        // loop would rely on liblzma to report it.
        if (r == LZMA_OK && z.avail_in + z.avail_out == before) r = LZMA_BUF_ERROR;
    }
    lzma_end(&z);
    // A full output alone is not success: the decoder must also have reached its end.
    if (r == LZMA_STREAM_END && z.avail_out == 0) return true;
    out->clear();
    *error = r == LZMA_BUF_ERROR || r == LZMA_OK
                 ? "the LZMA stream ends early"
                 : "the LZMA stream is damaged (liblzma error " + std::to_string(r) + ")";
    return false;
}

}  // namespace kb
