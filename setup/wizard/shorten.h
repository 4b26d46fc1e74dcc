// Shortening a path for a narrow label: the first folder and the file name
// stay, the folders between become "...".
#pragma once

#include <stddef.h>

// In place. 'C:\Program Files\Tools\Data\Images\picture.bmp' with max 30
// becomes 'C:\Program Files\...\picture.bmp'. A path that cannot lose a
// folder stays as it is, even when longer than max.
void ShortenPath(char* path, size_t max);
