/*
 * Checks CArchive's buffering against an in-memory file that can give short reads and that logs
 * the size of each write. The storing tests compare that log before and after a flush, then the
 * content once the archive is gone. The loading tests fill the file first and let the archive
 * gather small pieces into the count or the line asked for. The archive works on the file by
 * pointer, so each test declares the file first and it outlives the archive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "afxsock.h"

namespace {

// A CFile in memory that hands out at most `readLimit` bytes per Read, the
// way a connection gives what has arrived, and logs the size of each Write.
class ChunkFile : public CFile {
public:
    std::string content;
    size_t readPos = 0;
    UINT readLimit = 1u << 30;
    std::vector<UINT> writes;
    int flushes = 0;

    UINT Read(void* lpBuf, UINT nCount) override {
        // The smallest of the request, the limit and what is left; at the end of the content this
        // is 0, which tells the archive that nothing more comes.
        const UINT n = static_cast<UINT>(std::min<size_t>({nCount, readLimit, content.size() - readPos}));
        std::memcpy(lpBuf, content.data() + readPos, n);
        readPos += n;
        return n;
    }
    void Write(const void* lpBuf, UINT nCount) override {
        writes.push_back(nCount);
        content.append(static_cast<const char*>(lpBuf), nCount);
    }
    void Flush() override { ++flushes; }
    void Close() override {}
};

TEST(CArchive, StoringCollectsWritesUntilTheBufferIsFullOrFlushed) {
    struct Case {
        const char* name;
        std::vector<UINT> writes;
        std::vector<UINT> fileWritesBeforeFlush;
        std::vector<UINT> fileWritesAfterFlush;
    };
    // With a 128-byte buffer, 100 and 100 don't fit together, so the first 100 go out alone and
    // the second wait for the flush. In the large case the 10 buffered bytes go out before the
    // 1000, which keeps the order.
    const Case kCases[] = {
        {"small writes stay buffered", {10, 20, 30}, {}, {60}},
        {"exactly full", {64, 64}, {}, {128}},
        {"overflow hands the buffer over", {100, 100}, {100}, {100, 100}},
        {"large write goes straight through", {10, 1000}, {10, 1000}, {10, 1000}},
        {"nothing written", {}, {}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ChunkFile file;
        std::string expected;
        {
            CArchive ar(&file, CArchive::store, 128);
            EXPECT_TRUE(ar.IsStoring());
            // Each write gets its own letter, so swapped or repeated parts show in the content.
            char fill = 'a';
            for (UINT n : c.writes) {
                const std::string part(n, fill++);
                ar.Write(part.data(), n);
                expected += part;
            }
            EXPECT_EQ(file.writes, c.fileWritesBeforeFlush);
            ar.Flush();
            EXPECT_EQ(file.writes, c.fileWritesAfterFlush);
            // Holds for the case without writes too: Flush reaches the file even when no bytes do.
            EXPECT_EQ(file.flushes, 1);
        }
        // Compared after the archive's destruction, so bytes already flushed must not be written a
        // second time by the destructor.
        EXPECT_EQ(file.content, expected);
    }
}

TEST(CArchive, DestructorFlushesUnlessToldNotTo) {
    ChunkFile kept;
    {
        CArchive ar(&kept, CArchive::store, 4096);
        ar.WriteString("abc");
    }
    EXPECT_EQ(kept.content, "abc");
    ChunkFile dropped;
    {
        CArchive ar(&dropped, CArchive::store | CArchive::bNoFlushOnDelete, 4096);
        ar.WriteString("abc");
    }
    EXPECT_EQ(dropped.content, "");
}

TEST(CArchive, LoadingReadsUntilTheCountOrTheEnd) {
    struct Case {
        const char* name;
        size_t available;
        UINT readLimit;
        UINT ask;
        UINT expected;
    };
    const Case kCases[] = {
        {"pieces add up to the count", 1000, 5, 128, 128},
        {"end comes first", 50, 7, 128, 50},
        {"large read beside the buffer", 10000, 3000, 9000, 9000},
        {"empty file", 0, 100, 128, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ChunkFile file;
        for (size_t i = 0; i < c.available; ++i)
            file.content += static_cast<char>('0' + i % 10);
        file.readLimit = c.readLimit;
        CArchive ar(&file, CArchive::load, 256);
        EXPECT_TRUE(ar.IsLoading());
        std::string buf(c.ask, '\0');
        ASSERT_EQ(ar.Read(buf.data(), c.ask), c.expected);
        EXPECT_EQ(buf.substr(0, c.expected), file.content.substr(0, c.expected));
        // The next read continues where this one stopped.
        char next = 0;
        // For the first case this is byte 128, an '8': bytes the archive fetched beyond the count
        // must be kept for the next read.
        if (c.available > c.expected) {
            ASSERT_EQ(ar.Read(&next, 1), 1u);
            EXPECT_EQ(next, file.content[c.expected]);
        }
    }
}

TEST(CArchive, ReadStringSplitsLinesWithoutTheirEnds) {
    ChunkFile file;
    // Read three bytes at a time, the first line end is split: "fir", "st\r", "\nse". The archive
    // has to join the pair across two reads.
    file.content = "first\r\nsecond\n\nlast";
    file.readLimit = 3;  // lines cross buffer refills
    CArchive ar(&file, CArchive::load, 128);
    std::vector<std::string> lines;
    CString line;
    // The empty third line and the unterminated "last" must both give true; false means that no
    // text was left.
    while (ar.ReadString(line))
        lines.emplace_back(static_cast<LPCSTR>(line), line.GetLength());
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "last"}));
    EXPECT_FALSE(ar.ReadString(line));
    EXPECT_TRUE(line.IsEmpty());
}

}  // namespace
