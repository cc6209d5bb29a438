// The one kind of failure the build-time tools report: a message tied to a
// place in the input, printed as "file:line: error: message".
#pragma once

#include <stdexcept>
#include <string>

namespace vt::lex {

struct SourcePos {
    std::string file;
    int line = 0;
};

class CompileError : public std::runtime_error {
public:
    CompileError(const SourcePos& pos, const std::string& message)
        : std::runtime_error(pos.file + ":" + std::to_string(pos.line) + ": error: " + message),
          pos_(pos),
          message_(message) {}

    const SourcePos& pos() const { return pos_; }
    // The message alone, without the place.
    const std::string& message() const { return message_; }

private:
    SourcePos pos_;
    std::string message_;
};

}  // namespace vt::lex
