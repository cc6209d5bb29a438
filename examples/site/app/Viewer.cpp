// VIEWER.EXE: the example application an update run installs and launches.
// It says hello on standard output and leaves VIEWER.RUN beside itself with
// the time it ran and its own path, so whoever ran the update can see that
// it was launched from the installed copy.
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

int main() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("VIEWER.EXE: cannot find itself");
        return 1;
    }
    const std::string path(self, static_cast<size_t>(n));
    const std::string marker = path.substr(0, path.rfind('/') + 1) + "VIEWER.RUN";

    const std::time_t now = std::time(nullptr);
    char stamp[32] = "?";
    std::tm tm{};
    if (gmtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

    std::FILE* f = std::fopen(marker.c_str(), "w");
    if (f == nullptr) {
        std::perror(("VIEWER.EXE: cannot write " + marker).c_str());
        return 1;
    }
    std::fprintf(f, "launched %s pid %d from %s\n", stamp, static_cast<int>(getpid()), path.c_str());
    const bool written = std::fclose(f) == 0;
    std::printf("VIEWER.EXE 1.0.0.3: hello from %s\n", path.c_str());
    return written ? 0 : 1;
}
