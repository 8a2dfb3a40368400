#include "host.h"

#include <map>

using namespace w32test;

static std::map<std::string, ULONG> words(const std::string &directory)
{
    std::map<std::string, ULONG> out;
    for (const Listed &l : list(directory))
        out[l.name] = l.attributes;
    return out;
}

// A dry run's listing of a directory asked to lose its read-only marks
// reports each file as the real clear then leaves it: cleared; kept for an
// immutable file (under Wine, which cannot open it to write attributes);
// shown cleared for a mark shared with another link. No mark goes.
TEST(Win32DryRun, ReadOnlyClearForeseenAsTheRealOneLeavesIt)
{
    Tree t;
    t.make({"d\\", "d\\ro", "d\\stuck", "d\\linked", "other\\"});
    ASSERT_TRUE(CreateHardLinkW(t.raw("other\\b").c_str(), t.raw("d\\linked").c_str(), nullptr));
    for (const char *name : {"d\\ro", "d\\stuck", "d\\linked"})
        t.mark(name, FILE_ATTRIBUTE_READONLY);
    bool stuck = t.host_sh("chattr +i d/stuck && touch set; touch tried") && t.wait_for("tried") &&
                 t.exists("set");
    struct Undo {
        const Tree &t;
        bool on;
        ~Undo()
        {
            win32::reset_dry_run();  // whatever the test got to
            if (on && t.host_sh("chattr -i d/stuck; touch undone"))
                (void)t.wait_for("undone");
        }
    } undo{t, stuck};

    ASSERT_EQ(begin_dry_run(), NO_ERROR);
    ASSERT_EQ(clear_read_only(t.path("d").c_str()), NO_ERROR);
    auto foreseen = words(t.path("d"));
    for (const char *name : {"d\\ro", "d\\stuck", "d\\linked"})
        EXPECT_NE(t.attributes(name) & FILE_ATTRIBUTE_READONLY, 0u) << name;
    EXPECT_EQ(foreseen["ro"] & FILE_READONLY, 0u);
    EXPECT_EQ(foreseen["linked"] & FILE_READONLY, 0u);
    if (stuck) {
        EXPECT_NE(foreseen["stuck"] & FILE_READONLY, 0u);
    }
    EXPECT_EQ(words(t.path("d")), foreseen) << "each listing foresees it";

    win32::reset_dry_run();
    ASSERT_EQ(clear_read_only(t.path("d").c_str()), NO_ERROR);
    EXPECT_EQ(words(t.path("d")), foreseen);
    EXPECT_EQ(t.attributes("d\\ro") & FILE_ATTRIBUTE_READONLY, 0u) << "the real clear";
}
