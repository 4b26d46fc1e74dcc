// Until downloads are built, an item marked for download cannot be fetched.
#include "download/download.h"

#include "base/state.h"
#include "setupdata/records.h"

FileHandle FetchVolume(uint8_t* item, int, int) {
    g_setup.errorCode = kf::MSG_CANNOT_READ;
    CopyText(g_buf.errorFile, ItemText(item, kf::TEXT_NAME), kf::PATH_SIZE);
    return NO_FILE;
}
void ReleaseDownloader() {}
void RemoveDownloadFolder() {}
