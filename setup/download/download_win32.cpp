// Fetching download volumes over WinINet, or copying them from a local
// path, into a folder of this run's own.
#include "base/windows_calls.h"
#include <wininet.h>

#include "download/download.h"

#include "base/bounded_format.h"
#include "base/host.h"
#include "base/own_folder.h"
#include "base/state.h"
#include "base/system_library.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "setupdata/records.h"
#include "setupdata/volume_digest.h"
#include "engine/engine.h"
#include "engine/progress.h"

namespace {

typedef HINTERNET(WINAPI* InternetOpenFn)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
typedef BOOL(WINAPI* InternetCloseHandleFn)(HINTERNET);
typedef HINTERNET(WINAPI* InternetOpenUrlFn)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* InternetQueryDataAvailableFn)(HINTERNET, LPDWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* InternetReadFileFn)(HINTERNET, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* HttpQueryInfoFn)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);

enum Entry { OPEN, CLOSE_HANDLE, OPEN_URL, QUERY_AVAILABLE, READ_FILE, QUERY_INFO, ENTRY_COUNT };
const char* const ENTRY_NAMES[ENTRY_COUNT] = {"InternetOpenA",    "InternetCloseHandle",
                                              "InternetOpenUrlA", "InternetQueryDataAvailable",
                                              "InternetReadFile", "HttpQueryInfoA"};

constexpr uint32_t READ_PIECE = 4096;

// The download state of the process.
struct Downloader {
    HMODULE wininet;             // loaded on the first download, freed by ReleaseDownloader
    FARPROC entry[ENTRY_COUNT];  // its entry points, all found or none kept
    HINTERNET internet;          // the session, opened on first use
    char folder[kf::PATH_SIZE];  // "...\zephtmp<n>\", empty until the first fetch
    bool receiving;              // a download is under way: WinINet must stay
    bool releaseAfter;           // ReleaseDownloader came meanwhile (a cancel)
};
Downloader g_downloader;

template <class Fn>
Fn EntryPoint(Entry e) {
    return reinterpret_cast<Fn>(g_downloader.entry[e]);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if ((*text | 0x20) != (*prefix | 0x20)) return false;  // prefixes of letters, ':' and '/' only
    return true;
}

// "file://" and then a path whose first ":\" follows its drive letter;
// forward slashes count as backslashes. Never copies over a file.
bool CopyLocalFile(const char* local, const char* address) {
    char path[kf::PATH_SIZE];
    CopyText(path, address + 7, sizeof path);
    for (char* c = path; *c; c = NextChar(c))
        if (*c == '/') *c = '\\';
    for (char* c = path; *c; c = NextChar(c)) {
        if (c > path && c[0] == ':' && c[1] == '\\') {
            if (!CopyFileA(c - 1, local, TRUE)) return false;
            SetFileAttributesA(local, FILE_ATTRIBUTE_NORMAL);  // removable at the end, read-only source or not
            return true;
        }
    }
    return false;
}

// The status of an HTTP answer after its redirects: 200-299 only. Other
// schemes have none to ask for.
bool Successful(HINTERNET url, const char* address) {
    DWORD status = 0, size = sizeof status;
    if (!EntryPoint<HttpQueryInfoFn>(QUERY_INFO)(url, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                                                 nullptr))
        return !StartsWithNoCase(address, "http");
    return status >= 200 && status <= 299;
}

// Reads the answer into file while the user may cancel; the count of bytes
// in *done. False on a broken connection, a failed write or a cancel.
bool Receive(HINTERNET url, FileHandle file, uint8_t* buffer, uint32_t total, int from, int to, uint32_t* done) {
    int shown = from;
    for (;;) {
        DWORD available = 0, got = 0;
        if (!EntryPoint<InternetQueryDataAvailableFn>(QUERY_AVAILABLE)(url, &available, 0, 0)) return false;
        if (available == 0) return true;  // the end of the answer
        if (available > READ_PIECE) available = READ_PIECE;
        if (!EntryPoint<InternetReadFileFn>(READ_FILE)(url, buffer, available, &got)) return false;
        if (got == 0) return true;
        if (FileWrite(file, buffer, got) != FILE_WRITTEN) return false;
        *done += got;
        if (to != from && total > 0) {
            int at = from + static_cast<int>(static_cast<double>(to - from) * *done / total);
            if (at > to) at = to;
            if (at != shown) SetProgress(shown = at);
        }
        PumpMessages();
        if (g_setup.userStopped) return false;
    }
}

FileHandle FailFetch(int code, const char* detail) {
    FailWith(code, detail);
    return NO_FILE;
}

}  // namespace

void* OpenDownloader() {
    Downloader& d = g_downloader;
    if (!d.wininet) {
        d.wininet = LoadSystemLibrary("wininet.dll");
        if (!d.wininet) return nullptr;
        for (int e = 0; e < ENTRY_COUNT; ++e) {
            d.entry[e] = GetProcAddress(d.wininet, ENTRY_NAMES[e]);
            if (!d.entry[e]) {
                ReleaseDownloader();
                return nullptr;
            }
        }
    }
    if (!d.internet)
        d.internet = EntryPoint<InternetOpenFn>(OPEN)(LangText(kf::SECTION_MESSAGES, kf::MSG_TITLE),
                                                      INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    return d.internet;
}

void ReleaseDownloader() {
    Downloader& d = g_downloader;
    // Cancel abandons the installation from a message handled inside the
    // download's own loop: the library goes when that loop has let go of it.
    if (d.receiving) {
        d.releaseAfter = true;
        return;
    }
    d.releaseAfter = false;
    if (d.internet) EntryPoint<InternetCloseHandleFn>(CLOSE_HANDLE)(d.internet);
    d.internet = nullptr;
    if (d.wininet) FreeLibrary(d.wininet);
    d.wininet = nullptr;
    for (FARPROC& e : d.entry) e = nullptr;
}

bool DownloadFile(const char* local, const char* address, uint32_t total, int from, int to) {
    if (StartsWithNoCase(address, "file://")) return CopyLocalFile(local, address);
    HINTERNET internet = static_cast<HINTERNET>(OpenDownloader());
    if (!internet) return false;
    // always from the server, and not kept in the system's cache: the
    // volume is kept in the run's folder
    HINTERNET url = EntryPoint<InternetOpenUrlFn>(OPEN_URL)(internet, address, nullptr, 0,
                                                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!url) return false;
    Downloader& d = g_downloader;
    d.receiving = true;
    bool taken;
    FileHandle file = Successful(url, address) ? FileCreateNew(local, &taken) : NO_FILE;
    uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(READ_PIECE));
    uint32_t done = 0;
    bool ok = file != NO_FILE && buffer != nullptr && Receive(url, file, buffer, total, from, to, &done) &&
              done >= total;  // a connection that ends early may still report "no more data"
    if (file != NO_FILE) FileClose(file);
    MemFree(&buffer);
    EntryPoint<InternetCloseHandleFn>(CLOSE_HANDLE)(url);
    d.receiving = false;
    if (d.releaseAfter) ReleaseDownloader();
    if (ok) SetProgress(to);
    return ok;
}

FileHandle FetchVolume(uint8_t* item, int from, int to) {
    Downloader& d = g_downloader;
    if (!d.folder[0] && !MakeOwnFolder(d.folder, false, "zephtmp%d")) {
        FailWith(kf::MSG_CANNOT_CREATE, d.folder);
        d.folder[0] = 0;
        return NO_FILE;
    }
    const uint32_t number = ItemField(item, kf::ITEM_DATA_OFFSET);
    const uint32_t packed = ItemField(item, kf::ITEM_PACKED_SIZE);
    const char* base = g_data.settings.downloadBase ? g_data.settings.downloadBase : "";
    char local[kf::PATH_SIZE], address[kf::PATH_SIZE];
    FormatBounded(local, sizeof local, "%s%u.bin", d.folder, number);
    if (FormatBounded(address, sizeof address, "%s%u.bin", base, number) >= sizeof address - 1)
        return FailFetch(kf::MSG_CANNOT_OPEN, base);  // cut short, it would name another file
    FileHandle file = FileOpenRead(local);
    if (file == NO_FILE) {
        if (!DownloadFile(local, address, packed, from, to)) {
            FileDelete(local);  // a partial volume must never be found again
            return FailFetch(kf::MSG_CANNOT_OPEN, address);
        }
        file = FileOpenRead(local);
        if (file == NO_FILE) return FailFetch(kf::MSG_CANNOT_OPEN, local);
    }
    // checked while open and shared for reading only, so what is checked is what is read
    if (FileSize(file) < packed || !VolumeMatches(file, VOLUMES_DOWNLOAD, number)) {
        FileClose(file);
        FileDelete(local);
        return FailFetch(kf::MSG_CANNOT_OPEN, address);
    }
    SetProgress(to);
    return file;
}

void RemoveDownloadFolder() {
    Downloader& d = g_downloader;
    if (!d.folder[0]) return;
    char path[kf::PATH_SIZE];
    FormatBounded(path, sizeof path, "%s*.bin", d.folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            FormatBounded(path, sizeof path, "%s%s", d.folder, found.cFileName);
            FileDelete(path);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(d.folder);  // fails, silently, when something else was put there
    d.folder[0] = 0;
}
