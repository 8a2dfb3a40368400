/*
 * Checks the drive calls against what Windows itself reports: the current disk and drive map, each
 * drive's current directory, and the free-space figures. Drives are numbers counted from 1 for A,
 * which the tests turn into letters and back by themselves. The directory test changes state of
 * the whole process, its current directory and an environment variable, and restores both as it
 * goes.
 */
#include "host.h"

using namespace w32test;

// Clearing bit 0x20 folds a lower-case letter to upper case, so "c:\\x" and "C:\\x" both give 3.
// The path must begin with a drive letter.
static ULONG drive_of(const std::string &path)
{
    return static_cast<ULONG>((path[0] & ~0x20) - 'A' + 1);
}

TEST(Win32Drives, CurrentDiskIsTheCurrentDirectorysDrive)
{
    ULONG drive = 0, map = 0;
    ASSERT_EQ(DosQueryCurrentDisk(&drive, &map), NO_ERROR);
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    EXPECT_EQ(drive, static_cast<ULONG>((cwd[0] & ~0x20) - L'A' + 1));
    EXPECT_EQ(map, GetLogicalDrives());
}

// A current directory set in the "\\?\" form is shown without it; each
// drive keeps its own, as the command interpreter sets it, and "X:*.*"
// lists that one.
TEST(Win32Drives, CurrentDirectoryForms)
{
    Tree t;
    t.make({"sub\\", "sub\\here"});
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    std::string sub = t.path("sub");
    ULONG drive = drive_of(sub);
    char buffer[CCHMAXPATH];
    ULONG length = sizeof(buffer);

    ASSERT_TRUE(SetCurrentDirectoryW(t.raw("sub").c_str()));
    ULONG current = 0;
    EXPECT_EQ(DosQueryCurrentDisk(&current, nullptr), NO_ERROR);
    EXPECT_EQ(current, drive);
    EXPECT_EQ(DosQueryCurrentDir(drive, buffer, &length), NO_ERROR);
    // substr(3) drops "X:\\": the expected answer has neither drive nor leading backslash.
    EXPECT_STREQ(buffer, sub.substr(3).c_str());
    FindEntry e;
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    bool seen = false;
    std::string pattern = sub.substr(0, 2) + "*.*";
    APIRET rc = DosFindFirst(pattern.c_str(), &h, FILE_NORMAL, &e, sizeof(e), &count, FIL_STANDARD);
    for (; rc == NO_ERROR; count = 1, rc = DosFindNext(h, &e, sizeof(e), &count))
        seen = seen || std::string(e.name) == "here";
    EXPECT_TRUE(seen);

    ULONG other = 0;
    // Bit 0 of the map is A:, so drive d is bit d - 1; C: is 3 and bit 2.
    for (ULONG d = 1; d <= 26 && other == 0; d++)
        if (d != drive && (GetLogicalDrives() >> (d - 1) & 1) != 0)
            other = d;
    if (other != 0) {
        // Windows keeps a drive's own current directory in a variable named "=X:".
        wchar_t name[4] = {L'=', static_cast<wchar_t>(L'A' + other - 1), L':', L'\0'};
        wchar_t value[] = {
            static_cast<wchar_t>(L'A' + other - 1), L':', L'\\', L'x', L'\\', L'y', L'\0'};
        SetEnvironmentVariableW(name, value);
        length = sizeof(buffer);
        EXPECT_EQ(DosQueryCurrentDir(other, buffer, &length), NO_ERROR);
        EXPECT_STREQ(buffer, "x\\y");
        SetEnvironmentVariableW(name, nullptr);
    }
    SetCurrentDirectoryW(saved);
}

// The four figures are GetDiskFreeSpaceW's.
TEST(Win32Drives, FreeSpaceFiguresAreWindowsOwn)
{
    Tree t;
    ULONG drive = drive_of(t.path());
    AllocInfo info;
    ASSERT_EQ(DosQueryFSInfo(drive, FSIL_ALLOC, &info, sizeof(info)), NO_ERROR);
    DWORD per_unit, sector, available, total;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\\', L'\0'};
    ASSERT_TRUE(GetDiskFreeSpaceW(root, &per_unit, &sector, &available, &total));
    EXPECT_EQ(info.sectors_per_unit, per_unit);
    EXPECT_EQ(info.bytes_per_sector, sector);
    EXPECT_EQ(info.total_units, total);
    // Others write to the drive meanwhile; the figure is near, not equal.
    uint64_t a = info.available_units, b = available;
    // The smaller is taken from the larger because unsigned subtraction would wrap. With b =
    // 1000000 the allowance is 11024 units.
    EXPECT_LE(a > b ? a - b : b - a, b / 100 + 1024);
}
