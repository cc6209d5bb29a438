#include "support/Loopback.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// Runs ClaimLoopbackNetwork(first) in `count` child processes that all stay alive
// until every one has answered, and returns the networks they reported.
std::multiset<int> NetworksOfLiveChildren(int count, int first) {
    int answers[2];
    int release[2];
    EXPECT_EQ(pipe(answers), 0);
    EXPECT_EQ(pipe(release), 0);
    std::multiset<int> networks;
    std::set<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(answers[0]);
            close(release[1]);
            const unsigned char n = static_cast<unsigned char>(vt::test::ClaimLoopbackNetwork(first));
            if (write(answers[1], &n, 1) != 1)
                _exit(2);
            char c;
            // Holds the claim until the parent closes its end.
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        EXPECT_GT(pid, 0);
        children.insert(pid);
    }
    close(answers[1]);
    close(release[0]);
    for (int i = 0; i < count; ++i) {
        unsigned char n = 0;
        if (read(answers[0], &n, 1) != 1)
            break;
        networks.insert(n);
    }
    close(release[1]);
    close(answers[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return networks;
}

TEST(Loopback, LiveProcessesStartingAlikeNeverShareANetwork) {
    // Processes whose numbers lead to the same start, as pids a multiple of
    // 254 apart do, each still get a network of their own.
    const std::multiset<int> networks = NetworksOfLiveChildren(40, 200);
    ASSERT_EQ(networks.size(), 40u);
    EXPECT_EQ(std::set<int>(networks.begin(), networks.end()).size(), 40u);
    for (int n : networks) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 254);
    }
}

TEST(Loopback, AddressesAreOnTheOwnNetwork) {
    const int n = vt::test::OwnLoopbackNetwork();
    EXPECT_EQ(vt::test::OwnLoopbackNetwork(), n);
    EXPECT_EQ(vt::test::LoopbackAddress(71, 3), "127." + std::to_string(n) + ".71.3");
}

}  // namespace
