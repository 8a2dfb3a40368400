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

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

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

}  // namespace

// "Y:\old" lies right below a root that is a tmpfs's, and "lnk\old" is
// reached through a link to it: both are ordinary directories, removed
// whole. A mount inside the volume (keep\mnt) stays all the same, target
// or met on the walk.
TEST(Win32OtherFileSystem, DirectoriesOnAnotherVolumeAreOrdinary)
{
    if (!under_wine())
        GTEST_SKIP() << "drive links and Unix mounts are Wine's";
    Tree t;
    std::string wine_prefix = prefix(), exe = unix_name_of(skrub_program());
    ASSERT_FALSE(wine_prefix.empty());
    ASSERT_FALSE(exe.empty());
    const std::vector<std::string> targets = {"Y:\\old", t.path("lnk\\old"), "Y:\\keep",
                                              "Y:\\keep\\mnt"};
    std::string script = "prefix='" + wine_prefix + "' exe='" + exe + "'\n" + R"sh(
wine=${SKRUB_WINE_BIN:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=${SKRUB_WINESERVER_BIN:-/usr/lib/wine/wineserver}
[ -x "$server" ] || server=$(command -v wineserver)
export prefix exe wine server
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
    mkdir /tmp/vol /tmp/far /tmp/dosdevices && mount -t tmpfs skrub-test-vol /tmp/vol &&
    mount -t tmpfs skrub-test-far /tmp/far &&
    mkdir -p /tmp/vol/old/sub /tmp/vol/keep/mnt /tmp/far/old &&
    touch /tmp/vol/old/a /tmp/vol/old/sub/b /tmp/vol/keep/f /tmp/far/old/c &&
    mount -t tmpfs skrub-test-inner /tmp/vol/keep/mnt && touch /tmp/vol/keep/mnt/g &&
    cp -a "$prefix/dosdevices/." /tmp/dosdevices/ && ln -s /tmp/vol /tmp/dosdevices/y: &&
    mount --bind /tmp/dosdevices "$prefix/dosdevices" && ln -s /tmp/far lnk || exit 1
    touch made
    n=0
    for target; do
        WINEPREFIX=$prefix WINEDEBUG=-all "$wine" "$exe" "$target" >out-$n 2>/dev/null
        echo $? >rc-$n
        n=$((n + 1))
    done
    (cd /tmp && find vol far | sort) >left
    rm lnk
    WINEPREFIX=$prefix "$server" -k
' sh)sh";
    for (const std::string &target : targets)
        script += " '" + target + "'";
    ASSERT_TRUE(t.host_sh(script + "\ntouch ended"));
    ASSERT_TRUE(t.wait_for("ended") || t.wait_for("ended"));
    if (!t.exists("made"))
        GTEST_SKIP() << "no private mount namespace here (root may make one)";
    ASSERT_TRUE(t.exists("left")) << "the runs did not end";

    std::vector<Outcome> runs;
    for (size_t i = 0; i < targets.size(); i++) {
        Outcome run;
        run.started = true;
        run.out = read_all(t, "out-" + std::to_string(i));
        run.exit_code = static_cast<DWORD>(
            std::stoul("0" + read_all(t, "rc-" + std::to_string(i))));
        split_lines(&run);
        runs.push_back(run);
    }
    EXPECT_TRUE(completed(runs[0],
                          {deleted("Y:\\OLD\\a"), deleted("Y:\\OLD\\sub\\b"),
                           removed("Y:\\OLD\\sub"), removed("Y:\\OLD")},
                          2, 2));
    std::string linked = upper(targets[1]);
    EXPECT_TRUE(completed(runs[1], {deleted(linked + "\\c"), removed(linked)}, 1, 1));
    EXPECT_TRUE(completed(runs[2], {deleted("Y:\\KEEP\\f")}, 1, 0));
    EXPECT_TRUE(completed(runs[3], {}, 0, 0));
    EXPECT_EQ(read_all(t, "left"), "far\nvol\nvol/keep\nvol/keep/mnt\nvol/keep/mnt/g\n");
}
