#include "pack/stream_pack.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "kestra_format.h"
#include "pack/codec.h"
#include "pack/lzma_codec.h"

namespace kb {

namespace {

constexpr size_t OUT_PIECE = 256 * 1024;

// Where one candidate's packed bytes go: a temporary file, behind the
// method byte, hashed on the way.
class PackedOut {
public:
    explicit PackedOut(uint8_t method) : file_(std::make_unique<DataSpool>()) {
        Add(std::span<const uint8_t>(&method, 1));
    }
    void Add(std::span<const uint8_t> bytes) {
        file_->Append(bytes);
        hash_.Add(bytes);
    }
    uint64_t StreamSize() const { return file_->Size() - 1; }
    StreamedPack Take(uint32_t checksum) { return StreamedPack{std::move(file_), hash_.Value(), checksum}; }

private:
    std::unique_ptr<DataSpool> file_;
    ContentHash hash_;
};

// zlib's deflate fed in pieces; without an output it only counts.
class DeflateEncoder {
public:
    DeflateEncoder(int level, PackedOut* out) : out_(out), buffer_(OUT_PIECE) {
        int r = deflateInit(&z_, level);
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if (r != Z_OK) throw std::runtime_error("zlib could not start packing");
    }
    ~DeflateEncoder() { deflateEnd(&z_); }
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    void Add(std::span<const uint8_t> data) { Run(data, Z_NO_FLUSH); }
    void Finish() { Run({}, Z_FINISH); }
    uint64_t StreamSize() const { return z_.total_out; }

private:
    void Run(std::span<const uint8_t> data, int flush) {
        z_.next_in = const_cast<Bytef*>(data.data());
        z_.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z_.next_out = buffer_.data();
            z_.avail_out = static_cast<uInt>(buffer_.size());
            int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) throw std::runtime_error("zlib could not pack the data");
            if (out_) out_->Add(std::span<const uint8_t>(buffer_.data(), buffer_.size() - z_.avail_out));
            if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_out != 0) return;
        }
    }

    z_stream z_{};
    PackedOut* out_;
    std::vector<uint8_t> buffer_;
};

// bzip2 fed in pieces: blocks fill the same way whatever the pieces, so the
// stream equals BZ2_bzBuffToBuffCompress's.
class Bzip2Encoder {
public:
    explicit Bzip2Encoder(PackedOut* out) : out_(out), buffer_(OUT_PIECE) {
        int r = BZ2_bzCompressInit(&b_, BZIP2_BLOCK, 0, BZIP2_WORK_FACTOR);
        if (r == BZ_MEM_ERROR) throw std::bad_alloc();
        if (r != BZ_OK) throw std::runtime_error("bzip2 could not start packing");
    }
    ~Bzip2Encoder() { BZ2_bzCompressEnd(&b_); }
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    void Add(std::span<const uint8_t> data) { Run(data, BZ_RUN); }
    void Finish() { Run({}, BZ_FINISH); }
    uint64_t StreamSize() const { return (uint64_t{b_.total_out_hi32} << 32) | b_.total_out_lo32; }

private:
    void Run(std::span<const uint8_t> data, int action) {
        b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
        b_.avail_in = static_cast<unsigned int>(data.size());
        for (;;) {
            b_.next_out = reinterpret_cast<char*>(buffer_.data());
            b_.avail_out = static_cast<unsigned int>(buffer_.size());
            int r = BZ2_bzCompress(&b_, action);
            if (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END)
                throw std::runtime_error("bzip2 could not pack the data");
            out_->Add(std::span<const uint8_t>(buffer_.data(), buffer_.size() - b_.avail_out));
            if (action == BZ_FINISH ? r == BZ_STREAM_END : b_.avail_in == 0) return;
        }
    }

    bz_stream b_{};
    PackedOut* out_;
    std::vector<uint8_t> buffer_;
};

// A zlib stream of stored blocks, as zlib's compress2 writes it at level 0
// into a buffer large enough: blocks of 65535 bytes, the last one shorter
// (or as long) and marked final.
class StoredEncoder {
public:
    explicit StoredEncoder(PackedOut* out) : out_(out), block_(BLOCK) {
        static constexpr uint8_t HEADER[] = {0x78, 0x01};  // deflate, 32 kB window, fastest level
        out_->Add(HEADER);
    }
    void Add(std::span<const uint8_t> data) {
        adler_ = static_cast<uint32_t>(adler32_z(adler_, data.data(), data.size()));
        while (!data.empty()) {
            if (held_ == BLOCK) Emit(false);  // only once more data follows: the last block is the final one
            size_t n = std::min(BLOCK - held_, data.size());
            std::copy_n(data.begin(), n, block_.begin() + static_cast<std::ptrdiff_t>(held_));
            held_ += n;
            data = data.subspan(n);
        }
    }
    void Finish() {
        Emit(true);
        const uint8_t trailer[] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                   static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
        out_->Add(trailer);
    }
    // The stream's length for size bytes of data.
    static uint64_t SizeFor(uint64_t size) {
        uint64_t blocks = size == 0 ? 1 : (size + BLOCK - 1) / BLOCK;
        return 2 + blocks * 5 + size + 4;
    }

private:
    static constexpr size_t BLOCK = 65535;
    void Emit(bool last) {
        const uint16_t n = static_cast<uint16_t>(held_), inverse = static_cast<uint16_t>(~n);
        const uint8_t header[] = {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(n),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(inverse),
                                  static_cast<uint8_t>(inverse >> 8)};
        out_->Add(header);
        out_->Add(std::span<const uint8_t>(block_.data(), held_));
        held_ = 0;
    }

    PackedOut* out_;
    std::vector<uint8_t> block_;
    size_t held_ = 0;
    uint32_t adler_ = 1;  // adler32 of nothing
};

// One more reading of a source already read once: its bytes must not have
// changed since.
void ReadAgain(const SourceRef& source, uint32_t checksum, const std::function<void(std::span<const uint8_t>)>& sink) {
    if (ReadSourcePieces(source, sink) != checksum)
        source.Fail("the file changed while it was packed (its bytes differ from one reading to the next)");
}

StreamedPack PackStored(const SourceRef& source, uint32_t checksum) {
    PackedOut out(kf::METHOD_ZLIB);
    StoredEncoder stored(&out);
    ReadAgain(source, checksum, [&](std::span<const uint8_t> piece) { stored.Add(piece); });
    stored.Finish();
    return out.Take(checksum);
}

// The bzip2 method: data the fastest deflate cannot shrink by 1 % is
// stored, and so is data bzip2 makes larger than stored blocks would.
StreamedPack PackBzip2(const SourceRef& source) {
    DeflateEncoder check(INCOMPRESSIBLE_CHECK_LEVEL, nullptr);
    const uint64_t room = IncompressibleAbove(source.size);
    uint32_t checksum = ReadSourcePieces(source, [&](std::span<const uint8_t> piece) {
        if (check.StreamSize() <= room) check.Add(piece);  // past room the answer is known
    });
    if (check.StreamSize() <= room) check.Finish();
    if (check.StreamSize() > room) return PackStored(source, checksum);

    PackedOut out(kf::METHOD_BZIP2);
    Bzip2Encoder bzip2(&out);
    ReadAgain(source, checksum, [&](std::span<const uint8_t> piece) { bzip2.Add(piece); });
    bzip2.Finish();
    if (out.StreamSize() >= source.size && StoredEncoder::SizeFor(source.size) < out.StreamSize())
        return PackStored(source, checksum);
    return out.Take(checksum);
}

// An LZMA stream fed in pieces, with the settings its first LZMA_SNIFF
// bytes call for (as CompressLzmaAuto picks them): those are held until
// they are all there.
class LzmaStreamed {
public:
    explicit LzmaStreamed(uint64_t size) : size_(size) {}
    void Add(std::span<const uint8_t> piece) {
        if (!encoder_) {
            const size_t n = std::min(piece.size(), LZMA_SNIFF - start_.size());
            start_.insert(start_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            piece = piece.subspan(n);
            if (start_.size() < LZMA_SNIFF) return;
            Start();
        }
        encoder_->Add(piece);
    }
    void Finish() {
        if (!encoder_) Start();
        encoder_->Finish();
    }
    PackedOut& Out() { return *out_; }

private:
    void Start() {
        const LzmaSettings settings = LzmaSettingsFor(start_);
        out_ = std::make_unique<PackedOut>(settings.x86 ? kf::METHOD_LZMA_X86 : kf::METHOD_LZMA);
        PackedOut* out = out_.get();
        encoder_ =
            std::make_unique<LzmaEncoder>(size_, settings, [out](std::span<const uint8_t> bytes) { out->Add(bytes); });
        encoder_->Add(start_);
        start_ = {};
    }
    uint64_t size_;
    std::vector<uint8_t> start_;
    std::unique_ptr<PackedOut> out_;
    std::unique_ptr<LzmaEncoder> encoder_;
};

// The LZMA method: as bzip2's, stored where LZMA cannot shrink the data,
// but the whole is checked only when its start does not shrink.
StreamedPack PackLzma(const SourceRef& source) {
    DeflateEncoder check(INCOMPRESSIBLE_CHECK_LEVEL, nullptr);
    const uint64_t room = IncompressibleAbove(source.size);
    bool first = true, startShrinks = false;
    uint32_t checksum = ReadSourcePieces(source, [&](std::span<const uint8_t> piece) {
        if (first) startShrinks = StartShrinks(piece);  // pieces are far larger than the sample
        first = false;
        if (!startShrinks && check.StreamSize() <= room) check.Add(piece);
    });
    if (!startShrinks) {
        if (check.StreamSize() <= room) check.Finish();
        if (check.StreamSize() > room) return PackStored(source, checksum);
    }

    LzmaStreamed lzma(source.size);
    ReadAgain(source, checksum, [&](std::span<const uint8_t> piece) { lzma.Add(piece); });
    lzma.Finish();
    PackedOut& out = lzma.Out();
    if (out.StreamSize() >= source.size && StoredEncoder::SizeFor(source.size) < out.StreamSize())
        return PackStored(source, checksum);
    return out.Take(checksum);
}

}  // namespace

StreamedPack PackSourceStream(const SourceRef& source, Compression compression) {
    if (compression == Compression::Bzip2) return PackBzip2(source);
    if (compression == Compression::Lzma) return PackLzma(source);
    PackedOut zlibOut(kf::METHOD_ZLIB);
    DeflateEncoder deflate(ZLIB_LEVEL, &zlibOut);
    if (compression != Compression::Auto) {
        uint32_t checksum = ReadSourcePieces(source, [&](std::span<const uint8_t> piece) { deflate.Add(piece); });
        deflate.Finish();
        return zlibOut.Take(checksum);
    }
    // all at once from one reading; zlib, then bzip2, on a tie
    PackedOut bzip2Out(kf::METHOD_BZIP2);
    Bzip2Encoder bzip2(&bzip2Out);
    LzmaStreamed lzma(source.size);
    uint32_t checksum = ReadSourcePieces(source, [&](std::span<const uint8_t> piece) {
        deflate.Add(piece);
        bzip2.Add(piece);
        lzma.Add(piece);
    });
    deflate.Finish();
    bzip2.Finish();
    lzma.Finish();
    PackedOut* best = bzip2Out.StreamSize() < zlibOut.StreamSize() ? &bzip2Out : &zlibOut;
    if (lzma.Out().StreamSize() < best->StreamSize()) best = &lzma.Out();
    return best->Take(checksum);
}

}  // namespace kb
