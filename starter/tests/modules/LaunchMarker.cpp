// A small program an update run launches: it writes "launched" to the file
// LAUNCHED.TXT beside itself, so a test can see that it ran.
#include <climits>
#include <cstdio>
#include <string>

#include <unistd.h>

int main() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "LAUNCHED.TXT";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return 1;
    std::fputs("launched\n", f);
    std::fclose(f);
    return 0;
}
