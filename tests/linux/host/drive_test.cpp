// The drive, its current directory and its free space.
#include <sys/statvfs.h>

#include "host_fixture.h"
#include "platform/linux/host.h"

using host_drive = HostTree;

TEST_F(host_drive, OnlyDriveCExists)
{
    ULONG drive = 0, map = 0;
    // Drives count from 1, so C is 3, while the map counts from bit 0, so C is bit 2. The map
    // pointer may be null.
    ASSERT_EQ(DosQueryCurrentDisk(&drive, &map), NO_ERROR);
    EXPECT_EQ(drive, 3u);
    EXPECT_EQ(map, 1u << 2);
    EXPECT_EQ(DosQueryCurrentDisk(&drive, nullptr), NO_ERROR);

    char buffer[CCHMAXPATH];
    AllocInfo info;
    // '1' - 64 as the driver computes it for "1:\X".
    for (ULONG bad : {0u, 1u, 2u, 4u, 26u, 27u, 255u, ULONG('1' - 64), 0xFFFFFFFFu}) {
        // Set again before each call, since it is passed by pointer and must state the full buffer
        // size.
        ULONG length = sizeof(buffer);
        EXPECT_EQ(DosQueryCurrentDir(bad, buffer, &length), ERROR_INVALID_DRIVE) << bad;
        EXPECT_EQ(DosQueryFSInfo(bad, FSIL_ALLOC, &info, sizeof(info)), ERROR_INVALID_DRIVE) << bad;
    }
}

TEST_F(host_drive, CurrentDirectory)
{
    char buffer[CCHMAXPATH];
    ULONG length = sizeof(buffer);
    enter("");
    ASSERT_EQ(DosQueryCurrentDir(3, buffer, &length), NO_ERROR);
    // Dropping the first three characters removes "C:\": the directory is reported with neither
    // drive nor leading backslash.
    EXPECT_EQ(std::string(buffer), dos().substr(3));  // "tmp\skrub-host-..."

    std::string shown = buffer;
    // A path of n characters needs n + 1 bytes, so a length of exactly n must overflow.
    length = static_cast<ULONG>(shown.size());  // no room for the NUL
    EXPECT_EQ(DosQueryCurrentDir(3, buffer, &length), ERROR_BUFFER_OVERFLOW);

    ASSERT_EQ(chdir("/"), 0);
    length = sizeof(buffer);
    ASSERT_EQ(DosQueryCurrentDir(3, buffer, &length), NO_ERROR);
    // The root directory is therefore an empty string and not a backslash.
    EXPECT_STREQ(buffer, "");

    // A name holding "\" reads as two names, one holding ":" as none.
    for (const char *name : {"a\\b", "a:b", "c:"}) {
        dir(name);
        enter(name);
        length = sizeof(buffer);
        EXPECT_EQ(DosQueryCurrentDir(3, buffer, &length), ERROR_PATH_NOT_FOUND) << name;
    }

    // Longer than the 256-character buffer.
    std::string deep;
    // Each round adds 21 characters, a separator and 20 letters, and creates that level before the
    // next one is added. Only the length of the DOS path matters here.
    while (dos(deep).size() < 300) {
        deep += deep.empty() ? "" : "/";
        deep += std::string(20, 'd');
        dir(deep);
    }
    enter(deep);
    length = sizeof(buffer);
    EXPECT_EQ(DosQueryCurrentDir(3, buffer, &length), ERROR_BUFFER_OVERFLOW);
}

TEST_F(host_drive, FreeSpaceIsThatOfTheWorkingDirectory)
{
    enter("");
    // Other tests write to the same disk: the free space may move up and
    // down during a reading, so one of a few must fall between its sides.
    struct statvfs before, after;
    AllocInfo info;
    uint64_t unit, got, low, high;
    for (int i = 0; i < 50; i++) {
        // Fills the structure with a nonzero pattern, so a field the call leaves unset, such as
        // reserved, does not pass as 0 by luck.
        memset(&info, 0xAA, sizeof(info));
        ASSERT_EQ(statvfs(".", &before), 0);
        ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof(info)), NO_ERROR);
        ASSERT_EQ(statvfs(".", &after), 0);
        unit = uint64_t(info.sectors_per_unit) * info.bytes_per_sector;
        got = info.available_units * unit;
        low = std::min(before.f_bavail, after.f_bavail) * uint64_t(before.f_frsize);
        high = std::max(before.f_bavail, after.f_bavail) * uint64_t(before.f_frsize);
        // The reading may be rounded down by less than one unit. With 10240 bytes free and a unit
        // of 4096, 8192 passes, since 8192 + 4096 is over 10240, but 4096 does not. If all 50
        // rounds miss, the checks below fail on the last one.
        if (got <= high && got + unit >= low + 1)
            break;
    }
    EXPECT_LE(got, high);
    EXPECT_GE(got + unit, low + 1);  // short by less than one unit
    uint64_t total = uint64_t(before.f_blocks) * before.f_frsize;
    EXPECT_LE(info.total_units * unit, total);
    EXPECT_LT(total - info.total_units * unit, unit);
    EXPECT_EQ(info.reserved, 0);

    // The first call has a large enough buffer but an unsupported level; the second has a valid
    // level but is one byte short.
    EXPECT_EQ(DosQueryFSInfo(3, 2, &info, sizeof(info)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof(info) - 1), ERROR_BUFFER_OVERFLOW);
}

TEST(host_alloc_info, UnitsScaleToFitAndLoseOnlyTheRemainder)
{
    // The expected sector is 512 when the fragment is a multiple of it, and the fragment itself
    // for 100 and 1. 0x10001 is neither a multiple of 512 nor small enough for a 16-bit sector
    // size, so 1 is expected.
    struct Case {
        uint64_t fragment, blocks, available;
        USHORT sector;
    } cases[] = {
        {4096, 1000, 500, 512},
        {512, 10, 10, 512},
        {1024, 1ull << 40, (1ull << 38) + 12345, 512},
        {4096, UINT64_MAX / 4096, UINT64_MAX / 8192, 512},
        {100, 1000, 999, 100},  // no multiple of 512: the fragment is the sector
        {1, 1ull << 33, 1ull << 33, 1},
        {0x10001, 10, 3, 1},
    };
    for (const Case &c : cases) {
        AllocInfo info;
        host::fill_alloc_info(c.fragment, c.blocks, c.available, &info);
        EXPECT_EQ(info.bytes_per_sector, c.sector) << c.fragment;
        // 128-bit arithmetic keeps the products of the largest cases from wrapping inside the
        // check itself.
        unsigned __int128 unit = uint64_t(info.sectors_per_unit) * info.bytes_per_sector;
        unsigned __int128 truth = (unsigned __int128)c.available * c.fragment;
        unsigned __int128 got = info.available_units * unit;
        EXPECT_LE(got, truth) << c.fragment << " " << c.available;
        EXPECT_LT(truth - got, unit) << c.fragment << " " << c.available;
        unsigned __int128 total = (unsigned __int128)c.blocks * c.fragment;
        // Unsigned, so a total rounded up instead of down would wrap to a huge difference and fail
        // here too.
        EXPECT_LT(total - info.total_units * unit, unit) << c.fragment << " " << c.blocks;
    }
}
