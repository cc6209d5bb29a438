// The one kind of failure vtrc reports: a message tied to a place in the
// input, printed as "file:line: error: message".
#pragma once

#include <stdexcept>
#include <string>

namespace vtrc {

struct SourcePos {
    std::string file;
    int line = 0;
};

class CompileError : public std::runtime_error {
public:
    CompileError(const SourcePos& pos, const std::string& message)
        : std::runtime_error(pos.file + ":" + std::to_string(pos.line) + ": error: " + message) {}
};

}  // namespace vtrc
