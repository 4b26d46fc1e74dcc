// The file data reader: one address space over the setup file and its
// numbered data volumes.
#include "setupdata/reader.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/volume_digest.h"

DataReader g_reader;

namespace {

constexpr int32_t PUMP_INTERVAL = 4096;

// Opens the volume g_buf.dataFile names and reads its size. A file whose
// size cannot be read counts as missing, so the caller prompts or fails
// instead of retrying it forever. A file that differs from the digest the
// setup file lists is refused before anything is read from it; it stays
// open meanwhile, shared for reading only, so what was checked is what is
// read.
FileHandle OpenVolumeFile() {
    g_reader.refused = false;
    ProbePath(g_buf.dataFile);
    bool matches = false;
    FileHandle file = TakeVolumeAhead(g_reader.volumeNumber, &matches);
    if (file == NO_FILE) {
        file = FileOpenRead(g_buf.dataFile);
        if (file == NO_FILE) return NO_FILE;
        matches = VolumeMatches(file, VOLUMES_DATA, static_cast<uint32_t>(g_reader.volumeNumber));
    }
    g_reader.refused = !matches;
    uint8_t size[4];
    if (g_reader.refused || FileRead(file, size, 4) != 0) {
        FileClose(file);
        return NO_FILE;
    }
    g_reader.volumeSize = kf::LoadU32(size);
    g_reader.remaining = g_reader.volumeSize;
    return file;
}

// The disk request of a relaunched copy. True: try the volume again.
bool AskForVolume(int volume) {
    char text[MESSAGE_SIZE];
    FormatText(text, MESSAGE_SIZE, LangText(kf::SECTION_MESSAGES, kf::MSG_DISK_REQUEST), "", volume + 1);
    if (ShowMessage(text, MSGBOX_OKCANCEL | MSGBOX_ICONINFORMATION) == ANSWER_OK) return true;
    const char* question = LangText(kf::SECTION_MESSAGES, kf::MSG_CANCEL_QUESTION);
    if (question[0] != 0 && ShowMessage(question, MSGBOX_YESNO | MSGBOX_ICONQUESTION) == ANSWER_NO) return true;
    SetCancelRequest();
    g_setup.errorCode = kf::MSG_CANCELLED;
    AbandonInstallation();
    g_setup.userStopped = true;
    return false;
}

// Unreadable data, naming the file the reader failed on.
int Unreadable() {
    g_reader.remaining = 0;
    g_setup.errorCode = kf::MSG_CANNOT_READ;
    CopyText(g_buf.errorFile, g_buf.dataFile, kf::PATH_SIZE);
    return kf::MSG_CANNOT_READ;
}

// Only a relaunched copy can ask for another disk: without the relaunch the
// setup file keeps its own medium busy. A silent run never asks.
bool MayAskForDisk() { return g_setup.relaunchedCopy && !g_setup.silent; }

// A copy that may ask only gives up on a missing volume when the user
// cancelled; a damaged one fails at once.
int MissingVolume() { return MayAskForDisk() && !g_reader.refused ? 15 : Unreadable(); }

// Volumes only go forward, so an address behind the current volume starts
// over from the setup file.
bool RestartFromSetupFile() {
    CloseDataReader();
    CopyText(g_buf.dataFile, g_setup.sourceDir, kf::PATH_SIZE);
    FileHandle file = FileOpenRead(g_buf.dataFile);
    if (file == NO_FILE) return false;
    StartDataReader(file, g_reader.endMarkerSizePos, g_reader.firstVolumeSize);
    return true;
}

}  // namespace

void StartDataReader(FileHandle setupFile, int64_t endMarkerSizePos, uint32_t setupFileDataSize) {
    g_reader.volume = setupFile;
    g_reader.volumeNumber = 0;
    g_reader.base = 0;
    g_reader.volumeSize = setupFileDataSize;
    g_reader.remaining = setupFileDataSize;
    g_reader.endMarkerSizePos = endMarkerSizePos;
    g_reader.firstVolumeSize = setupFileDataSize;
    FileSeek(setupFile, endMarkerSizePos + 4, SEEK_FROM_START);
}

void CloseDataReader() {
    if (g_reader.volume != NO_FILE) FileClose(g_reader.volume);
    g_reader.volume = NO_FILE;
    g_reader.remaining = 0;
}

void MakeVolumeName(char* path, int volume) {
    // ".D%2.2d": at least two digits.
    char suffix[16] = ".D";
    char digits[12];
    int used = 0;
    unsigned rest = volume > 0 ? static_cast<unsigned>(volume) : 0u;
    do {
        digits[used++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 || used < 2);
    int at = 2;
    while (used > 0) suffix[at++] = digits[--used];
    suffix[at] = 0;
    ReplaceExtension(path, suffix, kf::PATH_SIZE);
}

FileHandle OpenNextVolume() {
    CloseDataReader();
    g_reader.volumeNumber += 1;
    g_reader.base += g_reader.volumeSize;
    g_reader.volumeSize = 0;
    MakeVolumeName(g_buf.dataFile, g_reader.volumeNumber);
    for (;;) {
        FileHandle file = OpenVolumeFile();
        if (file != NO_FILE) {
            g_reader.volume = file;
            return file;
        }
        if (g_reader.refused || !MayAskForDisk() || !AskForVolume(g_reader.volumeNumber)) return NO_FILE;
    }
}

int SeekData(uint32_t offset) {
    if (offset < g_reader.base && !RestartFromSetupFile()) return Unreadable();
    while (offset >= g_reader.base + g_reader.volumeSize) {
        g_reader.remaining = 0;
        if (OpenNextVolume() == NO_FILE) return MissingVolume();
    }
    int64_t inVolume = offset - g_reader.base;
    int64_t position = DataFilePosition(g_reader.volumeNumber, inVolume);
    if (FileSeek(g_reader.volume, position, SEEK_FROM_START) != position) return Unreadable();
    g_reader.remaining = g_reader.volumeSize - static_cast<uint32_t>(inVolume);
    return 0;
}

int ReadData(StreamHolder* holder, void* buffer, uint32_t n) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    int result = 0;
    if (holder->file == NO_FILE) {
        result = 1;
    } else if (holder->file == g_reader.volume) {
        while (n > 0) {
            uint32_t part = n <= g_reader.remaining ? n : g_reader.remaining;
            if (part > 0) {
                if (FileRead(holder->file, at, part) != 0) {
                    result = 1;
                    break;
                }
                g_reader.remaining -= part;
                at += part;
                n -= part;
                delivered += part;
            }
            if (n == 0) break;
            holder->file = OpenNextVolume();
            if (holder->file == NO_FILE) {
                result = 1;
                break;
            }
        }
    } else {
        result = FileRead(holder->file, at, n);
        if (result == 0) delivered = n;
    }

    int64_t left = static_cast<int64_t>(g_reader.pumpCountdown) - delivered;
    g_reader.pumpCountdown = left > 0 ? static_cast<int32_t>(left) : PUMP_INTERVAL;
    if (left <= 0) PumpMessages();
    return result;
}
