// What a run may delete with the rights its user has. A deletion needs
// DELETE alone (or the directory's FILE_DELETE_CHILD); the right to write
// a file's attributes, which a system may refuse where it grants DELETE,
// is asked only to clear a read-only mark. These cases matter when the
// suite runs as an ordinary user (tests/win32/unprivileged.sh); as root
// they pass as well.
#include "run.h"

using namespace w32test;

namespace {

// Under Wine, as an ordinary user: moves one of the files root owns that
// SKRUB_ROOT_OWNED names (a folder of this user's, made by the unprivileged
// run) to relative in the tree. False where there is none.
bool take_root_owned_file(const Tree &t, const std::string &relative)
{
    char dir[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("SKRUB_ROOT_OWNED", dir, MAX_PATH);
    if (!under_wine() || n == 0 || n >= MAX_PATH)
        return false;
    std::string to = relative;
    for (char &c : to)
        if (c == '\\')
            c = '/';
    if (!t.host_sh("for f in '" + std::string(dir) +
                   "'/*; do [ \"$(stat -c %u \"$f\")\" = 0 ] && "
                   "mv \"$f\" '" +
                   to + "' && touch moved; break; done; touch tried"))
        return false;
    return t.wait_for("tried") && t.exists("moved") && t.exists(relative);
}

}  // namespace

// The user's own read-only files go, alone or with a second name (which
// keeps the file and its mark), and so does a file of another owner that
// the user may delete but not change (under Wine: root's, mode 0644, in
// the user's directory). The dry run says the same.
TEST(Win32Rights, ReadOnlyAndOtherOwnersFilesGoWhereTheUserMayDeleteThem)
{
    Tree t;
    t.make({"keep\\", "old\\", "old\\ro", "old\\ro2", "old\\sub\\", "old\\sub\\plain"});
    ASSERT_TRUE(CreateHardLinkW(t.raw("keep\\ro2").c_str(), t.raw("old\\ro2").c_str(), nullptr));
    t.mark("old\\ro", FILE_ATTRIBUTE_READONLY);
    t.mark("old\\ro2", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    bool root_owned = take_root_owned_file(t, "old\\sub\\root");
    if (!root_owned)
        std::cout << "no file of root's to delete (an ordinary user's run under Wine makes one)\n";

    std::string target = t.path("old");
    std::string p = upper(target) + "\\";
    std::vector<std::string> entries = {deleted(p + "ro"), deleted(p + "ro2"),
                                        deleted(p + "sub\\plain"), removed(p + "sub"),
                                        removed(upper(target))};
    if (root_owned)
        entries.push_back(deleted(p + "sub\\root"));

    Outcome dry = run_skrub({"-n", target});
    EXPECT_EQ(dry.exit_code, 0u) << describe(dry);
    EXPECT_TRUE(t.exists("old\\ro") && t.exists("old\\sub\\plain"));
    EXPECT_NE(t.attributes("old\\ro") & FILE_ATTRIBUTE_READONLY, 0u)
        << "the dry run cleared a mark";

    Outcome real = run_skrub({target});
    EXPECT_TRUE(completed(real, entries, root_owned ? 4 : 3, 2));
    EXPECT_EQ(dry.lines, as_dry_run(real.lines)) << describe(dry) << describe(real);
    EXPECT_FALSE(t.exists("old"));
    EXPECT_TRUE(t.exists("keep\\ro2"));
    EXPECT_NE(t.attributes("keep\\ro2") & FILE_ATTRIBUTE_READONLY, 0u) << "the other name's mark";
}
