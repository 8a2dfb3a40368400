// Under Wine, a name made again by another process the moment it goes: the
// deletion was carried out all the same, and is shown and counted. On ext4
// the new file often gets the number just freed, which Wine gives as the
// file's index.
#include "run.h"

#include <set>

using namespace w32test;

// A Unix process waits on inotify for each of old's files to be deleted
// and makes it again at once, each name once. Rounds are run until one
// shows a deletion missed, or enough have passed.
TEST(Win32RecreatedName, DeletionsAreCountedThoughTheNameComesBack)
{
    if (!under_wine())
        GTEST_SKIP() << "the racing process is the Unix side's";
    const int files = 150, rounds = 10;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); round++) {
        Tree t;
        t.make({"old\\"});
        for (int i = 0; i < files; i++)
            t.make({"old\\f" + std::to_string(i)});
        // perl's syscall: inotify_init1 is 294 and inotify_add_watch 254 on
        // x86-64; 0x200 is IN_DELETE.
        ASSERT_TRUE(t.host_sh("perl -e '" + std::string(R"pl(
            my $files = shift;
            my $fd = syscall(294, 0);
            $fd >= 0 or die "inotify: $!";
            open(my $in, "<&=", $fd) or die;
            my $dir = "old";
            syscall(254, $fd, $dir, 0x200) >= 0 or die "watch: $!";
            my %inode = map { ("f$_", (stat "old/f$_")[1]) } 0 .. $files - 1;
            open my $f, ">", "ready"; close $f;
            my ($left, $reused, %done) = ($files, 0);
            while ($left > 0) {
                my $bits = ""; vec($bits, $fd, 1) = 1;
                last unless select($bits, undef, undef, 30) > 0;
                sysread($in, my $events, 65536) or last;
                while (length $events >= 16) {
                    my $length = (unpack "iIII", $events)[3];
                    my $name = unpack "Z*", substr($events, 16, $length);
                    $events = substr($events, 16 + $length);
                    next if !exists $inode{$name} || $done{$name}++;
                    open my $g, ">", "old/$name"; close $g;
                    $left--;
                    $reused++ if (stat "old/$name")[1] == $inode{$name};
                }
            }
            open $f, ">", "raced"; print $f "$reused\n"; close $f;)pl") +
                              "' " + std::to_string(files)));
        ASSERT_TRUE(t.wait_for("ready"));

        std::string old = t.path("old");
        for (char &c : old)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        Outcome run = run_skrub({t.path("old")});
        EXPECT_TRUE(t.wait_for("raced")) << describe(run);
        std::set<std::string> shown;
        unsigned long lines = 0;
        for (const std::string &l : run.lines)
            if (l.rfind(DELETED_FILE, 0) == 0) {
                shown.insert(l.substr(strlen(DELETED_FILE)));
                lines++;
            }
        int missed = 0;
        for (int i = 0; i < files; i++)
            missed += shown.count(old + "\\f" + std::to_string(i)) == 0 ? 1 : 0;
        EXPECT_EQ(missed, 0) << "round " << round << "\n" << describe(run);
        bool tallied = false;
        for (const std::string &l : run.lines)
            tallied = tallied || l == files_deleted(lines);
        EXPECT_TRUE(tallied) << "round " << round << "\n" << describe(run);
    }
}
