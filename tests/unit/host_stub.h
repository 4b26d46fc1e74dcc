// Recorders behind host.h for the native unit tests, and the reset that
// every test fixture starts from.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/host.h"
#include "base/state.h"

constexpr int HOST_MAX_MESSAGES = 32;
constexpr int HOST_TEXT_SIZE = 1024;

struct HostLog {
    int pumpCalls;
    int messageCount;                          // ShowMessage calls
    uint32_t messageTypes[HOST_MAX_MESSAGES];  // type of each call, in order
    char lastText[HOST_TEXT_SIZE];
    uint32_t lastType;
    int answers[HOST_MAX_MESSAGES];  // scripted replies; ANSWER_OK once used up
    int answerCount;
    int answerNext;
    bool cancelRequested;  // SetCancelRequest was called
    bool abandoned;        // AbandonInstallation was called
    int unloadCalls;       // UnloadExtension calls
    // Runs inside ShowMessage before it answers (index = 0-based call
    // number), so a test can change the world the way a user would.
    void (*onMessage)(int index);
};

extern HostLog g_host;

// Clears g_host, gives g_setup its initial values and makes the g_buf
// buffers (once), zero-filled.
void ResetTestState();

// Appends replies for the next ShowMessage calls.
void QueueAnswer(int answer);

// A fresh folder for one test's files, removed with them afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path(const char* name) const;
    void Write(const char* name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> Read(const char* name) const;

private:
    std::string dir_;
};
