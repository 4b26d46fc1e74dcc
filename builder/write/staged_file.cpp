/*
 * Collects output in a temporary file and moves it onto the target by a rename, so a half-written
 * file does not appear under the target's name. The order of calls is Write, then optionally
 * Rewrite, then Commit; destroying the object without a successful Commit removes the temporary
 * file.
 */
#include "write/staged_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/pending_files.h"

namespace kb {

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    std::string name(".");
    // For setup.exe and process 4711 the name is .setup.exe.kestra-4711. Sharing the target's
    // folder lets the final rename stay within one directory.
    name.append(target_.filename().string()).append(".kestra-").append(std::to_string(getpid()));
    temporary_ = folder.empty() ? std::filesystem::path(name) : folder / name;
    // Registered before the file is created, so a signal cannot come between the two and leave it
    // behind.
    pendingSlot_ = RemoveOnSignal(temporary_);
    file_ = std::fopen(temporary_.c_str(), "wb");
    // The destructor does not run when a constructor throws, so the slot is released here.
    if (!file_) KeepOnSignal(pendingSlot_);
    if (!file_)
        throw BuildError(target_.string(), 0, "", std::string("cannot create the file: ") + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (file_) std::fclose(file_);
    if (!committed_) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
    }
    KeepOnSignal(pendingSlot_);
}

void StagedFile::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw BuildError(target_.string(), 0, "", std::string("cannot write the file: ") + std::strerror(errno));
    size_ += bytes.size();
}

void StagedFile::Close() {
    if (!file_) return;
    bool ok = std::fflush(file_) == 0;
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(file_) == 0 && ok;
    // Cleared before the throw, or the destructor would close the file a second time.
    file_ = nullptr;
    if (!ok) throw BuildError(target_.string(), 0, "", std::string("cannot write the file: ") + std::strerror(errno));
}

void StagedFile::Rewrite(
    const std::function<void(const std::filesystem::path& written, const std::filesystem::path& next)>& make) {
    Close();
    std::filesystem::path next = temporary_;
    next += ".next";
    int slot = RemoveOnSignal(next);
    std::error_code ec;
    std::filesystem::remove(next, ec);
    try {
        make(temporary_, next);
        std::filesystem::rename(next, temporary_, ec);
        if (ec) throw BuildError(target_.string(), 0, "", "cannot put the file in place: " + ec.message());
        // The new form may differ in length, and BuildSetup reports Size() in its summary.
        size_ = std::filesystem::file_size(temporary_);
    } catch (...) {
        std::filesystem::remove(next, ec);
        KeepOnSignal(slot);
        throw;
    }
    KeepOnSignal(slot);
}

void StagedFile::Commit() {
    Close();
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (!ec) {
        KeepOnSignal(pendingSlot_);  // the name is the target's now, which a signal must not remove
        pendingSlot_ = -1;
    }
    if (ec) throw BuildError(target_.string(), 0, "", "cannot put the file in place: " + ec.message());
    committed_ = true;
}

}  // namespace kb
