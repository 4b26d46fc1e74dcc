// SOURCE_DATE_EPOCH, the convention of reproducible builds: when set, the
// time every time stamp the builder writes of its own is taken from, and
// the latest time a file time read from a source may have.
#pragma once

#include <cstdint>
#include <optional>

namespace kb {

// Seconds since 1970-01-01 00:00 UTC; nullopt when the variable is unset
// or empty. Throws BuildError for a value that is no such number or does
// not fit the 32 bits of a program's time stamp.
std::optional<uint32_t> SourceDateEpoch();

}  // namespace kb
