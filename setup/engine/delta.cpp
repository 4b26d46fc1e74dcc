// Delta items: reading the two delta blocks and replaying their commands
// over the base file, streamed through fixed buffers.
#include "engine/delta.h"
#include "engine/engine.h"

#include <string.h>

#include "base/fileio.h"
#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/reader.h"
#include "setupdata/records.h"
#include "engine/progress.h"

namespace {

// Every confirmed cancel, the wizard's and a declined disk request, sets
// userStopped together with the cancel request.
bool CancelRequested() { return g_setup.userStopped; }

// ---- blocks ------------------------------------------------------------------

// A failed block read as the caller sees it: no memory and damaged data as
// they are, any other failure unreadable data naming the data file.
int BlockFailure(int value) {
    if (value == kf::MSG_NO_MEMORY || value == kf::MSG_DATA_INVALID || CancelRequested()) return value;
    CopyText(g_buf.errorFile, g_buf.dataFile, kf::PATH_SIZE);
    return kf::MSG_CANNOT_READ;
}

// A decompression result as a SetupError value: no memory, a damaged
// stream, or unreadable data for read and write errors.
int MapBlockResult(int result) {
    CopyText(g_buf.errorFile, g_buf.dataFile, kf::PATH_SIZE);
    if (result == DECOMP_NO_MEMORY) return kf::MSG_NO_MEMORY;
    if (result == DECOMP_READ_ERROR || result == DECOMP_WRITE_ERROR) return kf::MSG_CANNOT_READ;
    return kf::MSG_DATA_INVALID;
}

bool ReadLength(StreamHolder* in, bool wide, uint32_t* value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (ReadData(in, bytes, wide ? 4 : 2) != 0) return false;
    *value = kf::LoadU32(bytes);
    return true;
}

// ---- replay ------------------------------------------------------------------

struct DeltaJob {
    FileHandle base;
    FileHandle output;  // NO_FILE until created
    int64_t baseSize;
    int64_t basePosition;  // the running base position of the commands
    uint8_t* commands;     // command block, null when absent
    uint32_t commandSize;
    uint32_t commandAt;
    uint8_t* literals;  // literal block, null when absent
    uint32_t literalSize;
    uint32_t literalAt;
    uint8_t* outBuffer;     // DELTA_OUTPUT_BUFFER bytes
    uint32_t used;          // bytes waiting in outBuffer
    uint32_t written;       // bytes flushed to the output file
    uint32_t sum;           // RollingChecksum of the flushed bytes
    uint8_t* baseBuffer;    // DELTA_BASE_BUFFER bytes
    const char* rangeFile;  // named when a base range cannot be read
    char outputName[kf::PATH_SIZE];
};

// Creates the output file: basePath with its extension replaced by ".$AA",
// the last letter raised while that name is taken. Only a file created here
// is written, never one that was there already. NO_FILE when no free name
// fits or the file cannot be created; name holds the last name tried.
FileHandle CreateOutput(const char* basePath, char* name) {
    CopyText(name, basePath, kf::PATH_SIZE);
    if (TextLength(name) != TextLength(basePath)) return NO_FILE;
    ReplaceExtension(name, ".$AA", kf::PATH_SIZE);
    size_t length = TextLength(name);
    if (length < 4 || name[length - 4] != '.' || name[length - 1] != 'A') return NO_FILE;  // the suffix was cut
    char* last = name + length - 1;
    for (;;) {
        bool taken = false;
        FileHandle file = FileCreateNew(name, &taken);
        if (file != NO_FILE || !taken) return file;
        if (*last == 'Z') return NO_FILE;  // past 'Z' come '[' and '\', not names
        ++*last;
    }
}

bool Flush(DeltaJob* job) {
    if (job->used == 0) return true;
    if (job->written > 0xFFFFFFFFu - job->used)
        return FailWith(kf::MSG_CANNOT_WRITE, job->outputName);  // no item reaches 4 GiB
    job->sum = kf::RollingChecksum(job->sum, job->outBuffer, job->used);
    int result = FileWrite(job->output, job->outBuffer, job->used);
    if (result == FILE_SHORT) return FailWith(kf::MSG_DISK_FULL, nullptr);
    if (result != 0) return FailWith(kf::MSG_CANNOT_WRITE, job->outputName);
    job->written += job->used;
    job->used = 0;
    return true;
}

bool Append(DeltaJob* job, const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
        uint32_t take = kf::DELTA_OUTPUT_BUFFER - job->used;
        if (take > n) take = n;
        memcpy(job->outBuffer + job->used, bytes, take);
        job->used += take;
        bytes += take;
        n -= take;
        if (job->used == kf::DELTA_OUTPUT_BUFFER && !Flush(job)) return false;
    }
    return true;
}

bool NextCommandByte(DeltaJob* job, uint8_t* b) {
    if (job->commandAt >= job->commandSize) return false;
    *b = job->commands[job->commandAt++];
    return true;
}

// The signed offset behind a copying command; false when the block ends
// inside it.
bool ReadOffset(DeltaJob* job, int64_t* d) {
    uint8_t e, b1, b2;
    if (!NextCommandByte(job, &e)) return false;
    if (e >= 0x80 && e < 0xC0) {
        int32_t v = e & 0x3F;
        *d = v >= 0x20 ? v - 0x40 : v;
        return true;
    }
    if (!NextCommandByte(job, &b1)) return false;
    if (e < 0x80) {
        int32_t v = (e << 8) | b1;
        if (v >= 0x4000) v -= 0x8000;
        *d = v >= 0 ? v + kf::DELTA_NEAR_BIAS : v - kf::DELTA_NEAR_BIAS;
        return true;
    }
    if (!NextCommandByte(job, &b2)) return false;
    uint32_t raw = (static_cast<uint32_t>(e & 0x3F) << 16) | (static_cast<uint32_t>(b1) << 8) | b2;
    int64_t v;
    if (raw == kf::DELTA_ESCAPE) {
        uint32_t wide = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!NextCommandByte(job, &b)) return false;
            wide = (wide << 8) | b;
        }
        v = static_cast<int32_t>(wide);
    } else {
        v = raw >= 0x200000 ? static_cast<int64_t>(raw) - 0x400000 : raw;
    }
    *d = v >= 0 ? v + kf::DELTA_FAR_BIAS : v - kf::DELTA_FAR_BIAS;
    return true;
}

bool TakeLiterals(DeltaJob* job, uint32_t n) {
    if (job->literals == nullptr || job->literalSize - job->literalAt < n)
        return FailWith(kf::MSG_CANNOT_WRITE, job->outputName);
    const uint8_t* from = job->literals + job->literalAt;
    job->literalAt += n;
    return Append(job, from, n);
}

// Copies [base position + d, + length) of the base file; a range outside
// the base file is unreadable like any failed read.
bool CopyBase(DeltaJob* job, int64_t d, uint32_t length) {
    int64_t from = job->basePosition + d;
    if (from < 0 || from > job->baseSize || length > job->baseSize - from ||
        FileSeek(job->base, from, SEEK_FROM_START) != from)
        return FailWith(kf::MSG_CANNOT_READ, job->rangeFile);
    job->basePosition = from + length;
    while (length > 0) {
        uint32_t piece = length < kf::DELTA_BASE_BUFFER ? length : kf::DELTA_BASE_BUFFER;
        if (FileRead(job->base, job->baseBuffer, piece) != 0) return FailWith(kf::MSG_CANNOT_READ, job->rangeFile);
        if (!Append(job, job->baseBuffer, piece)) return false;
        length -= piece;
    }
    return true;
}

// One command: its literals, then its copy. A command cut short by the end
// of the block is damaged delta data.
bool RunCommand(DeltaJob* job) {
    uint8_t k = 0, lo, hi;
    NextCommandByte(job, &k);  // the caller saw that one remains
    uint32_t literalCount = 0, copyLength = 0;
    if (k == kf::DELTA_LONG_COPY) {
        if (!NextCommandByte(job, &lo) || !NextCommandByte(job, &hi))
            return FailWith(kf::MSG_CANNOT_READ, g_buf.dataFile);
        copyLength = kf::DELTA_LONG_COPY_MIN + (static_cast<uint32_t>(hi) << 8 | lo);
    } else if (k < kf::DELTA_LITERALS) {
        copyLength = k + 1u;
    } else if (k < kf::DELTA_LITERALS_COPY) {
        literalCount = (k & 0x1Fu) + 1;
    } else {
        literalCount = (k >> 5) & 3u;
        copyLength = (k & 0x1Fu) + 2;
    }
    if (literalCount > 0 && !TakeLiterals(job, literalCount)) return false;
    if (copyLength == 0) return true;
    int64_t d;
    if (!ReadOffset(job, &d)) return FailWith(kf::MSG_CANNOT_READ, g_buf.dataFile);
    return CopyBase(job, d, copyLength);
}

void Release(DeltaJob* job) {
    if (job->base != NO_FILE) FileClose(job->base);
    if (job->output != NO_FILE) FileClose(job->output);
    job->base = job->output = NO_FILE;
    MemFree(&job->outBuffer);
    MemFree(&job->baseBuffer);
    MemFree(&job->commands);
    MemFree(&job->literals);
}

// The output buffer, both blocks and the base buffer. False with SetupError
// set, or left as it is after a cancel: the reader is closed then.
bool LoadBlocks(DeltaJob* job) {
    job->outBuffer = static_cast<uint8_t*>(MemAlloc(kf::DELTA_OUTPUT_BUFFER));
    if (job->outBuffer == nullptr) return FailWith(kf::MSG_NO_MEMORY, nullptr);
    int value = ReadDeltaBlock(&job->commands, &job->commandSize);
    if (value == 0 && !CancelRequested()) value = ReadDeltaBlock(&job->literals, &job->literalSize);
    if (CancelRequested()) return false;
    if (value != 0) return FailWith(value, nullptr);  // the error file is already named
    job->baseBuffer = static_cast<uint8_t*>(MemAlloc(kf::DELTA_BASE_BUFFER));
    if (job->baseBuffer == nullptr) return FailWith(kf::MSG_NO_MEMORY, nullptr);
    return true;
}

// Replays every command into the output file and flushes it.
bool Replay(DeltaJob* job, uint8_t* item, int fromPercent, int toPercent) {
    const uint32_t fileSize = ItemField(item, kf::ITEM_FILE_SIZE);
    const uint64_t divisor = (static_cast<uint64_t>(fileSize) + 10000) / 10000;
    const uint32_t span = static_cast<uint32_t>(toPercent - fromPercent);
    uint32_t last = static_cast<uint32_t>(fromPercent);
    while (job->commandAt < job->commandSize) {
        if (!RunCommand(job)) return false;
        if (fromPercent == toPercent) continue;
        uint64_t produced = static_cast<uint64_t>(job->written) + job->used;
        uint32_t p = static_cast<uint32_t>(fromPercent + (produced + 10000) / 10000 * span / divisor);
        if (p != last) {
            last = p;
            SetProgress(static_cast<int>(p));
        }
    }
    return Flush(job);
}

}  // namespace

int ReadDeltaBlock(uint8_t** out, uint32_t* length) {
    *out = nullptr;
    *length = 0;
    StreamHolder in = {g_reader.volume};
    uint8_t flags;
    uint32_t size;
    if (ReadData(&in, &flags, 1) != 0 || !ReadLength(&in, flags & kf::DELTA_LONG_LENGTH, &size))
        return BlockFailure(kf::MSG_CANNOT_READ);
    if (size == 0) return 0;
    if (size > kf::DELTA_BLOCK_MAX) {  // damaged: no block of ours is that long
        CopyText(g_buf.errorFile, g_buf.dataFile, kf::PATH_SIZE);
        return kf::MSG_DATA_INVALID;
    }
    uint8_t* content = static_cast<uint8_t*>(MemAlloc(size));
    if (content == nullptr) return kf::MSG_NO_MEMORY;
    int value = 0;
    if (flags & kf::DELTA_COMPRESSED) {
        uint32_t packed;
        if (!ReadLength(&in, flags & kf::DELTA_LONG_PACKED, &packed) || packed == 0) {
            value = 18;  // 0 would mean "to the end of the stream", past the block
        } else {
            uint32_t produced = 0;
            int result = DecompressToMemory(content, &in, size, packed, &produced);
            if (result == DECOMP_OK && produced != size) result = DECOMP_DATA_ERROR;  // shorter than it says
            if (result != DECOMP_OK) value = CancelRequested() ? result : MapBlockResult(result);
        }
    } else if (ReadData(&in, content, size) != 0) {
        value = 18;
    }
    if (value != 0) {
        MemFree(&content);
        return BlockFailure(value);
    }
    *out = content;
    *length = size;
    return 0;
}

bool ApplyDelta(uint8_t* item, const char* basePath, int fromPercent, int toPercent, const char* targetPath) {
    SeekData(ItemField(item, kf::ITEM_DATA_OFFSET));  // a failure shows in the first block read
    DeltaJob job;
    memset(&job, 0, sizeof job);
    job.output = NO_FILE;
    job.rangeFile = targetPath != nullptr ? targetPath : basePath;
    job.base = FileOpenRead(basePath);
    if (job.base == NO_FILE) return FailWith(kf::MSG_CANNOT_OPEN, basePath);
    job.baseSize = FileSize(job.base);

    job.output = CreateOutput(basePath, job.outputName);
    if (job.output == NO_FILE) {
        FailWith(kf::MSG_CANNOT_CREATE, job.outputName);
        Release(&job);
        return false;
    }

    if (!LoadBlocks(&job) || !Replay(&job, item, fromPercent, toPercent)) {
        Release(&job);
        FileDelete(job.outputName);
        return false;
    }

    FileClose(job.base);
    job.base = NO_FILE;
    uint32_t flags = ItemFlags(item);
    if (flags & kf::ITEM_HAS_TIMES) {
        uint32_t at = kf::ITEM_FIXED_SIZE;
        if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) at += kf::ITEM_VERSION_BLOCK_SIZE;
        FileSetTimes(job.output, item + at);
    }
    Release(&job);
    if ((job.written == ItemField(item, kf::ITEM_FILE_SIZE) && job.sum == ItemField(item, kf::ITEM_CHECKSUM)) ||
        ConfirmDataError(job.rangeFile)) {
        if (FileMove(job.outputName, basePath)) return true;  // the base stays until the rebuilt file replaces it
        FailWith(kf::MSG_CANNOT_WRITE, job.outputName);
    }
    FileDelete(job.outputName);
    return false;
}
