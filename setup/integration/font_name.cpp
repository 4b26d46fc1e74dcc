// Reading a font's full name from its "name" table.
#include "integration/font_name.h"

#include <string.h>

#include "base/fileio.h"

namespace {

constexpr uint32_t OFFSET_TABLE_SIZE = 12;
constexpr uint32_t TABLE_RECORD_SIZE = 16;
constexpr uint32_t MOST_TABLES = 40;  // a name table further down is not looked for
constexpr uint32_t NAME_HEADER_SIZE = 6;
constexpr uint32_t NAME_RECORD_SIZE = 12;
constexpr uint16_t PLATFORM_MACINTOSH = 1;
constexpr uint16_t NAME_FULL = 4;
constexpr int64_t MOST_BYTES = 0x7FFFFFFF;  // offsets inside the file then fit 31 bits
// A name table reaches no further than its last possible record, 65535
// records in, or its last possible string, three u16 fields out: a longer
// table is read this far only.
constexpr uint32_t MOST_NAME_BYTES = NAME_HEADER_SIZE + 0xFFFF * NAME_RECORD_SIZE;

uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }

bool ReadAt(FileHandle f, uint32_t at, uint8_t* out, uint32_t n) {
    return FileSeek(f, at, SEEK_FROM_START) == at && FileRead(f, out, n) == 0;
}

// The name table's place in the file; false when there is none or it does
// not lie inside the file.
bool FindNameTable(FileHandle f, uint32_t fileSize, uint32_t* at, uint32_t* length) {
    uint8_t b[TABLE_RECORD_SIZE];
    if (!ReadAt(f, 0, b, OFFSET_TABLE_SIZE)) return false;
    uint32_t tables = Big16(b + 4);
    if (tables > MOST_TABLES) tables = MOST_TABLES;
    for (uint32_t i = 0; i < tables; ++i) {
        if (FileRead(f, b, TABLE_RECORD_SIZE) != 0) return false;
        if (memcmp(b, "name", 4) != 0) continue;
        *at = Big32(b + 8);
        *length = Big32(b + 12);
        return *at <= fileSize && *length <= fileSize - *at;
    }
    return false;
}

}  // namespace

void ReadFontName(const char* path, char* name) {
    name[0] = 0;
    FileHandle f = FileOpenRead(path);
    if (f == NO_FILE) return;
    int64_t size = FileSize(f);
    uint32_t at = 0;
    uint32_t length = 0;
    uint8_t* table = nullptr;
    if (size > 0 && size <= MOST_BYTES && FindNameTable(f, uint32_t(size), &at, &length) &&
        length >= NAME_HEADER_SIZE) {
        if (length > MOST_NAME_BYTES) length = MOST_NAME_BYTES;
        table = static_cast<uint8_t*>(MemAlloc(length));
    }
    if (table != nullptr && ReadAt(f, at, table, length)) {
        // every record, and every string it points to, lies inside the table
        uint32_t count = Big16(table + 2);
        uint32_t strings = Big16(table + 4);
        if (count > (length - NAME_HEADER_SIZE) / NAME_RECORD_SIZE) count = 0;
        for (const uint8_t* r = table + NAME_HEADER_SIZE; count > 0; --count, r += NAME_RECORD_SIZE) {
            if (Big16(r) != PLATFORM_MACINTOSH || Big16(r + 6) != NAME_FULL) continue;
            uint32_t n = Big16(r + 8);
            uint32_t start = strings + Big16(r + 10);
            if (start > length || n > length - start) continue;
            if (n > FONT_NAME_SIZE - 1) n = FONT_NAME_SIZE - 1;
            memcpy(name, table + start, n);
            name[n] = 0;
        }
    }
    MemFree(&table);
    FileClose(f);
}
