// Native stand-ins for the Win32 host operations: they record what the code
// under test asked for and answer from a script.
#include "host_stub.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/progress.h"
#include "base/fileio.h"
#include "setupdata/reader.h"
#include "setupdata/records.h"

// Keeps one global log that a test scripts beforehand and inspects afterwards. Answers are queued
// first, then ShowMessage uses them up in order while the other stubs count calls or set flags.
// The log outlives a test, so ResetTestState has to run before the next one. ScratchDir stands
// apart and shares none of this state.
HostLog g_host;

void ResetTestState() {
    // Also drops a leftover onMessage hook and unread answers; the byte-wise clear requires
    // HostLog to stay plain data.
    memset(&g_host, 0, sizeof g_host);
    InitSetupState(&g_setup);
    char** buffers[] = {&g_buf.dataFile, &g_buf.installDir, &g_buf.command,
                        &g_buf.path2,    &g_buf.errorFile,  &g_buf.uninstaller};
    for (char** b : buffers) {
        // Compares the slot's address, not its contents, to pick out the one buffer with its own
        // size.
        uint32_t size = b == &g_buf.command ? COMMAND_SIZE : kf::PATH_SIZE;
        if (*b == nullptr) *b = static_cast<char*>(MemAllocZero(size));
        memset(*b, 0, size);
    }
}

void QueueAnswer(int answer) {
    // Answers beyond the 32nd are dropped.
    if (g_host.answerCount < HOST_MAX_MESSAGES) g_host.answers[g_host.answerCount++] = answer;
}

void PumpMessages() { ++g_host.pumpCalls; }

FileHandle TakeVolumeAhead(int, bool*) { return NO_FILE; }

int ShowMessage(const char* text, uint32_t type) {
    int index = g_host.messageCount++;
    // The count runs on past the array: a 33rd message is counted, but its type is kept only in
    // lastType.
    if (index < HOST_MAX_MESSAGES) g_host.messageTypes[index] = type;
    CopyText(g_host.lastText, text, HOST_TEXT_SIZE);
    g_host.lastType = type;
    // Runs before the answer is picked, so the hook can still queue the reply to this very
    // message.
    if (g_host.onMessage != nullptr) g_host.onMessage(index);
    return g_host.answerNext < g_host.answerCount ? g_host.answers[g_host.answerNext++] : ANSWER_OK;
}

void DefaultInstallDir(const LanguageRecord* language) {
    if (g_buf.installDir == nullptr) return;
    CopyText(g_buf.installDir, language != nullptr ? language->defaultFolder : nullptr, kf::PATH_SIZE);
}

void UnloadExtension() { ++g_host.unloadCalls; }
void SetCancelRequest() { g_host.cancelRequested = true; }
void AbandonInstallation() { g_host.abandoned = true; }

// Every position the engine gave the progress bar, in order; tests clear it.
std::vector<int> g_progressCalls;
void SetProgress(int percent) { g_progressCalls.push_back(percent); }

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestra-XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure dir_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchDir::Path(const char* name) const { return dir_ + "/" + name; }

void ScratchDir::Write(const char* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ScratchDir::Read(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    // Stream-buffer iterators skip no whitespace; a file that can't be opened reads as empty.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
