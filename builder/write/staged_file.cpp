#include "write/staged_file.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/error.h"

namespace kb {

namespace {

// Temporary files that Ctrl-C or a kill must not leave behind. A signal
// handler can reach only process-wide state, so the names live here, in
// fixed buffers that the handler reads without allocating.
struct PendingName {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 a name the handler removes
    char path[PATH_MAX];
};
PendingName pending[256];  // a setup file, its data volumes and download volumes
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RemovePendingAndDie(int signal) {
    for (PendingName& p : pending)
        if (p.state.load() == 2) ::unlink(p.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallSignalHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // started with nohup or in the background: keep ignoring
        struct sigaction action {};
        action.sa_handler = RemovePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// The slot now holding path, or -1 when the path is too long or all are taken.
int AddPending(const std::filesystem::path& path) {
    static std::once_flag handlers;
    std::call_once(handlers, InstallSignalHandlers);
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
        int expected = 0;
        if (!pending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(pending[i].path, text.c_str(), text.size() + 1);
        pending[i].state.store(2);
        return i;
    }
    return -1;
}

void DropPending(int slot) {
    if (slot >= 0) pending[slot].state.store(0);
}

}  // namespace

int RemoveOnSignal(const std::filesystem::path& path) { return AddPending(path); }
void KeepOnSignal(int slot) { DropPending(slot); }

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    std::string name(".");
    name.append(target_.filename().string()).append(".kestra-").append(std::to_string(getpid()));
    temporary_ = folder.empty() ? std::filesystem::path(name) : folder / name;
    pendingSlot_ = AddPending(temporary_);
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) DropPending(pendingSlot_);
    if (!file_)
        throw BuildError(target_.string(), 0, "", std::string("cannot create the file: ") + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (file_) std::fclose(file_);
    if (!committed_) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
    }
    DropPending(pendingSlot_);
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
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) throw BuildError(target_.string(), 0, "", std::string("cannot write the file: ") + std::strerror(errno));
}

void StagedFile::Rewrite(
    const std::function<void(const std::filesystem::path& written, const std::filesystem::path& next)>& make) {
    Close();
    std::filesystem::path next = temporary_;
    next += ".next";
    int slot = AddPending(next);
    std::error_code ec;
    std::filesystem::remove(next, ec);
    try {
        make(temporary_, next);
        std::filesystem::rename(next, temporary_, ec);
        if (ec) throw BuildError(target_.string(), 0, "", "cannot put the file in place: " + ec.message());
        size_ = std::filesystem::file_size(temporary_);
    } catch (...) {
        std::filesystem::remove(next, ec);
        DropPending(slot);
        throw;
    }
    DropPending(slot);
}

void StagedFile::Commit() {
    Close();
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (!ec) {
        DropPending(pendingSlot_);  // the name is the target's now, which a signal must not remove
        pendingSlot_ = -1;
    }
    if (ec) throw BuildError(target_.string(), 0, "", "cannot put the file in place: " + ec.message());
    committed_ = true;
}

}  // namespace kb
