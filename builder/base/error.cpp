/*
 * Builds the whole message up front, so what() only returns a pointer.
 */
#include "base/error.h"

namespace kb {

BuildError::BuildError(std::string file, int line, std::string field, std::string reason)
    : file_(std::move(file)), line_(line), field_(std::move(field)), reason_(std::move(reason)) {
    // Tests the members because the parameters have been moved from.
    if (!file_.empty()) {
        message_ = file_;
        if (line_ > 0) message_.append(":").append(std::to_string(line_));
        message_ += ": ";
    }
    if (!field_.empty()) message_ += field_ + ": ";
    message_ += reason_;
}

}  // namespace kb
