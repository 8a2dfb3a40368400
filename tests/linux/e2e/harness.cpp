#include "harness.h"
#include "mount_namespace.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

extern char **environ;

namespace e2e {
namespace {

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void die(const char *msg) {
    ssize_t n = write(2, msg, strlen(msg));
    (void)n;
    _exit(127);
}

bool write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    return close(fd) == 0 && ok;
}

// "0 ID 1": root of the namespace is this id outside it.
bool write_id_map(const char *path, unsigned id) {
    char text[32] = "0 ";
    char digits[16];
    size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + id % 10);
    while ((id /= 10) != 0);
    size_t at = 2;
    while (n > 0)
        text[at++] = digits[--n];
    memcpy(text + at, " 1", 3);
    return write_text(path, text);
}

// Child side of run_skrub: only async-signal-safe calls.
[[noreturn]] void exec_child(char *const *argv, char *const *envp, const char *cwd, int out_fd,
                             int err_fd, const RunOptions &options) {
    setpgid(0, 0);
    if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
    close(out_fd);
    close(err_fd);
    if (options.nonblocking_out && fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK) != 0)
        die("e2e: fcntl failed\n");
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        close(null_fd);
    }
    if (options.max_files != 0) {
        rlimit rl{options.max_files, options.max_files};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            die("e2e: setrlimit failed\n");
    }
    if (options.uid && geteuid() == 0) {
        gid_t gid = static_cast<gid_t>(*options.uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*options.uid) != 0)
            die("e2e: dropping privileges failed\n");
    }
    if (options.user_namespace) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER) != 0 || !write_text("/proc/self/setgroups", "deny") ||
            !write_id_map("/proc/self/uid_map", uid) || !write_id_map("/proc/self/gid_map", gid))
            die("e2e: no user namespace\n");
    }
    if (chdir(cwd) != 0)
        die("e2e: chdir failed\n");
    execve(argv[0], argv, envp);
    die("e2e: exec failed\n");
}

}  // namespace

Outcome run_skrub(const std::vector<std::string> &args, const RunOptions &options) {
    std::vector<std::string> arg_store{options.program};
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : arg_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(
            options.extra_env.begin(), options.extra_env.end(),
            [&](const std::string &x) { return x.compare(0, name.size() + 1, name + "=") == 0; });
        if (!replaced)
            env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), options.extra_env.begin(), options.extra_env.end());
    std::vector<char *> envp;
    for (std::string &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        exec_child(argv.data(), envp.data(), options.cwd.c_str(), out_pipe[1], err_pipe[1],
                   options);
    setpgid(pid, pid);  // either side may win the race; both set the same group
    close(out_pipe[1]);
    close(err_pipe[1]);

    Outcome run;
    const double deadline = now() + options.timeout_seconds;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0 && !run.timed_out) {
        double left = deadline - now();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const bool slow = i == 0 && options.read_pause_us != 0;
            ssize_t n = read(fds[i].fd, buf, slow ? 4096 : sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
                if (slow)
                    usleep(options.read_pause_us);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    if (run.timed_out)
        kill(-pid, SIGKILL);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            fail("waitpid");
        if (!run.timed_out && now() > deadline) {
            run.timed_out = true;
            kill(-pid, SIGKILL);
        }
        usleep(10000);
    }
    for (pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);

    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);

    size_t start = 0;
    while (start < run.out.size()) {
        size_t nl = run.out.find('\n', start);
        if (nl == std::string::npos) {
            run.lines.push_back(run.out.substr(start));
            break;
        }
        run.lines.push_back(run.out.substr(start, nl - start));
        start = nl + 1;
    }
    return run;
}

std::string describe(const Outcome &run) {
    std::string s = "exit " + std::to_string(run.exit_code);
    if (run.signal != 0)
        s += ", signal " + std::to_string(run.signal);
    if (run.timed_out)
        s += ", timed out";
    s += "\n--- stdout ---\n" + run.out;
    if (!run.err.empty())
        s += "--- stderr ---\n" + run.err;
    return s;
}

// root null: entry lines may name any path.
static ::testing::AssertionResult check_lines(const Outcome &run, const std::string *root,
                                              Report *report, int status) {
    auto failure = [&run](const std::string &what) {
        return ::testing::AssertionFailure() << what << "\n" << describe(run);
    };
    if (run.signal != 0 || run.timed_out || run.exit_code != status)
        return failure("expected exit status " + std::to_string(status));
    if (!run.err.empty())
        return failure("the run wrote to stderr");
    if (!run.out.empty() && run.out.back() != '\n')
        return failure("the output does not end with a line break");
    const size_t closing = status == 0 ? 3 : 2;
    if (run.lines.size() < closing)
        return failure("no tally");
    const size_t n = run.lines.size() - closing;
    const std::string file_head = deleted(""), dir_head = removed("");
    Report r;
    std::set<std::string> seen;
    for (size_t i = 0; i < n; ++i) {
        const std::string &line = run.lines[i];
        if (!seen.insert(line).second)
            return failure("printed twice: " + line);
        std::string path;
        if (line.compare(0, file_head.size(), file_head) == 0) {
            path = line.substr(file_head.size());
            r.deleted.push_back(path);
        } else if (line.compare(0, dir_head.size(), dir_head) == 0) {
            path = line.substr(dir_head.size());
            r.removed.push_back(path);
        } else {
            return failure("not an entry line: " + line);
        }
        if (root != nullptr && path != *root &&
            path.compare(0, root->size() + 1, *root + "\\") != 0)
            return failure("outside " + *root + ": " + line);
    }
    if (run.lines[n] != files_deleted(r.deleted.size()) ||
        run.lines[n + 1] != directories_removed(r.removed.size()))
        return failure("the tally does not match the entry lines");
    static const std::regex free_line(std::string("-?(0|[1-9][0-9]*)") + BYTES_FREED +
                                      "(0|[1-9][0-9]*)" + BYTES_AVAILABLE);
    if (status == 0 && !std::regex_match(run.lines[n + 2], free_line))
        return failure("malformed free-space line");
    if (report != nullptr)
        *report = r;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult well_formed(const Outcome &run, const std::string &root, Report *report,
                                       int status) {
    return check_lines(run, &root, report, status);
}

// A run that ended with 252 (-4) and said why in one line on stderr, the
// line holding reason: as *rest, the run as it would have ended without.
static ::testing::AssertionResult said_unseen(const Outcome &run, const std::string &reason,
                                              Outcome *rest) {
    const std::string head = KEPT_UNSEEN;
    if (run.signal != 0 || run.timed_out || run.exit_code != 252)
        return ::testing::AssertionFailure() << "expected exit status 252\n" << describe(run);
    if (run.err.compare(0, head.size(), head) != 0 || run.err.back() != '\n' ||
        run.err.find('\n') != run.err.size() - 1 ||
        run.err.find(reason, head.size()) == std::string::npos)
        return ::testing::AssertionFailure()
               << "expected one line on stderr: " << head << "..." << reason << "\n"
               << describe(run);
    *rest = run;
    rest->exit_code = 0;
    rest->err.clear();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult well_formed_or_unseen(const Outcome &run, const std::string &root,
                                                 Report *report) {
    if (run.exit_code != 252)
        return well_formed(run, root, report);
    Outcome rest;
    ::testing::AssertionResult said = said_unseen(run, "", &rest);
    return said ? well_formed(rest, root, report) : said;
}

::testing::AssertionResult kept_unseen(const Outcome &run, const RunOptions &options,
                                       const std::vector<std::string> &entries, unsigned files,
                                       unsigned dirs, const std::string &reason) {
    Outcome rest;
    ::testing::AssertionResult said = said_unseen(run, reason, &rest);
    return said ? completed(rest, options, entries, files, dirs) : said;
}

::testing::AssertionResult completed(const Outcome &run, const RunOptions &options,
                                     const std::vector<std::string> &entries, unsigned files,
                                     unsigned dirs) {
    auto failure = [&run](const std::string &what) {
        return ::testing::AssertionFailure() << what << "\n" << describe(run);
    };
    ::testing::AssertionResult formed = check_lines(run, nullptr, nullptr, 0);
    if (!formed)
        return formed;
    const size_t n = entries.size();
    if (run.lines.size() != n + 3)
        return failure("expected " + std::to_string(n) + " entry lines and 3 closing lines");

    std::vector<std::string> got(run.lines.begin(), run.lines.begin() + static_cast<long>(n));
    std::vector<std::string> want = entries;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) {
        std::string msg = "entry lines differ; expected, in any order:\n";
        for (const std::string &w : want)
            msg += "  " + w + "\n";
        return failure(msg);
    }
    auto path_of = [](const std::string &line) {
        size_t at = line.find(" ==> ");
        return at == std::string::npos ? std::string() : line.substr(at + 5);
    };
    const std::string dir_line = removed("");
    for (size_t i = 0; i < n; ++i) {
        if (run.lines[i].compare(0, dir_line.size(), dir_line) != 0)
            continue;
        const std::string inside = path_of(run.lines[i]) + "\\";
        for (size_t j = i + 1; j < n; ++j)
            if (path_of(run.lines[j]).compare(0, inside.size(), inside) == 0)
                return failure("line " + std::to_string(j + 1) +
                               " comes after its directory's line " + std::to_string(i + 1));
    }
    if (run.lines[n] != files_deleted(files))
        return failure("expected \"" + files_deleted(files) + "\"");
    if (run.lines[n + 1] != directories_removed(dirs))
        return failure("expected \"" + directories_removed(dirs) + "\"");

    static const std::regex free_figures(std::string("(-?[0-9]+)") + BYTES_FREED + "([0-9]+)" +
                                         BYTES_AVAILABLE);
    std::smatch m;
    std::regex_match(run.lines[n + 2], m, free_figures);
    struct statvfs vfs;
    if (statvfs(options.cwd.c_str(), &vfs) != 0)
        return failure("statvfs failed");
    const double actual = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
    const double shown = std::stod(m[2].str());
    // Others write to this file system meanwhile.
    const double slack = std::max(actual * 0.05, 256.0 * 1024 * 1024);
    if (shown < actual - slack || shown > actual + slack)
        return failure("bytes available far from statvfs: " + std::to_string(actual));
    if (std::abs(std::stod(m[0].str().substr(0, m[0].str().find(' ')))) > slack)
        return failure("bytes freed far beyond what the run could change");
    return ::testing::AssertionSuccess();
}

std::string dos_dir(const std::string &host_path) {
    std::string s = host_path.substr(host_path.find_first_not_of('/'));
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool running_as_root() { return geteuid() == 0; }

RunOptions unprivileged(TempDir &t, TempDir &bin) {
    RunOptions o;
    o.cwd = t.path();
    if (running_as_root()) {
        t.chown_all(kNobody, kNobody);
        o.uid = kNobody;
        o.program = bin.copy_program();
    }
    return o;
}

Holder::Holder(const std::string &cwd, const std::string &file, bool mapped)
    : Holder([&](int ready) {
          bool held = true;
          if (!file.empty()) {
              int fd = open(file.c_str(), O_RDONLY);
              held = fd >= 0;
              if (held && mapped) {
                  held = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
                  close(fd);
              }
          }
          report(ready, held && chdir(cwd.c_str()) == 0);
      }) {}

Holder::Holder(const std::function<void(int ready)> &setup) {
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        setup(ready[1]);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 'n';
    ok_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
}

void Holder::report(int ready, bool ok) {
    char c = ok ? 'y' : 'n';
    ssize_t n = write(ready, &c, 1);
    (void)n;
}

bool Holder::running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

Holder::~Holder() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Helper::Helper(std::function<bool(unsigned long)> body, int max_seconds) {
    void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::runtime_error("mmap");
    shared_ = static_cast<volatile int *>(m);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        alarm(static_cast<unsigned>(max_seconds));
        unsigned long i = 0;
        while (__atomic_load_n(&shared_[0], __ATOMIC_ACQUIRE) == 0 && body(i))
            ++i;
        __atomic_store_n(&shared_[1], static_cast<int>(i & 0x7fffffff), __ATOMIC_RELEASE);
        _exit(0);
    }
}

long Helper::stop() {
    if (pid_ <= 0)
        return -1;
    __atomic_store_n(&shared_[0], 1, __ATOMIC_RELEASE);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return __atomic_load_n(&shared_[1], __ATOMIC_ACQUIRE);
}

Helper::~Helper() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (shared_ != nullptr)
        munmap(const_cast<int *>(shared_), 4096);
}

// Set in the test started again inside the namespaces: empty, or why they
// could not be made whole.
const char kNamespaced[] = "SKRUB_E2E_NAMESPACED";

PrivateMounts::PrivateMounts() {
    if (const char *inside = getenv(kNamespaced)) {
        failure_ = inside;
        return;
    }
    auto failed = [this](const std::string &what) {
        failure_ = what + ": " + std::strerror(errno);
    };
    if (geteuid() == 0) {
        failure_ = own_mount_namespace();
        return;
    }
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() != 1) {
        failure_ = "needs root, or this test run alone in a user namespace";
        return;
    }
    const std::string filter = std::string("--gtest_filter=") +
                               unit.current_test_info()->test_suite_name() + "." +
                               unit.current_test_info()->name();
    char exe[PATH_MAX];
    const ssize_t exe_size = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const uid_t uid = geteuid();  // before the user namespace, where it is unmapped
    const gid_t gid = getegid();
    if (exe_size <= 0) {
        failed("no /proc/self/exe");
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0) {
        failed("needs root or unprivileged user namespaces");
    } else if (!write_text("/proc/self/setgroups", "deny") ||
               !write_id_map("/proc/self/uid_map", uid) ||
               !write_id_map("/proc/self/gid_map", gid)) {
        failed("no uid and gid map in the user namespace");
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed("no mount namespace");
    }
    if (!failure_.empty())
        return;
    exe[exe_size] = '\0';
    // The test runs again as pid 1 of the new pid namespace, whose /proc a
    // proc mounted there shows; this process only waits for it.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0)
            setenv(kNamespaced, "", 1);
        else
            setenv(
                kNamespaced,
                (std::string("no /proc of its own pid namespace: ") + std::strerror(errno)).c_str(),
                1);
        execl(exe, exe, filter.c_str(), static_cast<char *>(nullptr));
        die("e2e: exec failed\n");
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(child < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

TempDir::~TempDir() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
}

void TempDir::chown_all(uid_t uid, gid_t gid) {
    if (lchown(path().c_str(), uid, gid) != 0)
        fail("chown");
    for (const std::string &rel : listing()) {
        std::string p = host(rel);
        if (!p.empty() && p.back() == '/')
            p.pop_back();
        if (lchown(p.c_str(), uid, gid) != 0)
            fail("chown " + rel);
    }
}

bool TempDir::set_dos_attributes(const std::string &rel, const std::string &word) {
    if (lsetxattr(host(rel).c_str(), "user.DOSATTRIB", word.data(), word.size(), 0) == 0)
        return true;
    if (errno == ENOTSUP)
        return false;
    fail("setxattr " + rel);
}

std::string TempDir::copy_program() {
    const std::string copy = host("skrub");
    std::error_code ec;
    std::filesystem::copy_file(SKRUB_BINARY, copy, ec);
    if (ec || ::chmod(copy.c_str(), 0755) != 0 || ::chmod(path().c_str(), 0755) != 0)
        fail("copy " + copy);
    return copy;
}

bool TempDir::mount_tmpfs(const std::string &rel) {
    std::string p = host(rel);
    if (mount("skrub-e2e", p.c_str(), "tmpfs", 0, "size=1m") != 0)
        return false;
    mounts_.push_back(p);
    return true;
}

}  // namespace e2e
