#include "base/pending_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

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

}  // namespace

int RemoveOnSignal(const std::filesystem::path& path) {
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

void KeepOnSignal(int slot) {
    if (slot >= 0) pending[slot].state.store(0);
}

}  // namespace kb
