#include "pack/codec.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#ifdef KESTRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "base/bytes.h"
#include "pack/lzma_codec.h"
#include "pack/stream_pack.h"

namespace kb {

namespace {

// libdeflate's 9 packs about 1 % smaller than zlib's 9 at about the same
// speed; its 10 to 12 pack another 1.6 % smaller at 2.5 to 4 times the time.
[[maybe_unused]] constexpr int LIBDEFLATE_LEVEL = 9;
// Where one block ends and the next begins matters to bzip2. Data of more
// than one 400 kB block is packed in 400 kB blocks as well, which split it
// elsewhere, and the smaller stream is kept: programs and libraries often
// come out a few percent smaller, and larger data still about 0.1 %. Data
// streamed in pieces (STREAM_FROM and more) is packed once.
constexpr int BZIP2_OTHER_BLOCK = 4;
constexpr size_t OTHER_SPLIT_ABOVE = 400000;  // up to here both are one block
constexpr size_t INCOMPRESSIBLE_CHECK_FROM = 4096;
// Unpack grows its zlib and bzip2 output by this much at a time, so it holds at most 65536 bytes
// more than its limit when it gives up.
constexpr size_t UNPACK_STEP = 64 * 1024;

// zlib's own packer at the given level.
std::vector<uint8_t> Compress2(std::span<const uint8_t> data, int level) {
    // The bound covers the worst case. compress2 reads the room from size and leaves the packed
    // length there.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    int r = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    if (r != Z_OK) throw std::runtime_error("zlib could not pack the data");
    out.resize(size);
    return out;
}

}  // namespace

const char* DeflateEngine() {
#ifdef KESTRA_HAVE_LIBDEFLATE
    return "libdeflate";
#else
    return "zlib";
#endif
}

std::vector<uint8_t> CompressZlib(std::span<const uint8_t> data) {
#ifdef KESTRA_HAVE_LIBDEFLATE
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(LIBDEFLATE_LEVEL), libdeflate_free_compressor);
    if (!c) throw std::bad_alloc();
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c.get(), data.size()));
    // Writes the same zlib format as compress2, so Unpack can inflate the output of either engine
    // with zlib.
    size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
    if (n == 0) throw std::runtime_error("libdeflate could not pack the data");
    out.resize(n);
    return out;
#else
    return Compress2(data, ZLIB_LEVEL);
#endif
}

namespace {

// The one byte more than the documented bound makes up for the integer division: 150 bytes may
// need 751.5, and 150 + 1 + 601 gives 752.
std::vector<uint8_t> Bzip2InBlocksOf(std::span<const uint8_t> data, int block100k) {
    // the documented worst case: 1% larger plus 600 bytes
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
    std::vector<uint8_t> out(size);
    int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                     static_cast<unsigned int>(data.size()), block100k, 0, BZIP2_WORK_FACTOR);
    if (r != BZ_OK) throw std::runtime_error("bzip2 could not pack the data");
    out.resize(size);
    return out;
}

}  // namespace

// True when deflate's fastest level cannot take 1 % off the data.
bool Incompressible(std::span<const uint8_t> data) {
    if (data.size() < INCOMPRESSIBLE_CHECK_FROM) return false;
    const size_t room = static_cast<size_t>(IncompressibleAbove(data.size()));
#ifdef KESTRA_HAVE_LIBDEFLATE
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(INCOMPRESSIBLE_CHECK_LEVEL), libdeflate_free_compressor);
    if (!c) throw std::bad_alloc();
    std::vector<uint8_t> out(room);
    // libdeflate returns 0 when the output does not fit, so a buffer of exactly the allowed size
    // is the whole test.
    return libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size()) == 0;
#else
    return Compress2(data, INCOMPRESSIBLE_CHECK_LEVEL).size() > room;
#endif
}

bool StartShrinks(std::span<const uint8_t> data) {
    // The data may be shorter than the sample, hence min: first() past the end of a span is
    // undefined. A start below 4096 bytes counts as shrinking.
    return !Incompressible(data.first(std::min(data.size(), INCOMPRESSIBLE_SAMPLE)));
}

std::vector<uint8_t> CompressBzip2(std::span<const uint8_t> data) {
    std::vector<uint8_t> out = Bzip2InBlocksOf(data, BZIP2_BLOCK);
    if (data.size() > OTHER_SPLIT_ABOVE && data.size() < STREAM_FROM) {
        std::vector<uint8_t> other = Bzip2InBlocksOf(data, BZIP2_OTHER_BLOCK);
        if (other.size() < out.size()) out = std::move(other);
    }
    return out;
}

std::vector<uint8_t> CompressStored(std::span<const uint8_t> data) { return Compress2(data, Z_NO_COMPRESSION); }

std::vector<uint8_t> PackStream(std::span<const uint8_t> data, Compression compression) {
    std::vector<uint8_t> stream;
    uint8_t method = kf::METHOD_ZLIB;
    if (compression == Compression::Bzip2 || compression == Compression::Lzma) {
        // Data bzip2 or LZMA cannot shrink (already packed files) grows a
        // little and unpacks slowly; deflate's stored blocks keep it at its
        // size plus 5 bytes in 64 kB and unpack as a plain copy.
        const bool lzma = compression == Compression::Lzma;
        if (!(lzma && StartShrinks(data)) && Incompressible(data)) {
            stream = CompressStored(data);
        } else {
            if (lzma) {
                stream = CompressLzmaAuto(data, &method);
            } else {
                stream = CompressBzip2(data);
                method = kf::METHOD_BZIP2;
                // Some programs and libraries, and text already packed
                // but for some slack, come out smaller from deflate, which
                // also unpacks faster. Not where the data is streamed.
                if (data.size() < STREAM_FROM) {
                    std::vector<uint8_t> deflated = CompressZlib(data);
                    if (deflated.size() < stream.size()) {
                        stream = std::move(deflated);
                        method = kf::METHOD_ZLIB;
                    }
                }
            }
            if (stream.size() >= data.size()) {
                std::vector<uint8_t> stored = CompressStored(data);
                if (stored.size() < stream.size()) {
                    stream = std::move(stored);
                    method = kf::METHOD_ZLIB;
                }
            }
        }
    } else {
        stream = CompressZlib(data);
        if (compression == Compression::Auto) {
            std::vector<uint8_t> other = CompressBzip2(data);
            if (other.size() < stream.size()) {
                stream = std::move(other);
                method = kf::METHOD_BZIP2;
            }
            uint8_t lzmaMethod;
            other = CompressLzmaAuto(data, &lzmaMethod);
            if (other.size() < stream.size()) {
                stream = std::move(other);
                method = lzmaMethod;
            }
        }
    }
    stream.insert(stream.begin(), method);
    return stream;
}

std::vector<uint8_t> PackChunkPayload(std::span<const uint8_t> record, bool mayUseBzip2, bool mayUseLzma) {
    // the smallest of the methods allowed, the earlier on a tie
    std::vector<uint8_t> stream = CompressZlib(record);
    uint8_t method = kf::METHOD_ZLIB;
    auto consider = [&](std::vector<uint8_t> other, uint8_t otherMethod) {
        if (other.size() >= stream.size()) return;
        stream = std::move(other);
        method = otherMethod;
    };
    if (mayUseBzip2) consider(CompressBzip2(record), kf::METHOD_BZIP2);
    if (mayUseLzma) {
        uint8_t lzmaMethod;
        // Packed before the call to consider: the order in which arguments are evaluated is not
        // fixed, so within one call lzmaMethod could be read before it is set.
        std::vector<uint8_t> lzma = CompressLzmaAuto(record, &lzmaMethod);
        consider(std::move(lzma), lzmaMethod);
    }
    ByteWriter w;
    // The size before packing, not after. A 300-byte record that packs to 120 bytes gives a
    // payload of 4 + 1 + 120 = 125.
    w.U32(static_cast<uint32_t>(record.size()));
    w.U8(method);
    w.Bytes(stream);
    return w.Take();
}

// Returns null for a method not listed, so callers must test before printing.
const char* MethodName(uint8_t method) {
    switch (method) {
    case kf::METHOD_ZLIB: return "zlib";
    case kf::METHOD_BZIP2: return "bzip2";
    case kf::METHOD_LZMA: return "lzma";
    case kf::METHOD_LZMA_X86: return "lzma+x86";
    default: return nullptr;
    }
}

Unpacked Unpack(uint8_t method, std::span<const uint8_t> stream, uint64_t limit) {
    Unpacked result;
    if (method == kf::METHOD_ZLIB) {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) {
            result.error = "zlib cannot start";
            return result;
        }
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        int r = Z_OK;
        while (r == Z_OK) {
            // Tested before growing, so output of exactly limit bytes is allowed another round to
            // reach the stream's end.
            if (result.data.size() > limit) break;
            size_t have = result.data.size();
            result.data.resize(have + UNPACK_STEP);
            // resize may move the buffer, so the pointer is taken anew each round; the second
            // resize cuts off what inflate left unused.
            z.next_out = result.data.data() + have;
            z.avail_out = UNPACK_STEP;
            r = inflate(&z, Z_NO_FLUSH);
            result.data.resize(have + UNPACK_STEP - z.avail_out);
            if (r == Z_BUF_ERROR && z.avail_in == 0) break;
        }
        inflateEnd(&z);
        // Giving up at the limit can also leave r at Z_OK, so the size is tested before the case
        // of a stream that ends early.
        if (r == Z_STREAM_END && result.data.size() <= limit) {
            result.ok = true;
        } else if (result.data.size() > limit) {
            result.error = "the zlib stream unpacks to more than " + std::to_string(limit) + " bytes";
        } else if (r == Z_BUF_ERROR || r == Z_OK) {
            result.error = "the zlib stream ends early";
        } else {
            result.error = std::string("the zlib stream is damaged (") + (z.msg ? z.msg : "error") + ")";
        }
        return result;
    }
    if (method == kf::METHOD_BZIP2) {
        bz_stream b{};
        if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) {
            result.error = "bzip2 cannot start";
            return result;
        }
        b.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
        b.avail_in = static_cast<unsigned int>(stream.size());
        int r = BZ_OK;
        while (r == BZ_OK) {
            if (result.data.size() > limit) break;
            size_t have = result.data.size();
            result.data.resize(have + UNPACK_STEP);
            b.next_out = reinterpret_cast<char*>(result.data.data() + have);
            b.avail_out = UNPACK_STEP;
            r = BZ2_bzDecompress(&b);
            result.data.resize(have + UNPACK_STEP - b.avail_out);
            // Without input bzip2 goes on returning BZ_OK, where zlib returns Z_BUF_ERROR, so the
            // loop would not end without this. Room left in the output shows that nothing is still
            // waiting to be written.
            if (r == BZ_OK && b.avail_in == 0 && b.avail_out != 0) break;  // input used up before the end
        }
        BZ2_bzDecompressEnd(&b);
        if (r == BZ_STREAM_END && result.data.size() <= limit) {
            result.ok = true;
        } else if (result.data.size() > limit) {
            result.error = "the bzip2 stream unpacks to more than " + std::to_string(limit) + " bytes";
        } else if (r == BZ_OK) {
            result.error = "the bzip2 stream ends early";
        } else {
            result.error = "the bzip2 stream is damaged (error " + std::to_string(r) + ")";
        }
        return result;
    }
    if (IsLzmaMethod(method)) {
        result.ok = UnpackLzma(stream, method == kf::METHOD_LZMA_X86, limit, &result.data, &result.error);
        return result;
    }
    result.error = "unknown method " + std::to_string(method);
    return result;
}

}  // namespace kb
