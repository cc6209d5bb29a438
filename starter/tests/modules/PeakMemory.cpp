// Runs a program and writes the peak resident memory of that run, in KiB
// from wait4, to a file: peakmemory OUTFILE PROGRAM [ARGS...]. It exits with
// the program's exit status (128 + the signal when a signal ended it).
//
// A test cannot read this from its own wait4: a child forked from the test
// process counts the test's resident memory at the fork in its peak. Started
// from this small program, the measured run counts only its own.
#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: peakmemory OUTFILE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The run ends with this program, also when the test kills it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    if (pid < 0)
        return 127;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
