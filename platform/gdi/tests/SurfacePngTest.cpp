/*
 * Checks that a surface saved as PNG keeps its pixels, that failed saves report the right error,
 * and that drive-letter paths are translated. Saved pictures are read back with ReadPng and
 * compared with the surface's own pixel vector. Files are written below a TempDir or a ScopedRoot.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GdiTestUtil.h"
#include "support/TestRoot.h"

using vt::gdi::test::Canvas;
using vt::gdi::test::ReadPng;

namespace {

// A directory of its own for one test, removed with its contents when the object goes out of
// scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer; path_ then
        // copies the finished name.
        std::string pattern = (std::filesystem::temp_directory_path() / "vt-gdi-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Returns the command's standard output. If the pipe cannot be opened the result is empty, so a
// search in it finds nothing and the expectation fails. The exit status is not looked at.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 256> buf{};
        while (std::fgets(buf.data(), buf.size(), p) != nullptr)
            out += buf.data();
        pclose(p);
    }
    return out;
}

// The shell's "command -v" exits with 0 when the tool exists, so checks with optional tools are
// skipped on machines without them.
bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SurfacePng, RoundTripsEveryPixelAndOpensWithStandardTools) {
    Canvas canvas(200, 20);
    CDC dc;
    dc.Attach(canvas.dc());
    dc.FillSolidRect(0, 0, 100, 20, RGB(0, 0, 128));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    RECT all{0, 0, 200, 20};
    dc.DrawText("50%", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Three different channel values in the last pixel (19 * 200 + 199 = 3999) would show swapped
    // channels or a flipped picture.
    dc.SetPixel(199, 19, RGB(1, 2, 3));
    dc.Detach();

    TempDir dir;
    std::string path = dir.File("bar.png");
    ASSERT_TRUE(vt::gdi::SaveSurfacePng(canvas.surface(), path.c_str()));
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(ReadPng(path, w, h, pixels));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(pixels, canvas.surface().pixels);
    EXPECT_EQ(pixels[0], 0x000080u);
    EXPECT_EQ(pixels.back(), 0x010203u);

    if (HaveTool("file")) {
        EXPECT_NE(RunCommand("file -b '" + path + "'").find("PNG image data, 200 x 20"), std::string::npos);
    }
    if (HaveTool("identify")) {
        EXPECT_NE(RunCommand("identify '" + path + "'").find("PNG 200x20"), std::string::npos);
    }
}

TEST(SurfacePng, FailuresSetTheErrorAndLeaveNoFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        int width;
        DWORD error;
    };
    const Case kCases[] = {
        {"missing directory", dir.File("no/such/dir/x.png"), 2, ERROR_PATH_NOT_FOUND},
        {"empty path", "", 2, ERROR_INVALID_PARAMETER},
        {"empty surface", dir.File("empty.png"), 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vt::gdi::Surface surface(c.width, 2);
        // Cleared so that an error left by the previous case cannot satisfy this one.
        SetLastError(0);
        EXPECT_FALSE(vt::gdi::SaveSurfacePng(surface, c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
        // The empty path names no file that could be looked for.
        if (!c.path.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
}

TEST(SurfacePng, DriveLetterPathsLandUnderThePlatformRoot) {
    vt::test::ScopedRoot root;
    // A surface that is not square would reveal exchanged width and height.
    vt::gdi::Surface surface(3, 2, 0x00336699);
    ASSERT_TRUE(vt::gdi::SaveSurfacePng(surface, "C:\\shot.png"));
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(ReadPng(root.Path() + "/drive_c/shot.png", w, h, pixels));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(pixels, surface.pixels);
}

}  // namespace
