/*
 * Rebuilds a file from a delta and its base, or checks a delta knowing only the base's size. A
 * delta opens with two blocks, commands and then literals; one pass over the commands appends
 * literal bytes, ranges copied from the base, or both. Copy offsets count from the end of the
 * previous copy, so commands cannot be read out of order. Both entry points share this loop, and
 * failure comes back as false with the reason in why.
 */
#include "readback/delta_decode.h"

#include "kestra_delta.h"
#include "kestra_format.h"
#include "pack/codec.h"

namespace kb {

namespace {

// Reads the delta's bytes in order; every read is checked against its end.
struct Cursor {
    // Holds at <= bytes.size(), so the subtraction in Take cannot wrap. A failed read leaves at
    // where it was.
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool Take(size_t n, std::span<const uint8_t>& out) {
        if (n > bytes.size() - at) return false;
        out = bytes.subspan(at, n);
        at += n;
        return true;
    }
    // Low byte first: 34 12 reads as 0x1234. A width of up to 4 fits the value.
    bool Number(size_t width, uint32_t& value) {
        std::span<const uint8_t> b;
        if (!Take(width, b)) return false;
        value = 0;
        for (size_t i = width; i-- > 0;) value = value << 8 | b[i];
        return true;
    }
};

bool ReadBlock(Cursor& in, std::vector<uint8_t>& content, std::string& why) {
    uint32_t flags = 0, length = 0, packed = 0;
    // The flags must be read first, as they decide the width of the length behind them.
    if (!in.Number(1, flags) || !in.Number(flags & kf::DELTA_LONG_LENGTH ? 4 : 2, length)) {
        why = "a delta block header is cut short";
        return false;
    }
    content.clear();
    if (length == 0) return true;  // an absent block
    // Checked before unpacking, so a false length cannot ask for a huge buffer.
    if (length > kf::DELTA_BLOCK_MAX) {
        why = "a delta block claims " + std::to_string(length) + " bytes";
        return false;
    }
    std::span<const uint8_t> stored;
    if (!(flags & kf::DELTA_COMPRESSED)) {
        if (!in.Take(length, stored)) {
            why = "a delta block runs past the delta";
            return false;
        }
        content.assign(stored.begin(), stored.end());
        return true;
    }
    // At least one byte is needed because the first is handed to Unpack apart from the rest.
    if (!in.Number(flags & kf::DELTA_LONG_PACKED ? 4 : 2, packed) || packed < 1 || !in.Take(packed, stored)) {
        why = "a packed delta block runs past the delta";
        return false;
    }
    Unpacked u = Unpack(stored[0], stored.subspan(1), length);
    if (!u.ok || u.data.size() != length) {
        why = "a packed delta block is damaged" + (u.ok ? std::string() : ": " + u.error);
        return false;
    }
    content = std::move(u.data);
    return true;
}

// The signed offset behind a copying command.
bool ReadOffset(Cursor& in, int64_t& d) {
    // The first byte picks the form: 0x80 to 0xBF is a whole offset, below that one more byte
    // follows, above it two. Here the high byte comes first, unlike in Cursor::Number.
    uint32_t e = 0, rest = 0;
    if (!in.Number(1, e)) return false;
    if (e >= 0x80 && e <= 0xBF) {
        // Six bits with sign, -32 to 31: 0x85 is 5 and 0xBF is 0x3F - 0x40 = -1.
        d = (e & 0x20) ? static_cast<int64_t>(e & 0x3F) - 0x40 : (e & 0x3F);
        return true;
    }
    if (e < 0x80) {
        if (!in.Number(1, rest)) return false;
        uint32_t raw = e << 8 | rest;
        int64_t v = (raw & 0x4000) ? static_cast<int64_t>(raw) - 0x8000 : raw;
        // The bias pushes the value away from zero on either side; v = 0 gives the bias itself.
        d = v >= 0 ? v + kf::DELTA_NEAR_BIAS : v - kf::DELTA_NEAR_BIAS;
        return true;
    }
    uint32_t b1 = 0, b2 = 0;
    if (!in.Number(1, b1) || !in.Number(1, b2)) return false;
    uint32_t raw = (e & 0x3F) << 16 | b1 << 8 | b2;
    int64_t v = (raw & 0x200000) ? static_cast<int64_t>(raw) - 0x400000 : raw;
    // This one value is no offset but announces four more bytes with a signed 32-bit number; the
    // far bias is added to that as well.
    if (raw == kf::DELTA_ESCAPE) {
        std::span<const uint8_t> b;
        if (!in.Take(4, b)) return false;
        v = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
    }
    d = v >= 0 ? v + kf::DELTA_FAR_BIAS : v - kf::DELTA_FAR_BIAS;
    return true;
}

// Rebuilds the file; without base bytes (base null) the copied ranges come
// out as zeros, so that the rest of the delta and the size can still be checked.
bool Rebuild(const uint8_t* base, uint64_t baseSize, std::span<const uint8_t> delta, uint64_t limit,
             std::vector<uint8_t>& out, std::string& why) {
    Cursor in{delta};
    std::vector<uint8_t> commands, literals;
    if (!ReadBlock(in, commands, why) || !ReadBlock(in, literals, why)) return false;
    out.clear();
    Cursor c{commands};
    size_t literalAt = 0;
    int64_t position = 0;  // the running base position
    while (c.at < commands.size()) {
        uint32_t k = commands[c.at++];
        uint32_t take = 0, copy = 0;
        // Tested before the ranges, since those take in every byte value and would swallow it.
        if (k == kf::DELTA_LONG_COPY) {
            uint32_t n = 0;
            if (!c.Number(2, n)) {
                why = "the delta's last command is cut short";
                return false;
            }
            copy = kf::DELTA_LONG_COPY_MIN + n;
        } else if (k < kf::DELTA_LITERALS) {
            copy = k + 1;
        } else if (k < kf::DELTA_LITERALS_COPY) {
            take = (k & 0x1F) + 1;
        } else {
            // Low seven bits of 0x25 mean 1 literal, then a copy of 5 + 2 = 7 bytes.
            take = (k >> 5) & 3;
            copy = (k & 0x1F) + 2;
        }
        // Both limits are tested before anything is appended, so out does not grow past limit.
        if (take > literals.size() - literalAt || out.size() + take + copy > limit) {
            why = take > literals.size() - literalAt ? "the delta takes more literals than it holds"
                                                     : "the delta rebuilds more than the item's size";
            return false;
        }
        out.insert(out.end(), literals.begin() + literalAt, literals.begin() + literalAt + take);
        literalAt += take;
        // A command without a copy has no offset behind it and leaves position alone.
        if (copy == 0) continue;
        int64_t d = 0;
        if (!ReadOffset(c, d)) {
            why = "the delta's last command is cut short";
            return false;
        }
        int64_t from = position + d;
        // The sign is tested before the cast, which would turn a negative start into a huge one.
        if (from < 0 || static_cast<uint64_t>(from) + copy > baseSize) {
            why = "the delta copies from outside its base file";
            return false;
        }
        if (base) out.insert(out.end(), base + from, base + from + copy);
        else out.resize(out.size() + copy);
        // After 10 bytes from 100 the position is 110, so an offset of 5 copies from 115 next.
        position = from + copy;
    }
    return true;
}

}  // namespace

bool DecodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> delta, uint64_t limit,
                 std::vector<uint8_t>& out, std::string& why) {
    return Rebuild(base.data(), base.size(), delta, limit, out, why);
}

bool CheckDelta(uint64_t baseSize, std::span<const uint8_t> delta, uint64_t limit, uint64_t& size, std::string& why) {
    std::vector<uint8_t> out;
    // The zeros are really written, so the check needs as much memory as the rebuilt file; size is
    // set only on success.
    if (!Rebuild(nullptr, baseSize, delta, limit, out, why)) return false;
    size = out.size();
    return true;
}

}  // namespace kb
