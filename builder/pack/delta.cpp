#include "pack/delta.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/error.h"
#include "pack/codec.h"
#include "kestra_delta.h"

namespace kb {

namespace {

constexpr size_t WINDOW = 8;                     // bytes hashed per indexed base position
constexpr size_t MAX_ENTRIES = size_t{1} << 22;  // base positions indexed at most
constexpr int MAX_CHAIN = 64;                    // candidates tried per target position
constexpr size_t GOOD_ENOUGH = 4096;             // a match this long ends the search
constexpr size_t MIN_HASHED = WINDOW;            // shortest match taken from the index
constexpr size_t MIN_EXPECTED = 4;               // shortest match where the base simply goes on

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many bytes a and b share from the start, at most limit.
size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0)
            return n +
                   (std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Bytes the offset d takes in the command block.
size_t OffsetBytes(int64_t d) {
    if (d >= -kf::DELTA_NEAR_BIAS && d < kf::DELTA_NEAR_BIAS) return 1;
    if (d >= -kf::DELTA_FAR_BIAS && d < kf::DELTA_FAR_BIAS) return 2;
    int64_t v = d > 0 ? d - kf::DELTA_FAR_BIAS : d + kf::DELTA_FAR_BIAS;
    return v >= -0x200000 && v < 0x200000 && v != kf::DELTA_ESCAPE ? 3 : 7;
}

void PutOffset(std::vector<uint8_t>& out, int64_t d) {
    switch (OffsetBytes(d)) {
    case 1: out.push_back(static_cast<uint8_t>(0x80 | (d & 0x3F))); return;
    case 2: {
        int64_t v = d > 0 ? d - kf::DELTA_NEAR_BIAS : d + kf::DELTA_NEAR_BIAS;
        uint32_t u = static_cast<uint32_t>(v) & 0x7FFF;
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
        return;
    }
    case 3: {
        int64_t v = d > 0 ? d - kf::DELTA_FAR_BIAS : d + kf::DELTA_FAR_BIAS;
        uint32_t u = static_cast<uint32_t>(v) & 0x3FFFFF;
        out.push_back(static_cast<uint8_t>(0xC0 | (u >> 16)));
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
        return;
    }
    default: {
        int64_t v = d > 0 ? d - kf::DELTA_FAR_BIAS : d + kf::DELTA_FAR_BIAS;
        uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
        out.push_back(static_cast<uint8_t>(0xC0 | (kf::DELTA_ESCAPE >> 16)));
        out.push_back(0);
        out.push_back(0);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
    }
    }
}

// Writes commands and literals, keeping the running base position.
class CommandWriter {
public:
    explicit CommandWriter(DeltaStreams& out) : out_(out) {}
    int64_t Cursor() const { return cursor_; }

    // The literals, then a copy of [from, from + length) (length 0 or >= 2).
    void Emit(std::span<const uint8_t> literals, int64_t from, uint64_t length) {
        size_t tail = literals.size() % kf::DELTA_LITERALS_MAX;
        // the last 1-3 literals ride along with a short copy in one command
        bool pair = length >= kf::DELTA_COPY_MIN && length <= kf::DELTA_PAIR_COPY_MAX && tail >= 1 &&
                    tail <= kf::DELTA_PAIR_LITERALS_MAX;
        size_t alone = pair ? literals.size() - tail : literals.size();
        for (size_t at = 0; at < alone; at += kf::DELTA_LITERALS_MAX) {
            size_t n = std::min<size_t>(kf::DELTA_LITERALS_MAX, alone - at);
            out_.commands.push_back(static_cast<uint8_t>(kf::DELTA_LITERALS | (n - 1)));
        }
        out_.literals.insert(out_.literals.end(), literals.begin(), literals.end());
        if (pair) {
            out_.commands.push_back(static_cast<uint8_t>(((tail + 4) << 5) | (length - kf::DELTA_COPY_MIN)));
            Copied(from, length);
            return;
        }
        while (length > 0) {
            uint64_t piece = std::min<uint64_t>(length, kf::DELTA_LONG_COPY_MAX);
            if (length - piece == 1) --piece;  // no command copies a single byte
            if (piece >= kf::DELTA_LONG_COPY_MIN) {
                uint32_t extra = static_cast<uint32_t>(piece - kf::DELTA_LONG_COPY_MIN);
                out_.commands.push_back(kf::DELTA_LONG_COPY);
                out_.commands.push_back(static_cast<uint8_t>(extra));
                out_.commands.push_back(static_cast<uint8_t>(extra >> 8));
            } else {
                out_.commands.push_back(static_cast<uint8_t>(piece - 1));
            }
            Copied(from, piece);
            from += static_cast<int64_t>(piece);
            length -= piece;
        }
    }

private:
    void Copied(int64_t from, uint64_t length) {
        PutOffset(out_.commands, from - cursor_);
        cursor_ = from + static_cast<int64_t>(length);
    }

    DeltaStreams& out_;
    int64_t cursor_ = 0;
};

// Every base position at a multiple of the stride, by the hash of the
// WINDOW bytes there; a bucket's chain runs from low positions to high.
class BaseIndex {
public:
    explicit BaseIndex(std::span<const uint8_t> base) : base_(base) {
        if (base.size() < WINDOW) return;
        size_t positions = base.size() - WINDOW + 1;
        stride_ = (positions + MAX_ENTRIES - 1) / MAX_ENTRIES;
        size_t entries = (positions + stride_ - 1) / stride_;
        bits_ = std::clamp(static_cast<int>(std::bit_width(entries * 2)), 10, 24);
        head_.assign(size_t{1} << bits_, 0);
        next_.assign(entries, 0);
        for (size_t k = entries; k-- > 0;) {
            uint32_t& head = head_[Bucket(base.data() + k * stride_)];
            next_[k] = head;
            head = static_cast<uint32_t>(k + 1);
        }
    }

    // Calls visit(position) for the candidates that share the hash of the
    // WINDOW bytes at p, until it answers false.
    template <class Visit>
    void Candidates(const uint8_t* p, Visit visit) const {
        if (head_.empty()) return;
        int tried = 0;
        for (uint32_t k = head_[Bucket(p)]; k != 0 && tried < MAX_CHAIN; k = next_[k - 1], ++tried)
            if (!visit(static_cast<int64_t>((k - 1) * stride_))) return;
    }

private:
    size_t Bucket(const uint8_t* p) const {
        return static_cast<size_t>((Load64(p) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
    }

    std::span<const uint8_t> base_;
    size_t stride_ = 1;
    int bits_ = 0;
    std::vector<uint32_t> head_;  // bucket -> first entry + 1, 0 = empty
    std::vector<uint32_t> next_;  // entry -> next entry of its bucket + 1
};

struct Match {
    int64_t from = 0;  // base position of its first byte
    size_t start = 0;  // target position of its first byte
    size_t length = 0;
    size_t cost = 0;  // command and offset bytes
};

}  // namespace

DeltaStreams MatchDelta(std::span<const uint8_t> base, std::span<const uint8_t> target) {
    if (base.size() >= (uint64_t{1} << 31)) throw BuildError("", 0, "", "a delta's base must be smaller than 2 GiB");
    DeltaStreams out;
    CommandWriter writer(out);
    BaseIndex index(base);
    const size_t n = target.size();
    size_t i = 0, literalStart = 0;

    // The longest match at target position i, grown backwards into the
    // pending literals; ties go to the cheaper offset.
    auto consider = [&](Match& best, int64_t p, size_t shortest) {
        if (p < 0 || static_cast<uint64_t>(p) >= base.size()) return;
        size_t forward = CommonPrefix(base.data() + p, target.data() + i, std::min<size_t>(base.size() - p, n - i));
        if (forward == 0) return;
        size_t back = 0;
        while (back < i - literalStart && static_cast<int64_t>(back) < p && base[p - back - 1] == target[i - back - 1])
            ++back;
        Match m{p - static_cast<int64_t>(back), i - back, forward + back, 0};
        m.cost = 1 + OffsetBytes(m.from - writer.Cursor());
        if (m.length < shortest || m.length <= m.cost + 1) return;
        if (m.length > best.length || (m.length == best.length && m.cost < best.cost)) best = m;
    };

    while (i < n) {
        Match best;
        // Where the base goes on after a replaced or an inserted stretch.
        consider(best, writer.Cursor() + static_cast<int64_t>(i - literalStart), MIN_EXPECTED);
        consider(best, writer.Cursor(), MIN_EXPECTED);
        if (best.length < GOOD_ENOUGH && i + WINDOW <= n) {
            index.Candidates(target.data() + i, [&](int64_t p) {
                consider(best, p, MIN_HASHED);
                return best.length < GOOD_ENOUGH;
            });
        }
        if (best.length == 0) {
            ++i;
            continue;
        }
        writer.Emit(target.subspan(literalStart, best.start - literalStart), best.from, best.length);
        i = literalStart = best.start + best.length;
    }
    writer.Emit(target.subspan(literalStart), 0, 0);
    return out;
}

std::vector<uint8_t> FrameDeltaBlock(std::span<const uint8_t> content, Compression compression) {
    auto putLength = [](std::vector<uint8_t>& out, uint64_t value, bool wide) {
        for (int i = 0; i < (wide ? 4 : 2); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    if (content.size() > kf::DELTA_BLOCK_MAX)  // the setup program refuses longer blocks as damaged
        throw BuildError("", 0, "", "a delta block must not exceed 256 MiB");
    bool wide = content.size() > 0xFFFF;
    std::vector<uint8_t> raw{static_cast<uint8_t>(wide ? kf::DELTA_LONG_LENGTH : 0)};
    putLength(raw, content.size(), wide);
    if (content.empty()) return raw;
    raw.insert(raw.end(), content.begin(), content.end());

    std::vector<uint8_t> packed = PackStream(content, compression);
    bool widePacked = packed.size() > 0xFFFF;
    std::vector<uint8_t> framed{static_cast<uint8_t>(kf::DELTA_COMPRESSED | (wide ? kf::DELTA_LONG_LENGTH : 0) |
                                                     (widePacked ? kf::DELTA_LONG_PACKED : 0))};
    putLength(framed, content.size(), wide);
    putLength(framed, packed.size(), widePacked);
    framed.insert(framed.end(), packed.begin(), packed.end());
    return framed.size() < raw.size() ? framed : raw;
}

std::vector<uint8_t> EncodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                                 Compression compression) {
    DeltaStreams streams = MatchDelta(base, target);
    std::vector<uint8_t> delta = FrameDeltaBlock(streams.commands, compression);
    std::vector<uint8_t> literals = FrameDeltaBlock(streams.literals, compression);
    delta.insert(delta.end(), literals.begin(), literals.end());
    return delta;
}

}  // namespace kb
