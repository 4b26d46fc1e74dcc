// The full name of a TrueType or OpenType font, read from its file: the
// name under which the font is registered with the system.
#pragma once

#include <stdint.h>

constexpr uint32_t FONT_NAME_SIZE = 520;  // a name buffer, terminator included

// Fills name (FONT_NAME_SIZE bytes) with the font's full name (name id 4)
// in its Macintosh-platform record, the last such record when there are
// several; an empty text when the file cannot be read, has no "name"
// table among its first 40 tables, has no such record, is damaged or
// larger than 2 GB. A
// longer name is cut to FONT_NAME_SIZE - 1 bytes.
//
//   offset table (12)  u32 version | u16 numTables | 6 bytes
//   table record (16)  tag "name" | u32 checksum | u32 offset | u32 length
//   name table         u16 format | u16 count | u16 stringOffset
//                      | count name records (12): u16 platformID, encodingID,
//                        languageID, nameID, length, offset
//                      | strings, at stringOffset + a record's offset
//
// All numbers in the file are big-endian. Every offset and length is
// checked against the file (the table) before it is used.
void ReadFontName(const char* path, char* name);
