// vtrc: compiles a resource script into a binary PE resource directory.
//
//   vtrc -o <out.res> [-d <out.d>] [-I <dir>]... <script.rc>
//
// Exit status 0 on success, 1 for an error in the input (reported as
// "file:line: error: ..."), 2 for a wrong command line. The output is
// replaced atomically, so a failed run leaves no half-written file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ScriptCompiler.h"

namespace {

int usage() {
    std::cerr << "usage: vtrc -o <out.res> [-d <out.d>] [-I <dir>]... <script.rc>\n";
    return 2;
}

std::string escapeForDepfile(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out.push_back('\\');
        if (c == '$')
            out.push_back('$');
        out.push_back(c);
    }
    return out;
}

bool writeAtomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, depfile, input;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "-o" || arg == "-d" || arg == "-I") && i + 1 < argc) {
            std::string value = argv[++i];
            (arg == "-o" ? output : arg == "-d" ? depfile : dirs.emplace_back()) = value;
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (output.empty() || input.empty())
        return usage();
    try {
        vtrc::ScriptCompiler compiler(dirs);
        compiler.compileFile(input);
        auto blob = compiler.tree().serialize();
        if (!writeAtomically(output, std::string(blob.begin(), blob.end()))) {
            std::cerr << "vtrc: cannot write " << output << "\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::string text = escapeForDepfile(output) + ":";
            for (const auto& dep : compiler.dependencies())
                text += " \\\n  " + escapeForDepfile(dep);
            text += "\n";
            if (!writeAtomically(depfile, text)) {
                std::cerr << "vtrc: cannot write " << depfile << "\n";
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
