// vthost page in a real window: an X server of the test's own (Xvfb on a
// free display number), the example site's install page opened without
// --headless, and the screen as the X server holds it (read with xwd), not
// the page as the DevTools protocol renders it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "page/PageSupport.h"

namespace {

using namespace page_test;
using Clock = std::chrono::steady_clock;

const int kScreenWidth = 1280;
const int kScreenHeight = 1024;

// Waits at most `limit` for `pid`; ends it with SIGKILL after that. Its exit
// status, or -1 when it did not exit by itself.
int WaitBounded(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture of the whole X screen, 0x00BBGGRR per pixel as COLORREF.
struct Screen {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// An X window dump (xwd's file) of a 24-bit TrueColor screen: a header of
// 32-bit big-endian fields, the window name, a colour map, then the rows of
// 32-bit pixels in the byte order the header names.
bool ReadXwd(const std::string& bytes, Screen* out, std::string* why) {
    enum Field {
        kHeaderSize = 0,
        kWidth = 4,
        kHeight = 5,
        kByteOrder = 7,
        kBitsPerPixel = 11,
        kBytesPerLine = 12,
        kRedMask = 14,
        kGreenMask = 15,
        kBlueMask = 16,
        kColors = 19
    };
    if (bytes.size() < 100)
        return *why = "shorter than an xwd header", false;
    auto field = [&](Field f) { return BigEndian32(bytes, static_cast<size_t>(f) * 4); };
    if (field(kBitsPerPixel) != 32 || field(kRedMask) != 0xFF0000 || field(kGreenMask) != 0xFF00 ||
        field(kBlueMask) != 0xFF)
        return *why = "not a 32-bit RGB dump", false;
    out->width = static_cast<int>(field(kWidth));
    out->height = static_cast<int>(field(kHeight));
    size_t line = field(kBytesPerLine);
    size_t at = field(kHeaderSize) + static_cast<size_t>(field(kColors)) * 12;
    if (line < static_cast<size_t>(out->width) * 4 || bytes.size() < at + line * out->height)
        return *why = "the rows are cut short", false;
    bool lsbFirst = field(kByteOrder) == 0;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height);
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + y * line + x * 4);
            uint32_t v = lsbFirst ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
            out->pixels[static_cast<size_t>(y) * out->width + x] = RGB(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        }
    return true;
}

// The part of `screen` at `box` as an RGB PNG file.
bool WritePng(const Screen& screen, const RECT& box, const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(box.right - box.left);
    image.height = static_cast<png_uint_32>(box.bottom - box.top);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            COLORREF c = screen.At(x, y);
            rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// An Xvfb of the test's own, on a display number it picks itself among the
// free ones (-displayfd), with a black root window and no window manager.
class XServer {
public:
    explicit XServer(const fs::path& scratch) : log_(scratch / "xvfb.log") {
        if (!OnPath("Xvfb")) {
            skip = "Xvfb is not installed (scripts/deps.sh installs the xvfb package)";
            return;
        }
        if (!OnPath("xwd")) {
            skip = "xwd is not installed (scripts/deps.sh installs the x11-apps package)";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            skip = "Xvfb cannot start: no pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            if (log < 0 || in < 0 || dup2(in, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0 ||
                dup2(fds[1], 3) < 0)
                _exit(127);
            std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-br", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it takes connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (poll(&p, 1, std::max(left, 1)) <= 0)
                continue;
            char c[16];
            ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            skip = "Xvfb cannot start: " + ReadAll(log_).substr(0, 400);
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitBounded(pid_, std::chrono::seconds(5));
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when the server runs, else why not.
    std::string skip;
    const std::string& Display() const { return display_; }

    // The whole screen as the server holds it, or nothing (with `why`).
    std::optional<Screen> Capture(const fs::path& file, std::string* why) const {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("xwd", "xwd", "-root", "-silent", "-display", display_.c_str(), "-out", file.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0 || WaitBounded(pid, std::chrono::seconds(10)) != 0) {
            *why = "xwd failed";
            return std::nullopt;
        }
        Screen screen;
        if (!ReadXwd(ReadAll(file), &screen, why))
            return std::nullopt;
        return screen;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    std::string display_;
};

// The smallest box holding every pixel that is not the black of the root
// window: the browser's window, the only one on the screen.
RECT WindowBox(const Screen& s) {
    RECT box = {s.width, s.height, 0, 0};
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.At(x, y) != RGB(0, 0, 0)) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

// Pixels of row `y` from `left` to `right` (inclusive) that are not `colour`.
int Others(const Screen& s, int y, int left, int right, COLORREF colour) {
    int n = 0;
    for (int x = left; x <= right; ++x)
        n += s.At(x, y) != colour;
    return n;
}

// The example page's install in the window vthost opens without --headless:
// one app window of the page, with no tab strip, address bar or infobar
// above it, and the starter's face in it showing the full bar once the
// install is done. The box of the face in the page (from the DevTools
// picture's --events line) must sit at the same place in the window: any
// browser chrome above the page would push it down. As root the sandbox
// warning is said once on vthost's standard error instead of in the window.
TEST(PageWindow, ExamplePage_AppWindowWithoutBrowserChromeShowsTheInstall) {
    PageCase c;
    if (!c.skip.empty())
        GTEST_SKIP() << c.skip;
    XServer x(c.Scratch());
    if (!x.skip.empty())
        GTEST_SKIP() << x.skip;
    ServeExampleSite("WINDOW");
    fs::path devtools = c.Scratch() / "page.png";
    // The page closes itself five seconds after the install ends, which is
    // when the pictures of the screen are taken.
    pid_t pid = c.StartWindowed({"--screenshot", devtools.string(), "--timeout", "60",
                                 Servers::Get().Url("/WINDOW/install.html?auto=1&close=5")},
                                x.Display());
    ASSERT_GT(pid, 0);
    const COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    const fs::path dump = c.Scratch() / "screen.xwd";
    std::optional<Screen> screen;
    std::string why;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // Until the install's line is out, then until some row of the screen
    // shows the bar's colour across a 320-pixel face.
    while (ReadAll(c.Scratch() / "stdout").find("install: Done ") == std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto shotsEnd = std::min(deadline, Clock::now() + std::chrono::seconds(4));
    bool full = false;
    while (!full && Clock::now() < shotsEnd) {
        screen = x.Capture(dump, &why);
        for (int y = 0; screen && !full && y < screen->height; ++y)
            full = screen->width - Others(*screen, y, 0, screen->width - 1, bar) >= 300;
        if (!full)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    PageRun run = c.Collect(pid, 30000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    auto done = run.Console("install: Done ");
    ASSERT_EQ(done.size(), 1u) << run.err;
    EXPECT_EQ(done[0].rfind("install: Done 0:", 0), 0u) << done[0];
    EXPECT_TRUE(fs::exists(fs::path(c.RootPath()) / "drive_c/Program Files/Viewer/VIEWER.RUN"));
    // The warning about Chromium's sandbox, said once on vthost's standard
    // error: for the machine's root, and inside an ordinary user's own
    // namespace (where it reads differently), both uid 0.
    size_t warnings = 0;
    for (size_t at = 0; (at = run.err.find("(--no-sandbox)", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, geteuid() == 0 ? 1u : 0u) << run.err;

    ASSERT_TRUE(screen.has_value()) << why;
    EXPECT_EQ(screen->width, kScreenWidth);
    RECT window = WindowBox(*screen);
    ASSERT_LT(window.left, window.right) << "nothing on the screen";
    // VT_WINDOW_PICTURE=FILE.png keeps the picture of the window there.
    if (const char* keep = std::getenv("VT_WINDOW_PICTURE"); keep != nullptr && *keep != '\0') {
        EXPECT_TRUE(WritePng(*screen, window, keep));
    }
    ASSERT_TRUE(WritePng(*screen, window, c.Scratch() / "window.png"));
    SCOPED_TRACE("the window as X shows it: " + (c.Scratch() / "window.png").string());

    // The window is as large as the page's viewport, as the DevTools
    // picture gives it.
    png_image page{};
    page.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&page, devtools.c_str())) << run.err;
    png_image_free(&page);
    EXPECT_EQ(window.right - window.left, static_cast<LONG>(page.width));
    EXPECT_EQ(window.bottom - window.top, static_cast<LONG>(page.height));

    // Its top rows are the page's white margin, not a tab strip, a toolbar
    // or an infobar.
    for (int y = window.top; y < window.top + 20; ++y) {
        ASSERT_EQ(Others(*screen, y, window.left, window.right - 1, RGB(255, 255, 255)), 0) << "row " << y;
    }

    // One row inside the face's 1-pixel border, above its text line, is the
    // bar's colour from end to end, where the page put the face.
    Json box;
    for (const Json& e : run.All("screenshot"))
        for (const Json& b : e.value("boxes", Json::array()))
            if (b.value("id", "") == "Starter")
                box = b;
    ASSERT_TRUE(box.is_object()) << run.err;
    int left = window.left + static_cast<int>(box["x"].get<double>()) + 2;
    int right = window.left + static_cast<int>(box["x"].get<double>() + box["width"].get<double>()) - 3;
    int row = window.top + static_cast<int>(box["y"].get<double>()) + 3;
    ASSERT_LT(right, window.right);
    ASSERT_LT(row, window.bottom);
    EXPECT_EQ(Others(*screen, row, left, right, bar), 0)
        << "row " << row << " from " << left << " to " << right;
}

}  // namespace
