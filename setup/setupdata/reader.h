// The file data reader and the decompressors.
//
// The file data is one address space: offset 0 is the first byte behind the
// EndMarker's size field in the setup file, which holds the first T0 bytes;
// the data volumes NAME.D01, NAME.D02 ... beside it (each a u32 Tv followed
// by Tv bytes) hold the rest in order. The reader moves from volume to volume
// by itself, asking for the next disk in a relaunched copy.
#pragma once

#include <stdint.h>

#include "kestra_format.h"
#include "base/fileio.h"

struct DataReader {
    FileHandle volume;         // the open volume, NO_FILE when none; the reader owns it
    int volumeNumber;          // v: 0 = the setup file itself
    int64_t base;              // B: address of the volume's first data byte
    uint32_t volumeSize;       // Tv: data bytes in the current volume
    uint32_t remaining;        // R: data bytes left behind the file position
    int64_t endMarkerSizePos;  // file offset of the EndMarker's u32 T in the setup file
    uint32_t firstVolumeSize;  // T0, kept for seeking back into the setup file
    int32_t pumpCountdown;     // bytes left until window messages are dispatched again
    bool refused;              // the volume last opened differs from its listed digest
};

extern DataReader g_reader;

// The first field is what the reader replaces when it crosses into the next
// volume, so a decompressor reading through one holder follows the data.
struct StreamHolder {
    FileHandle file;
};

// Makes setupFile volume 0 (B = 0, R = T0) positioned at the first data byte,
// and takes ownership of it. g_buf.dataFile must already name the setup file.
void StartDataReader(FileHandle setupFile, int64_t endMarkerSizePos, uint32_t setupFileDataSize);

// Positions the reader at a data address: 0, 15 (the user cancelled a disk
// request) or 18 (a volume is missing or unreadable; SetupError and the
// error file are set). An address in an earlier volume reopens SourceDir
// and walks forward from there.
int SeekData(uint32_t offset);

// Where byte inVolume of volume `volume`'s data lies in its file: behind
// the EndMarker's size field in the setup file (volume 0), behind the
// volume's own size field in a data volume.
inline int64_t DataFilePosition(int volume, int64_t inVolume) {
    return volume == 0 ? g_reader.endMarkerSizePos + 4 + inVolume : inVolume + 4;
}

// Reads n bytes through holder: 0, or 1 on a read error or a volume that
// cannot be opened. A holder on the current volume follows the data across
// volumes; any other handle is read directly.
int ReadData(StreamHolder* holder, void* buffer, uint32_t n);

// Closes the current volume and opens the next one (prompting for it in a
// relaunched copy). The new handle positioned at its first data byte, or
// NO_FILE; g_buf.dataFile then names the volume that was asked for.
FileHandle OpenNextVolume();

void CloseDataReader();

// Replaces the extension of the last component of path (PATH_SIZE bytes)
// with ".Dnn" for volume, or appends it when there is no extension.
void MakeVolumeName(char* path, int volume);

// Data volumes checked against their digests ahead of the reader, by the
// installation (engine/volume_ahead.h): the open file of volume `volume`,
// already compared (*matches), now the reader's; NO_FILE when nobody
// looked at it ahead, or found it.
FileHandle TakeVolumeAhead(int volume, bool* matches);

// ---- decompression -----------------------------------------------------------
// A packed stream is a method byte (kf::METHOD_ZLIB, kf::METHOD_BZIP2,
// kf::METHOD_LZMA, kf::METHOD_LZMA_X86) and
// the compressed bytes; its packed length L counts the method byte, and 0
// means "until the stream ends".
enum DecompressResult {
    DECOMP_OK = 0,
    DECOMP_DATA_ERROR = 1,  // bad method, broken or short stream (g_detailCode says more)
    DECOMP_NO_MEMORY = 2,
    DECOMP_READ_ERROR = 3,
    DECOMP_WRITE_ERROR = 4,
};

// 0xMNxx after a data error: M = 1 zlib to file, 2 bzip2 to file, 3 zlib to
// memory, 4 bzip2 to memory, 5 LZMA to file, 6 LZMA to memory; N = 0
// initialisation (for LZMA: its head), 1 decompression call; xx = the
// library's return code as a byte (for LZMA a LzmaResult). 0 when no
// library code applies.
extern uint32_t g_detailCode;

// byteCount and checksum (may be null) are cleared first and then cover
// every byte written to out. expectedSize is the size the stream should
// unpack to, when the caller knows it (else 0), a hint the decoders may
// use. Any size is correct: the results are the same.
int DecompressToFile(FileHandle out, StreamHolder* in, uint32_t packedLength, uint32_t expectedSize,
                     uint32_t* byteCount, uint32_t* checksum);

// out holds unpackedSize bytes; produced (may be null) receives the bytes
// the stream filled, which can be fewer than unpackedSize on success.
int DecompressToMemory(uint8_t* out, StreamHolder* in, uint32_t unpackedSize, uint32_t packedLength,
                       uint32_t* produced);

// Called before a second thread may call DecompressAside: zlib builds its
// fixed-code tables on first use, unguarded, and they are built here.
void PrepareDecompressAside();

// What DecompressAside made: bytes written and their checksum.
struct AsideUnpacked {
    uint32_t count;
    uint32_t checksum;
};

// DecompressToFile for a second thread: the stream of packedLength bytes
// (not 0) at in's position, read straight from in (never across volumes,
// no window messages), through the second set of decoder memory. A stream
// whose decoder would need more memory than dictLimit for an LZMA
// dictionary or blockLimit for bzip2's blocks (what its head asks, but no
// more than a file of size bytes can use) is declined as DECOMP_NO_MEMORY
// before anything is written. Once *stop is
// non-zero the stream ends as a read error. It sets nothing global:
// g_detailCode stays. set 2 is a third set, for a third thread: zlib's
// inflate only, any other stream declined as DECOMP_NO_MEMORY before
// anything is written.
int DecompressAside(FileHandle out, FileHandle in, uint32_t packedLength, uint32_t size, uint32_t dictLimit,
                    uint32_t blockLimit, const volatile int* stop, AsideUnpacked* unpacked, uint32_t set = 1);
