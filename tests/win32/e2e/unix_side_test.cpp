// Runs under Wine against what a process on the Unix side does to the tree
// (Tree::host_sh): names no Windows path can spell, a directory swapped for
// a link in the middle of a run, deletions the system refuses only as the
// handle closes. Each test skips on Windows, which has no Unix side.
#include "run.h"

using namespace w32test;

namespace {

#define NEED_UNIX_SIDE()                                                                           \
    do {                                                                                           \
        if (!under_wine())                                                                         \
            GTEST_SKIP() << "no Unix side to make the tree from";                                  \
    } while (0)

}  // namespace

// A Unix name holding "\" is listed as it is; spelt again as a path it
// would be two components, reaching through the link "lnk" out of the tree
// or into "sub". The walk leaves such a name, and clears no mark by it,
// not even in a run whose patterns match nothing.
TEST(Win32UnixSide, NamesHoldingBackslashesAreLeft)
{
    NEED_UNIX_SIDE();
    Tree t;
    t.make({"outside\\", "outside\\secret", "outside\\ro", "old\\", "old\\a", "old\\sub\\",
            "old\\sub\\keep"});
    t.mark("outside\\ro", FILE_ATTRIBUTE_READONLY);
    t.mark("old\\sub\\keep", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(t.host_sh_ended(R"sh(ln -s ../outside old/lnk
touch 'old/lnk\secret' 'old/lnk\ro' 'old/sub\keep')sh"));

    std::string target = t.path("old");
    Outcome patterns = run_skrub({target, "*.zzz"});
    EXPECT_TRUE(completed(patterns, {}, 0, 0));
    EXPECT_NE(t.attributes("outside\\ro") & FILE_ATTRIBUTE_READONLY, 0u) << "mark cleared outside";

    Outcome run = run_skrub({target});
    EXPECT_TRUE(completed(run, {deleted(upper(target) + "\\a")}, 1, 0));
    for (const char *stays : {"outside\\secret", "outside\\ro", "old\\sub\\keep"})
        EXPECT_TRUE(t.exists(stays)) << stays;
    EXPECT_NE(t.attributes("outside\\ro") & FILE_ATTRIBUTE_READONLY, 0u) << "mark cleared outside";
}

// "a\xffb" is not UTF-8, and Wine lists it as "a\uFFFDb", the name of the
// real "a\xef\xbf\xbdb" too: the name opens the other file, whose id is
// not the one listed, so neither goes (the real one is hidden).
TEST(Win32UnixSide, NamesThatListAsAnotherFileAreLeft)
{
    NEED_UNIX_SIDE();
    Tree t;
    t.make({"old\\", "old\\a"});
    ASSERT_TRUE(
        t.host_sh_ended(R"sh(touch "old/$(printf 'a\377b')" "old/$(printf 'a\357\277\275b')")sh"));
    t.mark("old\\a\xef\xbf\xbd"
           "b",
           FILE_ATTRIBUTE_HIDDEN);

    std::string target = t.path("old");
    Outcome run = run_skrub({target});
    EXPECT_TRUE(completed(run, {deleted(upper(target) + "\\a")}, 1, 0));
    ASSERT_TRUE(t.host_sh_ended(R"sh(for n in "$(printf 'a\377b')" "$(printf 'a\357\277\275b')"; do
    [ -e "old/$n" ] && touch "stays-$(printf %s "$n" | od -An -tx1 | tr -d ' \n')"
done)sh"));
    EXPECT_TRUE(t.exists("stays-61ff62")) << "the name that is not UTF-8";
    EXPECT_TRUE(t.exists("stays-61efbfbd62")) << "the hidden file";
}

// Right after the first file of old\d goes, a Unix process swaps old\d
// with a link to a directory outside the tree (renameat2 RENAME_EXCHANGE).
// What the listing of d lists is acted on in the directory it holds open,
// wherever that now lies; the link is neither entered nor removed.
TEST(Win32UnixSide, DirectorySwappedForALinkMidRunLeadsNowhere)
{
    NEED_UNIX_SIDE();
    Tree t;
    t.make({"outside\\", "old\\", "old\\d\\"});
    for (int i = 1; i <= 40; i++) {
        char name[8];
        snprintf(name, sizeof(name), "f%02d", i);
        t.make({std::string("outside\\") + name, std::string("old\\d\\") + name});
    }
    ASSERT_TRUE(t.host_sh_ended("ln -s ../outside old/lnk"));
    // perl's syscall: renameat2 is 316 on x86-64.
    ASSERT_TRUE(t.host_sh(R"sh(perl -e '
        my @names = map { sprintf "old/d/f%02d", $_ } 1 .. 40;
        open my $f, ">", "ready"; close $f;
        my $until = time + 20;
        WAIT: while (time < $until) { for (@names) { last WAIT unless -e $_ } }
        my ($from, $to) = ("old/d", "old/lnk");
        syscall(316, -100, $from, -100, $to, 2) == 0 or die "renameat2: $!";
        open $f, ">", "swapped"; close $f;')sh"));
    ASSERT_TRUE(t.wait_for("ready"));

    Outcome run = run_skrub({t.path("old")});
    ASSERT_TRUE(t.wait_for("swapped")) << describe(run);
    int outside = 0;
    for (int i = 1; i <= 40; i++) {
        char name[16];
        snprintf(name, sizeof(name), "outside\\f%02d", i);
        outside += t.exists(name) ? 1 : 0;
    }
    EXPECT_EQ(outside, 40) << describe(run);
    EXPECT_TRUE(t.exists("old\\d")) << "the link in d's place";
}

// Wine unlinks as the handle closes and says nothing when that fails: an
// immutable directory and a file in an append-only one stay, and are
// neither shown nor counted as gone (chattr: root, and a file system with
// the flags).
TEST(Win32UnixSide, DeletionsTheSystemRefusesAtCloseAreNotClaimed)
{
    NEED_UNIX_SIDE();
    Tree t;
    t.make({"old\\", "old\\a", "old\\imm\\", "old\\app\\", "old\\app\\f"});
    ASSERT_TRUE(t.host_sh_ended("chattr +i old/imm && chattr +a old/app && touch flags-set"));
    struct Undo {
        const Tree &t;
        ~Undo() { (void)t.host_sh_ended("chattr -i old/imm; chattr -a old/app"); }
    } undo{t};
    if (!t.exists("flags-set"))
        GTEST_SKIP() << "chattr +i and +a need root and a file system with them";

    std::string target = t.path("old");
    Outcome run = run_skrub({target});
    EXPECT_TRUE(completed(run, {deleted(upper(target) + "\\a")}, 1, 0));
    EXPECT_TRUE(t.exists("old\\imm"));
    EXPECT_TRUE(t.exists("old\\app\\f"));
}
