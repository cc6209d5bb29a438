// The release section of a boot file linked directly: release numbers and
// expiry dates as the reader takes them, and the memory of the releases
// taken in a fresh platform root's registry.
#include <gtest/gtest.h>

#include <string>

#include "BootRelease.h"
#include "support/TestRoot.h"

namespace {

TEST(BootRelease, Serial_DecimalDigitsOnly) {
    struct Case {
        const char* text;
        bool accepted;
        ULONGLONG value;
    };
    const Case kCases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"0042", true, 42},
        {"999999999999999999", true, 999999999999999999ULL},
        {"1000000000000000000", false, 0},  // 19 digits
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1 ", false, 0},
        {"1.5", false, 0},
        {"0X10", false, 0},
        {"12A", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ULONGLONG value = 12345;
        EXPECT_EQ(CBootRelease::ParseSerial(c.text, value), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(value, c.accepted ? c.value : 12345u);
    }
}

TEST(BootRelease, Expiry_OneFormOfARealUtcTime) {
    struct Case {
        const char* text;
        bool accepted;
        LONGLONG seconds;
    };
    const Case kCases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1972-12-31T23:59:59Z", true, 94694399},
        {"2000-03-01T00:00:00Z", true, 951868800},
        {"2024-02-29T12:34:56Z", true, 1709210096},
        {"2100-03-01T00:00:00Z", true, 4107542400LL},
        {"9999-12-31T23:59:59Z", true, 253402300799LL},
        {"2023-02-29T00:00:00Z", false, 0},  // no leap day
        {"2100-02-29T00:00:00Z", false, 0},  // no leap day in a century
        {"2024-04-31T00:00:00Z", false, 0},
        {"2024-13-01T00:00:00Z", false, 0},
        {"2024-00-10T00:00:00Z", false, 0},
        {"2024-01-00T00:00:00Z", false, 0},
        {"2024-01-01T24:00:00Z", false, 0},
        {"2024-01-01T00:60:00Z", false, 0},
        {"2016-12-31T23:59:60Z", false, 0},  // a leap second
        {"1969-12-31T23:59:59Z", false, 0},
        {"2024-01-01T00:00:00", false, 0},
        {"2024-01-01 00:00:00Z", false, 0},
        {"2024-01-01T00:00:00+00:00", false, 0},
        {"2024-1-01T00:00:00Z", false, 0},
        {"2024-01-01T00:00:00ZZ", false, 0},
        {"2024-01-01", false, 0},
        {"", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        LONGLONG seconds = -5;
        EXPECT_EQ(CBootRelease::ParseExpiry(c.text, seconds), c.accepted ? TRUE : FALSE);
        if (c.accepted) {
            EXPECT_EQ(seconds, c.seconds);
            EXPECT_EQ(std::string(CBootRelease::FormatExpiry(seconds)), c.text);
        }
    }
    EXPECT_FALSE(CBootRelease::IsExpired(100, 99));
    EXPECT_TRUE(CBootRelease::IsExpired(100, 100));
    // The clock is past 2020 and short of the last date.
    EXPECT_GT(CBootRelease::Now(), 1577836800);
    EXPECT_LT(CBootRelease::Now(), 253402300799LL);
}

TEST(BootRelease, Read_TheSectionOfAnUpperCasedBootFile) {
    struct Case {
        const char* name;
        const char* text;
        CBootRelease::ReadResult result;
        bool hasSerial;
        ULONGLONG serial;
        bool hasExpiry;
        const char* refused;
    };
    const Case kCases[] = {
        {"no section", "[ADD.CODE]\n", CBootRelease::kReadFine, false, 0, false, ""},
        {"serial and expiry", "[RELEASE]\nSERIAL = 12\nEXPIRES=2030-01-02T03:04:05Z\nWHOLE=1\n",
         CBootRelease::kReadFine, true, 12, true, ""},
        {"expiry only", "[RELEASE]\nEXPIRES=2030-01-02T03:04:05Z\n", CBootRelease::kReadFine, false, 0, true,
         ""},
        {"a later header starts afresh", "[RELEASE]\nSERIAL=9\n[RELEASE]\nSERIAL=3\n",
         CBootRelease::kReadFine, true, 3, false, ""},
        {"empty serial", "[RELEASE]\nSERIAL=\n", CBootRelease::kBadSerial, false, 0, false, ""},
        {"serial not a number", "[RELEASE]\nSERIAL=SEVEN\n", CBootRelease::kBadSerial, false, 0, false,
         "SEVEN"},
        {"date in another form", "[RELEASE]\nSERIAL=1\nEXPIRES=2030-01-02\n", CBootRelease::kBadExpiry, true,
         1, false, "2030-01-02"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CBootInf boot(c.text);
        CBootRelease release;
        CString refused;
        EXPECT_EQ(release.Read(boot, refused), c.result);
        EXPECT_EQ(release.m_bHasSerial, c.hasSerial ? TRUE : FALSE);
        EXPECT_EQ(release.m_nSerial, c.serial);
        EXPECT_EQ(release.m_bHasExpiry, c.hasExpiry ? TRUE : FALSE);
        EXPECT_EQ(std::string(refused), c.refused);
    }
}

TEST(BootRelease, Memory_HighestPerUrlAndDamageIsNeverNone) {
    vt::test::ScopedRoot root(vt::test::ScopedRoot::SystemFiles::Omit);
    BOOL known = TRUE;
    ULONGLONG highest = 99;
    ASSERT_EQ(CBootRelease::LoadHighest("http://a/BOOT.INF", known, highest), ERROR_SUCCESS);
    EXPECT_FALSE(known);
    EXPECT_EQ(highest, 0u);

    ASSERT_EQ(CBootRelease::RememberHighest("http://a/BOOT.INF", 5), ERROR_SUCCESS);
    // A run that read the memory before the 5 was written never lowers it.
    ASSERT_EQ(CBootRelease::RememberHighest("http://a/BOOT.INF", 4), ERROR_SUCCESS);
    ASSERT_EQ(CBootRelease::RememberHighest("http://b/BOOT.INF", 900000000000000000ULL), ERROR_SUCCESS);
    struct Case {
        const char* url;
        bool known;
        ULONGLONG highest;
    };
    const Case kCases[] = {
        {"http://a/BOOT.INF", true, 5},
        {"http://a/BOOT.INF#part", true, 5},  // a fragment is never fetched
        {"http://a/boot.inf", true, 5},       // registry names ignore case
        {"http://a/BOOT.INF?v=2", false, 0},
        {"http://b/BOOT.INF", true, 900000000000000000ULL},
        {"http://c/BOOT.INF", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CBootRelease::LoadHighest(c.url, known, highest), ERROR_SUCCESS);
        EXPECT_EQ(known, c.known ? TRUE : FALSE);
        EXPECT_EQ(highest, c.highest);
    }

    // A value that is no number, or no text, is an error, not "no release".
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_RELEASES, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "http://d/BOOT.INF", 0, REG_SZ, reinterpret_cast<const BYTE*>("junk"), 5);
    DWORD number = 3;
    RegSetValueExA(key, "http://e/BOOT.INF", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    const std::string longText(40, '7');
    RegSetValueExA(key, "http://f/BOOT.INF", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>(longText.size() + 1));
    RegCloseKey(key);
    for (const char* damaged : {"http://d/BOOT.INF", "http://e/BOOT.INF", "http://f/BOOT.INF"}) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(CBootRelease::LoadHighest(damaged, known, highest), ERROR_INVALID_DATA);
        EXPECT_FALSE(known);
    }
}

}  // namespace
