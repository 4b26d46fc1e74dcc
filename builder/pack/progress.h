// Progress lines on stderr for long work, at most a few per second.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace kb {

class Progress {
public:
    explicit Progress(bool quiet) : quiet_(quiet) {}

    // Shown when the last line is older than the interval (or when forced).
    void Report(const std::string& line, bool force = false) {
        if (quiet_) return;
        auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < INTERVAL) return;
        last_ = now;
        std::fprintf(stderr, "kestra: %s\n", line.c_str());
    }

private:
    static constexpr std::chrono::milliseconds INTERVAL{500};
    bool quiet_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace kb
