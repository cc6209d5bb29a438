// What vthost update says about a run, from sequences of the starter's Step
// events and its Done as the control fires them: the view's lines, and the
// outcome with the entry an error concerns, also where the last entry taken
// up is not the one that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StarterErrors.h"
#include "UpdateReport.h"
#include "VtstarterIds.h"

namespace {

using vthost::UpdateReport;
using Clock = UpdateReport::Clock;

const char kBoot[] = "http://h/BOOT.INF";

// Windows paths as a user reads them here: slashes.
std::string HostPath(const std::string& path) {
    // Works on a copy and is handed to UpdateReport as its path translation: "C:\APP\A.DLL"
    // becomes "C:/APP/A.DLL", the form the store and launch cases expect.
    std::string out = path;
    for (char& ch : out)
        if (ch == '\\')
            ch = '/';
    return out;
}

// The cases fill this by position, so changing the order of the fields silently shifts values or
// breaks the initializers below.
struct StepCall {
    long step;
    std::string name;
    std::string detail;
    // Its meaning depends on the step: a byte count for a download, the error number that caused
    // the switch for a restart, and 0 where a step has nothing to count.
    long value;
    int atMs;  // when it comes, after the run's start
};

struct Case {
    const char* name;
    std::vector<StepCall> steps;
    // 0 is a run that succeeded; any other number must make Failed() true, whether it is a starter
    // code or one like 10061 or 12029.
    long error;
    // Passed to Done as it stands. One case ends it with "\r\n", which must not reach the outcome.
    std::string errorText;
    std::vector<std::string> lines;  // the view's lines, in order
    // Compared whole, final newline included. When the pass after a switch fails as well, it holds
    // one line for each transport.
    std::string outcome;
};

TEST(UpdateReport, LinesAndOutcomeFromTheStartersEvents) {
    const std::string sigUrl = std::string(kBoot) + ".sig";
    const StepCall bootFile{VTSTARTER_STEP_BOOT_FILE, kBoot, "", 300, 0};
    // Accounts for the "signature not checked" line; cases that leave this step out expect no such
    // line.
    const StepCall unchecked{VTSTARTER_STEP_SIGNATURE_UNCHECKED, kBoot, "", 0, 0};
    // The detail is the Windows target path, which the outcome quotes when storing or launching
    // fails.
    auto entry = [](const std::string& name, int atMs) {
        return StepCall{VTSTARTER_STEP_ENTRY, name, "C:\\APP\\" + name, 0, atMs};
    };
    auto current = [](const std::string& name) {
        return StepCall{VTSTARTER_STEP_CURRENT, name, "C:\\APP\\" + name, 0, 0};
    };
    auto request = [](const std::string& name, int atMs) {
        return StepCall{VTSTARTER_STEP_REQUEST, name, "HTTP://H/" + name, 0, atMs};
    };
    // With the request at 0 ms and this at 1000 ms, 2048 bytes give "2.0 KiB  2.0 KiB/s"; with
    // both at 0 ms no time has passed and the line shows the size alone.
    auto downloaded = [](const std::string& name, long bytes, int atMs) {
        return StepCall{VTSTARTER_STEP_DOWNLOADED, name, "HTTP://H/" + name, bytes, atMs};
    };
    // In the store case B.DLL is the last entry taken up, yet the error text names A.DLL, so the
    // outcome must concern A.DLL. After a switch, only the second pass counts towards a successful
    // outcome: the A.DLL requested before it leaves "nothing fetched, 1 file current".
    const Case kCases[] = {
        {"a file downloaded in a second",
         {bootFile,
          unchecked,
          entry("A.DLL", 0),
          request("A.DLL", 0),
          downloaded("A.DLL", 2048, 1000),
          {VTSTARTER_STEP_CHECKED, "A.DLL", "SIZE SHA256", 2048, 1000},
          {VTSTARTER_STEP_STORED, "A.DLL", "C:\\APP\\A.DLL", 0, 1000}},
         0,
         "",
         {"boot file signature not checked: no key is trusted", "A.DLL  2.0 KiB  2.0 KiB/s"},
         "update done: 1 file fetched (2.0 KiB), 0 current\n"},
        {"every file current",
         {bootFile, unchecked, entry("A.DLL", 0), current("A.DLL"), entry("B.DLL", 0), current("B.DLL")},
         0,
         "",
         {"boot file signature not checked: no key is trusted"},
         "update done: nothing fetched, 2 files current\n"},
        {"nothing listed",
         {bootFile, unchecked},
         0,
         "",
         {"boot file signature not checked: no key is trusted"},
         "update done: nothing fetched, 0 files current\n"},
        {"a store of an earlier entry fails after a later download",
         {bootFile, entry("A.DLL", 0), request("A.DLL", 0), downloaded("A.DLL", 10, 0), entry("B.DLL", 0),
          request("B.DLL", 0), downloaded("B.DLL", 20, 0)},
         VTSTARTER_E_STORE,
         "Failed to store downloaded file: A.DLL: Is a directory",
         {"A.DLL  10 B", "B.DLL  20 B"},
         "error 311: Failed to store downloaded file: A.DLL: Is a directory (entry A.DLL, storing "
         "C:/APP/A.DLL)\n"},
        {"the launch fails",
         {bootFile,
          entry("V.EXE", 0),
          current("V.EXE"),
          {VTSTARTER_STEP_LAUNCH, "V.EXE", "C:\\APP\\V.EXE", 0, 0}},
         VTSTARTER_E_LAUNCH,
         "Failed to open the file to launch",
         {},
         "error 315: Failed to open the file to launch (entry V.EXE, opening C:/APP/V.EXE)\n"},
        {"a boot file whose signature does not verify",
         {bootFile},
         VTSTARTER_E_BOOT_SIGNATURE,
         "Boot file signature does not match",
         {},
         "error 316: Boot file signature does not match (the boot file http://h/BOOT.INF)\n"},
        {"a request control error during a download",
         {bootFile,
          {VTSTARTER_STEP_SIGNATURE_VERIFIED, "KEY=", sigUrl, 0, 0},
          entry("A.DLL", 0),
          request("A.DLL", 0)},
         10061,
         "Connection refused\r\n",
         {"boot file signature verified with the trusted key KEY="},
         "error 10061: Connection refused (entry A.DLL from HTTP://H/A.DLL)\n"},
        {"a switch, then a second pass that keeps every file",
         {bootFile,
          entry("A.DLL", 0),
          request("A.DLL", 0),
          {VTSTARTER_STEP_RESTART, "WinInet", "Download file size does not match inf file.",
           VTSTARTER_E_SIZE_MISMATCH, 0},
          bootFile,
          entry("A.DLL", 0),
          current("A.DLL")},
         0,
         "",
         {"switched to the WinInet transport and started over after error 309: Download file size does not "
          "match inf file. (entry A.DLL from HTTP://H/A.DLL)"},
         "update done: nothing fetched, 1 file current\n"},
        {"a switch, then a second pass that fails too",
         {bootFile,
          {VTSTARTER_STEP_RESTART, "socket", "Boot file signature does not match", VTSTARTER_E_BOOT_SIGNATURE,
           0}},
         12029,
         "A connection with the server could not be established",
         {"switched to the socket transport and started over after error 316: Boot file signature does not "
          "match (the boot file http://h/BOOT.INF)"},
         "WinInet transport: error 316: Boot file signature does not match (the boot file "
         "http://h/BOOT.INF)\n"
         "socket transport: error 12029: A connection with the server could not be established (the boot "
         "file http://h/BOOT.INF)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new report for each case, because it gathers state from step to step.
        UpdateReport report(kBoot, HostPath);
        // Step times are offsets from this one reading, so rates come out the same on each run and
        // nothing has to wait.
        const Clock::time_point start = Clock::now();
        std::vector<std::string> lines;
        for (const StepCall& s : c.steps) {
            std::string line =
                report.Step(s.step, s.name, s.detail, s.value, start + std::chrono::milliseconds(s.atMs));
            // An empty string means the step has nothing to show, so a case with no expected lines
            // checks that its steps stay silent.
            if (!line.empty())
                lines.push_back(line);
        }
        // Comes after the last step and before Failed() and Outcome() are read, also for a run
        // without an error.
        report.Done(c.error, c.errorText);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(report.Failed(), c.error != 0);
        EXPECT_EQ(report.Outcome(), c.outcome);
    }
}

}  // namespace
