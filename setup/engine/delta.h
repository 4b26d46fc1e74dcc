// Rebuilding a file from an older one by a delta (layout: kestra_delta.h).
#pragma once

#include <stdint.h>

#include "kestra_delta.h"

// Reads one delta block from the data reader at its current position.
// 0 with *out the content (MemAlloc'd; null when the block is absent) and
// *length its size; or a SetupError value: 12 no memory, 31 a damaged
// stream or a length above DELTA_BLOCK_MAX, 18 anything else unreadable
// (the error file then names the current data file). With the cancel request seen, the raw value is
// returned and nothing is named.
int ReadDeltaBlock(uint8_t** out, uint32_t* length);

// Rebuilds the item's content from the file at basePath and the item's
// delta data, then replaces basePath with the result. Moves the progress bar
// from fromPercent to toPercent by output size. False with SetupError and
// the error file set (left unchanged after a cancel). targetPath is the file
// the item installs, named when the base has no such range (basePath when
// null).
bool ApplyDelta(uint8_t* item, const char* basePath, int fromPercent, int toPercent, const char* targetPath = nullptr);
