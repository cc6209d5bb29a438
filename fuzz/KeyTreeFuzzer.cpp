// The registry store's text reader on any text. A text it accepts must come
// out of the writer in a form the reader takes again, and that form must be
// stable: writing what was read back gives the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/KeyTree.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "keytree: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vt::registry::KeyTree tree;
    auto error = tree.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (error) {
        Check(error->line >= 0, "error at a negative line");
        Check(tree.Serialise() == vt::registry::KeyTree().Serialise(), "tree not left empty after an error");
        return 0;
    }
    const std::string first = tree.Serialise();
    vt::registry::KeyTree again;
    auto reread = again.Parse(first);
    if (reread) {
        std::fprintf(stderr, "keytree: written text refused at line %d: %s\n", reread->line,
                     reread->message.c_str());
        std::abort();
    }
    Check(again.Serialise() == first, "written text changes when read and written again");
    return 0;
}
