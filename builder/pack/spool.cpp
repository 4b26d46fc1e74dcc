/*
 * Keeps bytes in a temporary file, appended at the end and read back from a given offset, with
 * failures thrown as BuildError.
 */
#include "pack/spool.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace kb {

DataSpool::DataSpool() : file_(std::tmpfile()) {
    if (!file_) throw BuildError("", 0, "", std::string("cannot create a temporary file: ") + std::strerror(errno));
}

void DataSpool::Append(std::span<const uint8_t> bytes) {
    // Append and ReadPiece share one file position, so each seeks first; C also requires this
    // between reading and writing a stream.
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        throw BuildError("", 0, "", std::string("cannot write a temporary file: ") + std::strerror(errno));
    // Counted only once the write succeeded.
    size_ += bytes.size();
}

void DataSpool::ReadPiece(uint64_t from, std::span<uint8_t> into) {
    if (std::fseek(file_.get(), static_cast<long>(from), SEEK_SET) != 0 ||
        std::fread(into.data(), 1, into.size(), file_.get()) != into.size())
        throw BuildError("", 0, "", std::string("cannot read a temporary file: ") + std::strerror(errno));
}

}  // namespace kb
