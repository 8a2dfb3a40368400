// Under Wine, trees on another file system than the prefix's: a drive
// letter whose link leads to a tmpfs, and a link to another. The runs take
// place in a private mount namespace with a fresh tmpfs on /tmp, and so a
// wineserver of their own; the prefix's dosdevices there is a copy with
// the extra drive, bound over the real one, so nothing outside sees it.
// The script's own directory, the tree's, stays reachable as "." there.
#include "run.h"

#include <fstream>
#include <sstream>

using namespace w32test;

namespace {

std::string read_all(const Tree &t, const std::string &relative)
{
    std::ifstream in(t.raw(relative).c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The prefix, from Wine's Unix name of C:\ (".../dosdevices/c:/").
std::string prefix()
{
    std::string c = unix_name_of(L"C:\\");
    size_t at = c.rfind("/dosdevices/");
    return at == std::string::npos ? "" : c.substr(0, at);
}

// Whether this user may make a private mount namespace (root may).
bool namespace_allowed(const Tree &t)
{
    return t.host_sh_ended(
               "unshare -m --propagation private true 2>/dev/null && touch may-unshare") &&
           t.exists("may-unshare");
}

// skrub.exe run on each target in a private mount namespace whose /tmp is
// a fresh tmpfs, and so with a wineserver of its own: setup runs there
// first, in the tree's directory, and after once the runs are done, its
// output kept as left; outer runs before, outside. launcher, where given,
// is the command that runs Wine. The scripts inside hold no single quote.
struct NamespaceRuns {
    std::vector<Outcome> runs;
    std::string left;
};

::testing::AssertionResult run_in_namespace(const Tree &t, const std::string &outer,
                                            const std::string &setup, const std::string &launcher,
                                            const std::string &after,
                                            const std::vector<std::string> &targets,
                                            NamespaceRuns *out)
{
    std::string wine_prefix = prefix(), exe = unix_name_of(skrub_program());
    if (wine_prefix.empty() || exe.empty())
        return ::testing::AssertionFailure() << "no Unix names for the prefix and the program";
    std::string script = "prefix='" + wine_prefix + "' exe='" + exe + "' launcher='" + launcher +
                         "'\n" + outer + R"sh(
wine=${SKRUB_WINE_BIN:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=${SKRUB_WINESERVER_BIN:-/usr/lib/wine/wineserver}
[ -x "$server" ] || server=$(command -v wineserver)
export prefix exe launcher wine server
unshare -m --propagation private sh -c '
    # A prefix or a program under /tmp is bound back over the fresh tmpfs.
    exec 3<"$prefix" 4<"${exe%/*}"
    mount -t tmpfs skrub-test /tmp || exit 1
    for kept in "3 $prefix" "4 ${exe%/*}"; do
        case ${kept#* } in /tmp/*)
            mkdir -p "${kept#* }" &&
            mount --bind --no-canonicalize "/proc/self/fd/${kept%% *}" "${kept#* }" || exit 1
        esac
    done
)sh" + setup + R"sh( || exit 1
    touch made
    n=0
    for target; do
        WINEPREFIX=$prefix WINEDEBUG=-all $launcher "$wine" "$exe" "$target" >out-$n 2>/dev/null
        echo $? >rc-$n
        n=$((n + 1))
    done
    ()sh" + after + R"sh() >left
    WINEPREFIX=$prefix "$server" -k
' sh)sh";
    for (const std::string &target : targets)
        script += " '" + target + "'";
    if (!t.host_sh(script + "\ntouch ended"))
        return ::testing::AssertionFailure() << "no Unix side";
    if (!t.wait_for("ended") && !t.wait_for("ended"))
        return ::testing::AssertionFailure() << "the script did not end";
    if (!t.exists("made"))
        return ::testing::AssertionFailure() << "no private mount namespace made";
    out->left = read_all(t, "left");
    for (size_t i = 0; i < targets.size(); i++) {
        Outcome run;
        run.started = t.exists("rc-" + std::to_string(i));
        run.out = read_all(t, "out-" + std::to_string(i));
        run.exit_code = static_cast<DWORD>(
            std::stoul("0" + read_all(t, "rc-" + std::to_string(i))));
        split_lines(&run);
        out->runs.push_back(run);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// "Y:\old" lies right below a root that is a tmpfs's, and "lnk\old" is
// reached through a link to another: both are ordinary directories,
// removed whole. A mount inside the volume (keep\mnt) stays all the same,
// target or met on the walk. Drive Y: is a copy of the prefix's
// dosdevices with the extra link, bound over the real one, so nothing
// outside the namespace sees it.
TEST(Win32OtherFileSystem, DirectoriesOnAnotherVolumeAreOrdinary)
{
    if (!under_wine())
        GTEST_SKIP() << "drive links and Unix mounts are Wine's";
    Tree t;
    const std::vector<std::string> targets = {"Y:\\old", t.path("lnk\\old"), "Y:\\keep",
                                              "Y:\\keep\\mnt"};
    NamespaceRuns n;
    if (!namespace_allowed(t))
        GTEST_SKIP() << "no private mount namespace here (root may make one)";
    ASSERT_TRUE(run_in_namespace(t, "", R"sh(
    mkdir /tmp/vol /tmp/far /tmp/dosdevices && mount -t tmpfs skrub-test-vol /tmp/vol &&
    mount -t tmpfs skrub-test-far /tmp/far &&
    mkdir -p /tmp/vol/old/sub /tmp/vol/keep/mnt /tmp/far/old &&
    touch /tmp/vol/old/a /tmp/vol/old/sub/b /tmp/vol/keep/f /tmp/far/old/c &&
    mount -t tmpfs skrub-test-inner /tmp/vol/keep/mnt && touch /tmp/vol/keep/mnt/g &&
    cp -a "$prefix/dosdevices/." /tmp/dosdevices/ && ln -s /tmp/vol /tmp/dosdevices/y: &&
    mount --bind /tmp/dosdevices "$prefix/dosdevices" && ln -s /tmp/far lnk)sh",
                                 "", "rm lnk; cd /tmp && find vol far | sort", targets, &n));
    EXPECT_TRUE(completed(n.runs[0],
                          {deleted("Y:\\OLD\\a"), deleted("Y:\\OLD\\sub\\b"),
                           removed("Y:\\OLD\\sub"), removed("Y:\\OLD")},
                          2, 2));
    std::string linked = upper(targets[1]);
    EXPECT_TRUE(completed(n.runs[1], {deleted(linked + "\\c"), removed(linked)}, 1, 1));
    EXPECT_TRUE(completed(n.runs[2], {deleted("Y:\\KEEP\\f")}, 1, 0));
    EXPECT_TRUE(completed(n.runs[3], {}, 0, 0));
    EXPECT_EQ(n.left, "far\nvol\nvol/keep\nvol/keep/mnt\nvol/keep/mnt/g\n");
}

// Where statx is refused (a kernel before 4.11, a sandbox), newfstatat
// answers for it: the device still tells a mount inside the tree from an
// ordinary directory, and the mode a link, which stays as every Unix link
// does under Wine (Win32Run.LinksNeverLeadOut). The filter is seccomp's, set
// by perl (prctl is 157 on x86-64; statx, 332, answers ENOSYS), on Wine's
// processes alone.
TEST(Win32OtherFileSystem, StatxRefusedTheDeviceStillTells)
{
    if (!under_wine())
        GTEST_SKIP() << "Unix mounts are Wine's";
    Tree t;
    t.make({"old\\", "old\\a", "old\\sub\\", "old\\sub\\b", "old\\mnt\\"});
    NamespaceRuns n;
    if (!namespace_allowed(t))
        GTEST_SKIP() << "no private mount namespace here (root may make one)";
    ASSERT_TRUE(run_in_namespace(t, R"sh(cat >refuse-statx.pl <<'EOF'
my $code = join "", map { pack "SCCL", @$_ }
    [0x20, 0, 0, 0], [0x15, 0, 1, 332], [0x06, 0, 0, 0x50000 | 38], [0x06, 0, 0, 0x7fff0000];
my $program = pack "Sx6P", 4, $code;
syscall(157, 38, 1, 0, 0, 0) == 0 or die "no_new_privs: $!";
syscall(157, 22, 2, $program) == 0 or die "seccomp: $!";
exec @ARGV or die "exec: $!";
EOF
)sh",
                                 R"sh(
    mount -t tmpfs skrub-test-mnt old/mnt && ln -s ../made old/lnk && touch old/mnt/keep)sh",
                                 "perl refuse-statx.pl", "find old | sort", {t.path("old")}, &n));
    std::string p = upper(t.path("old")) + "\\";
    EXPECT_TRUE(
        completed(n.runs[0], {deleted(p + "a"), deleted(p + "sub\\b"), removed(p + "sub")}, 2, 1));
    EXPECT_TRUE(t.exists("made")) << "the link's target";
    EXPECT_EQ(n.left, "old\nold/lnk\nold/mnt\nold/mnt/keep\n");
}
