// An output file written under a temporary name beside its target and
// renamed into place only when everything succeeded; removed otherwise,
// also when SIGINT, SIGTERM or SIGHUP ends the program while it is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>

namespace kb {

class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target);  // throws BuildError
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void Write(std::span<const uint8_t> bytes);
    uint64_t Size() const { return size_; }
    const std::filesystem::path& Target() const { return target_; }
    // Flushes and closes the file, then lets make write its final form
    // from the written one (a tool that reads one file and writes
    // another); what make wrote takes the file's place. Nothing more may
    // be written after it.
    void Rewrite(
        const std::function<void(const std::filesystem::path& written, const std::filesystem::path& next)>& make);
    // Flushes, closes and renames onto the target.
    void Commit();

private:
    void Close();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    bool committed_ = false;
    int pendingSlot_ = -1;  // where a signal handler finds the temporary name to remove
};

}  // namespace kb
