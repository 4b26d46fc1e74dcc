// Finding, loading and releasing the setup data appended to the program.
#pragma once

#include <stdint.h>

#include "base/fileio.h"
#include "setupdata/records.h"

struct SetupData {
    SetupSettings settings;
    bool haveSettings;
    LanguageRecord language[kf::MAX_LANGUAGES];
    ItemList items[kf::MAX_LANGUAGES];  // raw null: the language has no list
    struct Blob {
        uint8_t* data;
        uint32_t size;
    };
    Blob ini[kf::MAX_LANGUAGES], registry[kf::MAX_LANGUAGES], textEdits[kf::MAX_LANGUAGES];
    Blob uninstallData[kf::MAX_LANGUAGES];
    char* installSlot[kf::MAX_LANGUAGES];  // each language's InstallDir while another is current
    int languageCount;
    Blob pictureTable, backdrop, titleText, titleFont, uninstaller, extensionData, extensionLibrary;
    Blob volumeDigests;    // VolumeDigests payload; null data: the file lists none
    uint16_t previewPage;  // forced page type of a preview request
    uint16_t previewLanguage;
    int64_t endMarkerSizePos;  // file offset just behind the EndMarker header
    int64_t dataStart;         // endMarkerSizePos + 4
    uint32_t dataSize;         // T of the setup file
    int loadError;             // 5, 12 or 31 when a handler failed; 0 otherwise
};

extern SetupData g_data;

// Current language state (SelectLanguage).
struct CurrentLanguage {
    int index;                     // -1 = none
    const LanguageRecord* record;  // null before the first selection
    uint32_t itemCount;
    uint8_t* firstItem;
};
extern CurrentLanguage g_lang;

bool LoadSetupData();
bool LocateSetupData(FileHandle file, int64_t* firstChunk);
int ReadChunkPayload(FileHandle file, uint32_t flags, uint32_t size, uint8_t** record, uint32_t* outSize);
void ReleaseSetupData();

// Position of the first byte behind the EndMarker's size field, found by
// walking the chunk headers of an unloaded file (for the temporary copy).
int64_t SetupDataLength(FileHandle file);

void SelectLanguage(int index);
uint8_t* ItemAt(int language, int32_t index);
uint8_t* OwnerItem(const uint8_t* item);
