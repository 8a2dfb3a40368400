// Marks set by a private smbd on loopback, then a run of the program on the
// share's directory: what Samba stores in user.DOSATTRIB decides what stays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

// POSIX leaves it to the program to declare environ; posix_spawn below passes it on, so smbd gets
// the test's own environment.
extern char **environ;

namespace e2e {
namespace {

using Bytes = std::vector<unsigned char>;

// Only the exact text "true" counts: with CI unset, or set to "1", a missing Samba leads to a skip
// rather than a failure.
bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Skipped where Samba is missing, a failure in CI where it must run.
#define SAMBA_UNAVAILABLE(reason)                                                                  \
    do {                                                                                           \
        if (in_ci())                                                                               \
            FAIL() << "CI=true but the Samba peer is unavailable: " << (reason);                   \
        GTEST_SKIP() << (reason);                                                                  \
    } while (0)

// The first executable match in PATH order wins, then the fixed directories: smbd usually lives in
// an sbin directory that an ordinary PATH may lack. Returns an empty string when nothing matches.
std::string find_program(const std::string &name) {
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/usr/local/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry, as in "a::b", would otherwise turn into a lookup in the root
        // directory.
        if (dir.empty())
            continue;
        const std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

// Seconds on the monotonic clock, so that setting the system time during a wait neither shortens
// nor stretches a deadline. Only differences between two calls mean anything.
double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A port on 127.0.0.1 that was free a moment ago; 0 when none was given.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // sin_port is still zero here, which asks the kernel to pick a port; getsockname then reads
    // back which one it chose.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // smbd has to bind the port itself, so it is given up here. Another process may take it in
    // between, which is why start() tries again with a new one.
    close(s);
    return port;
}

// One TCP connect, closed at once, with no SMB spoken: it shows that something listens on the
// port, not that it is smbd.
bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// At most the last 4000 bytes, to keep failure messages readable. A file that cannot be opened
// gives an empty string.
std::string tail_of(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    return s.size() > 4000 ? s.substr(s.size() - 4000) : s;
}

// An smbd of our own: configuration, state and logs under base, one share
// "share" at share_path, guest access as root, loopback only. Stopped by
// process id when the object goes, with any process left in its group.
class Smbd {
public:
    Smbd(const std::string &base, const std::string &share_path)
        : base_(base), share_path_(share_path) {}
    // A failed ASSERT or a skip leaves the test early; this still ends smbd then. After an
    // explicit stop() it does nothing.
    ~Smbd() { stop(); }
    // A copy would hold the same process id, and both objects would signal it.
    Smbd(const Smbd &) = delete;
    Smbd &operator=(const Smbd &) = delete;

    // Empty when smbd serves, else why not.
    std::string start(const std::string &smbd) {
        // The empty suffix comes first because it makes base_ itself, which the others need as
        // their parent. Directories that already exist are accepted.
        for (const char *d :
             {"", "/lock", "/state", "/cache", "/pid", "/private", "/ncalrpc", "/log"})
            if (mkdir((base_ + d).c_str(), 0700) != 0 && errno != EEXIST)
                return "mkdir " + base_ + d + ": " + std::strerror(errno);
        std::string why;
        // Each attempt takes a fresh port and rewrites the configuration for it. The stop() after
        // a failure ends an smbd that ran but never listened, before pid_ is overwritten by the
        // next one.
        for (int attempt = 0; attempt < 4; ++attempt) {
            port_ = free_port();
            if (port_ == 0)
                return "no free port on 127.0.0.1";
            why = try_start(smbd);
            if (why.empty())
                return "";
            stop();
        }
        return why;
    }

    // Waits for smbd to end after SIGTERM, then kills what is left of its
    // group. True when it ended on its own.
    bool stop() {
        // Nothing to stop counts as success, which makes a second call harmless.
        if (pid_ <= 0)
            return true;
        bool clean = false;
        kill(pid_, SIGTERM);
        for (double deadline = now() + 20;;) {
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            // ECHILD means the child has already been reaped, so there is nothing left to wait
            // for.
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                clean = true;
                break;
            }
            if (now() > deadline) {
                // Past the 20 seconds the process is killed and reaped with a blocking wait; clean
                // stays false, so the caller learns that SIGTERM was not enough.
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(20000);
        }
        // Its children go with it; a straggler is killed, and its group
        // waited for (reaped by init) for a while.
        for (double deadline = now() + 10; kill(-pid_, 0) == 0 && now() < deadline;) {
            kill(-pid_, SIGKILL);
            usleep(20000);
        }
        // Cleared only now, since the loop above still needs the number as the group id.
        pid_ = -1;
        return clean;
    }

    int port() const { return port_; }
    const std::string &conf() const { return conf_; }
    std::string log() const { return tail_of(base_ + "/smbd.log"); }

private:
    // Writes the configuration, spawns smbd and polls until the port accepts. Returns an empty
    // string on success. After a timeout pid_ still names the running process, so the caller must
    // call stop().
    std::string try_start(const std::string &smbd) {
        conf_ = base_ + "/smb.conf";
        std::ofstream c(conf_);
        // Every state directory is moved below base_, apart from any Samba installed on the
        // machine. With "store dos attributes" on and the four "map" settings off, marks go into
        // the extended attribute and not into permission bits, which is what the test reads back.
        c << "[global]\n"
          << "server role = standalone server\n"
          << "smb ports = " << port_ << "\n"
          << "interfaces = 127.0.0.1\n"
          << "bind interfaces only = yes\n"
          << "disable netbios = yes\n"
          << "lock directory = " << base_ << "/lock\n"
          << "state directory = " << base_ << "/state\n"
          << "cache directory = " << base_ << "/cache\n"
          << "pid directory = " << base_ << "/pid\n"
          << "private dir = " << base_ << "/private\n"
          << "ncalrpc dir = " << base_ << "/ncalrpc\n"
          << "log file = " << base_ << "/log/log.%m\n"
          << "passdb backend = tdbsam:" << base_ << "/private/passdb.tdb\n"
          << "map to guest = Bad User\n"
          << "guest account = root\n"
          << "load printers = no\n"
          << "printing = bsd\n"
          << "printcap name = /dev/null\n"
          << "disable spoolss = yes\n"
          << "[share]\n"
          << "path = " << share_path_ << "\n"
          << "read only = no\n"
          << "guest ok = yes\n"
          << "force user = root\n"
          << "store dos attributes = yes\n"
          << "map archive = no\n"
          << "map hidden = no\n"
          << "map system = no\n"
          << "map readonly = no\n";
        // Closing flushes the buffer, so the check below also catches a failed write, and smbd
        // finds the whole file.
        c.close();
        if (!c)
            return "cannot write " + conf_;

        const std::string log_path = base_ + "/smbd.log";
        // In the foreground smbd remains the direct child that waitpid can watch, and without a
        // process group of its own it stays in the one set at spawn.
        std::vector<std::string> args{
            smbd, "--foreground", "--no-process-group", "--debug-stdout", "-d", "1", "-s", conf_};
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // Opened for appending, so the output of earlier attempts is kept in the same log.
        posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // The actions run in the order they were added: descriptor 1 must already be the log when
        // it is copied to 2.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Zero makes the child the leader of a new group whose id equals its process id. stop()
        // relies on this when it signals -pid_, and the test itself is outside that group.
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawn(&pid_, smbd.c_str(), &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number instead of setting errno.
        if (rc != 0) {
            pid_ = -1;
            return "cannot start " + smbd + ": " + std::strerror(rc);
        }
        for (double deadline = now() + 60; now() < deadline; usleep(50000)) {
            int status;
            // Looked at before the port, because a foreign process holding that port would accept
            // too. The child is reaped by this call, so pid_ is cleared to keep stop() from
            // signalling a number that may be reused.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "smbd ended at start:\n" + log();
            }
            if (accepts(port_))
                return "";
        }
        return "smbd did not listen on 127.0.0.1:" + std::to_string(port_) + ":\n" + log();
    }

    std::string base_;
    std::string share_path_;
    std::string conf_;
    int port_ = 0;
    // Process id and group id of the running smbd; -1 when there is none to stop.
    pid_t pid_ = -1;
};

// Reads the attribute of the path itself, without following a symbolic link. A missing attribute,
// or a value over 256 bytes, gives an empty result.
Bytes dosattrib(const std::string &path) {
    unsigned char v[256];
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", v, sizeof v);
    return n < 0 ? Bytes{} : Bytes(v, v + n);
}

std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s.empty() ? "(none)" : s;
}

// The attribute word of Samba's version 5 record: empty text, padding,
// version 5 twice, valid flags, the word, the creation time; -1 when the
// value has another form.
long v5_word(const Bytes &b) {
    if (b.size() != 24 || b[0] != 0 || b[2] != 5 || b[3] != 0 || b[4] != 5 || b[5] != 0)
        return -1;
    // The word is little-endian in bytes 12 to 15: 21 00 00 00 gives 0x21. The top byte is made
    // unsigned first, as shifting it by 24 could overflow an int.
    return static_cast<long>(b[12] | b[13] << 8 | b[14] << 16 | static_cast<unsigned>(b[15]) << 24);
}

TEST(e2e_samba, MarksSetOverSmbDecideWhatStays) {
    if (!running_as_root())
        SAMBA_UNAVAILABLE("smbd with guest access as root needs root");
    const std::string smbd = find_program("smbd");
    const std::string smbclient = find_program("smbclient");
    if (smbd.empty() || smbclient.empty())
        SAMBA_UNAVAILABLE("smbd or smbclient not installed (apt-get install samba smbclient)");

    TempDir t;
    t.make({"share/", "OLD.SRC", "share/OLD/", "share/OLD/PLAIN.TXT", "share/OLD/RO.TXT",
            "share/OLD/RH.TXT", "share/OLD/HELD.TXT", "share/OLD/HID/", "share/OLD/HID/IN/",
            "share/OLD/HID/IN/H.TXT", "share/OLD/SYS/", "share/OLD/SYS/IN/",
            "share/OLD/SYS/IN/S.TXT", "share/OLD/ADIR/", "share/OLD/ADIR/F.TXT"});
    {
        // Three bytes, without the terminating zero. Setting it shows whether the file system
        // takes user attributes at all, before smbd is started.
        const char probe[] = "0x0";
        if (lsetxattr(t.host("OLD.SRC").c_str(), "user.DOSATTRIB", probe, 3, 0) != 0)
            SAMBA_UNAVAILABLE("no user attributes on " + t.path());
    }
    // State and share are sibling directories, so nothing smbd writes for itself appears in the
    // tree that the program is run on.
    Smbd peer(t.host("samba"), t.host("share"));
    const std::string why = peer.start(smbd);
    if (!why.empty())
        SAMBA_UNAVAILABLE(why);

    // SUB and its files come over SMB, so Samba stores their words itself.
    RunOptions client;
    // run_skrub serves as the launcher here, with smbclient as the program. The working directory
    // is where "put" finds its local OLD.SRC.
    client.cwd = t.path();
    client.program = smbclient;
    client.timeout_seconds = 120;
    const std::string commands =
        "setmode OLD\\HID\\IN\\H.TXT +h; setmode OLD\\SYS\\IN\\S.TXT +s; "
        "setmode OLD\\RO.TXT +r; setmode OLD\\RH.TXT +rh; setmode OLD\\HELD.TXT +r; "
        "setmode OLD\\ADIR +a; mkdir OLD\\SUB; put OLD.SRC OLD\\SUB\\B.TXT; "
        "put OLD.SRC OLD\\SUB\\RO.TXT; setmode OLD\\SUB\\RO.TXT +r";
    Outcome c = run_skrub({"//127.0.0.1/share", "-p", std::to_string(peer.port()), "-N", "-s",
                           peer.conf(), "-c", commands},
                          client);
    // smbclient goes on after a command that fails, and still ends with 0.
    ASSERT_TRUE(c.exit_code == 0 && (c.out + c.err).find("NT_STATUS_") == std::string::npos)
        << describe(c) << "\nsmbd:\n"
        << peer.log();
    // Stopped before the run, so that smbd neither holds files open nor changes their attributes
    // while the program works.
    ASSERT_TRUE(peer.stop()) << "smbd did not end on SIGTERM:\n" << peer.log();

    // The words add up DOS bits: 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 directory, 0x20
    // archive. RH.TXT is 0x01 + 0x02 = 0x03, ADIR is 0x10 + 0x20 = 0x30. The files uploaded by
    // "put" also carry archive, hence 0x21 for SUB/RO.TXT but 0x01 for RO.TXT, which was made
    // locally.
    const std::map<std::string, long> stored = {
        {"OLD/HID/IN/H.TXT", 0x02}, {"OLD/SYS/IN/S.TXT", 0x04}, {"OLD/RO.TXT", 0x01},
        {"OLD/RH.TXT", 0x03},       {"OLD/HELD.TXT", 0x01},     {"OLD/ADIR", 0x30},
        {"OLD/SUB", 0x10},          {"OLD/SUB/B.TXT", 0x20},    {"OLD/SUB/RO.TXT", 0x21}};
    std::map<std::string, Bytes> before;
    for (const auto &[rel, word] : stored) {
        before[rel] = dosattrib(t.host("share/" + rel));
        EXPECT_EQ(v5_word(before[rel]), word) << rel << ": " << hex(before[rel]);
    }
    // Never touched over SMB, so it stands for a file with no record at all.
    EXPECT_TRUE(dosattrib(t.host("share/OLD/PLAIN.TXT")).empty());

    // Held open here, so it stays once its read-only mark is gone.
    int held = open(t.host("share/OLD/HELD.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    RunOptions o;
    o.cwd = t.host("share");
    const std::string old = "C:\\" + dos_dir(o.cwd) + "\\OLD";

    Outcome r = run_skrub({"old"}, o);
    close(held);

    // Read-only alone does not keep a file, while hidden, system, or archive on a directory does.
    // SUB is emptied and goes; OLD still has entries and stays, so one directory is counted.
    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\PLAIN.TXT"), deleted(old + "\\RO.TXT"),
                           deleted(old + "\\SUB\\B.TXT"), deleted(old + "\\SUB\\RO.TXT"),
                           removed(old + "\\SUB")},
                          4, 1));
    // The listing covers the whole temporary directory. The filter drops OLD.SRC, smbd's own files
    // and "share/" itself, then cuts the six-character prefix.
    std::vector<std::string> left;
    for (const std::string &rel : t.listing())
        if (rel.size() > 6 && rel.compare(0, 6, "share/") == 0)
            left.push_back(rel.substr(6));
    EXPECT_EQ(left,
              (std::vector<std::string>{"OLD/", "OLD/ADIR/", "OLD/ADIR/F.TXT", "OLD/HELD.TXT",
                                        "OLD/HID/", "OLD/HID/IN/", "OLD/HID/IN/H.TXT", "OLD/RH.TXT",
                                        "OLD/SYS/", "OLD/SYS/IN/", "OLD/SYS/IN/S.TXT"}));

    // What stays keeps Samba's record byte for byte, but for the read-only
    // bit of the file that was cleared.
    for (const char *rel : {"OLD/HID/IN/H.TXT", "OLD/SYS/IN/S.TXT", "OLD/RH.TXT", "OLD/ADIR"})
        EXPECT_EQ(hex(dosattrib(t.host(std::string("share/") + rel))), hex(before[rel])) << rel;
    // HELD.TXT had the word 0x01, so clearing read-only leaves a low byte of 0 at offset 12. All
    // other bytes, the creation time among them, must be unchanged.
    Bytes cleared = before["OLD/HELD.TXT"];
    if (cleared.size() == 24)
        cleared[12] = 0;
    EXPECT_EQ(hex(dosattrib(t.host("share/OLD/HELD.TXT"))), hex(cleared));
}

}  // namespace
}  // namespace e2e
