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

uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }

bool ReadAt(FileHandle f, uint64_t at, uint8_t* out, uint32_t n) {
    return FileSeek(f, int64_t(at), SEEK_FROM_START) == int64_t(at) && FileRead(f, out, n) == 0;
}

// The name table's place in the file; false when there is none or it does
// not lie inside the file.
bool FindNameTable(FileHandle f, uint64_t fileSize, uint64_t* at, uint32_t* length) {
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
    uint64_t table;
    uint32_t tableLength;
    uint8_t b[NAME_RECORD_SIZE];
    if (size > 0 && FindNameTable(f, uint64_t(size), &table, &tableLength) && tableLength >= NAME_HEADER_SIZE &&
        ReadAt(f, table, b, NAME_HEADER_SIZE)) {
        uint32_t count = Big16(b + 2);
        uint32_t strings = Big16(b + 4);
        // every record, and every string it points to, lies inside the table
        if (count > (tableLength - NAME_HEADER_SIZE) / NAME_RECORD_SIZE) count = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!ReadAt(f, table + NAME_HEADER_SIZE + uint64_t(i) * NAME_RECORD_SIZE, b, NAME_RECORD_SIZE)) {
                name[0] = 0;
                break;
            }
            if (Big16(b) != PLATFORM_MACINTOSH || Big16(b + 6) != NAME_FULL) continue;
            uint32_t length = Big16(b + 8);
            uint32_t start = strings + Big16(b + 10);
            if (start > tableLength || length > tableLength - start) continue;
            if (length > FONT_NAME_SIZE - 1) length = FONT_NAME_SIZE - 1;
            if (!ReadAt(f, table + start, reinterpret_cast<uint8_t*>(name), length)) {
                name[0] = 0;
                break;
            }
            name[length] = 0;
        }
    }
    FileClose(f);
}
