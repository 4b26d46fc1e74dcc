// The builder's one error type: where a problem lies (file, line when
// known, the field inside the file) and why. Thrown anywhere, reported once
// by main.
#pragma once

#include <exception>
#include <string>

namespace kb {

class BuildError : public std::exception {
public:
    BuildError(std::string file, int line, std::string field, std::string reason);

    const std::string& file() const { return file_; }
    int line() const { return line_; }  // 0 when the problem has no line
    const std::string& field() const { return field_; }
    const std::string& reason() const { return reason_; }
    // "file:line: field: reason", leaving out the parts that are unknown.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string file_;
    int line_;
    std::string field_;
    std::string reason_;
    std::string message_;
};

// A place inside a package description, kept with values read from it so
// that later stages can still name the line.
struct Where {
    int line = 0;
    std::string field;
};

}  // namespace kb
