#include "write/staged_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace kb {

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
    std::filesystem::path folder = target_.parent_path();
    std::string name(".");
    name.append(target_.filename().string()).append(".kestra-").append(std::to_string(getpid()));
    temporary_ = folder.empty() ? std::filesystem::path(name) : folder / name;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_)
        throw BuildError(target_.string(), 0, "", std::string("cannot create the file: ") + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (file_) std::fclose(file_);
    if (!committed_) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
    }
}

void StagedFile::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw BuildError(target_.string(), 0, "", std::string("cannot write the file: ") + std::strerror(errno));
    size_ += bytes.size();
}

void StagedFile::Commit() {
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) throw BuildError(target_.string(), 0, "", std::string("cannot write the file: ") + std::strerror(errno));
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) throw BuildError(target_.string(), 0, "", "cannot put the file in place: " + ec.message());
    committed_ = true;
}

}  // namespace kb
