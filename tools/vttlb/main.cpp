// vttlb: compiles a type-library description (.odl) into the binary form
// that a module's resource script lists as TYPELIB.
//
//   vttlb -o <output.tlb> <input.odl>
//
// Exit status 0 on success; 1 with "file:line: message" on stderr for a
// source error; 2 for a usage error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "OdlCompiler.h"

int main(int argc, char** argv) {
    std::string output;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && input.empty())
            input = arg;
        else {
            std::cerr << "usage: vttlb -o <output.tlb> <input.odl>\n";
            return 2;
        }
    }
    if (output.empty() || input.empty()) {
        std::cerr << "usage: vttlb -o <output.tlb> <input.odl>\n";
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << input << ": cannot open\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    vt::ole::tlb::Error error;
    std::optional<vt::ole::tlb::Library> lib = vt::ole::tlb::Compile(text.str(), &error);
    if (!lib) {
        std::cerr << input << ":" << error.line << ": " << error.message << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes = vt::ole::tlb::Encode(*lib);
    std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << output << ": cannot write\n";
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), output.c_str()) != 0) {
        std::cerr << output << ": cannot write\n";
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
