// What the end-to-end tests share: runs of the built program in temporary
// trees (temp_tree.h) and checks of their lines (lines.h), other processes of
// ours that hold files or change the tree meanwhile, and mounts of the
// test's own. The file systems a feature is tested on: file_systems.h.
#ifndef SKRUB_E2E_HARNESS_H
#define SKRUB_E2E_HARNESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lines.h"
#include "temp_tree.h"

namespace e2e {

struct RunOptions {
    std::string cwd;                     // host directory the program starts in
    std::optional<uid_t> uid;            // run as this user (and its group id) when root
    rlim_t max_files = 0;                // RLIMIT_NOFILE; 0 keeps ours
    std::vector<std::string> extra_env;  // NAME=VALUE, in place of ours of that name
    bool nonblocking_out = false;        // standard output's pipe set to O_NONBLOCK
    useconds_t read_pause_us = 0;        // standard output read 4 KiB at a time, this far apart
    int timeout_seconds = 30;
    std::string program = SKRUB_BINARY;
    bool user_namespace = false;  // run as root of a user namespace of its own
};

struct Outcome {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // out split at line breaks
};

// Runs options.program with args (program name not included); kills its
// process group after the timeout.
Outcome run_skrub(const std::vector<std::string> &args, const RunOptions &options);

// A run's exit, output and error stream, for failure messages.
std::string describe(const Outcome &run);

// The paths of a run's entry lines.
struct Report {
    std::vector<std::string> deleted;  // "Deleted File" lines
    std::vector<std::string> removed;  // "Removed Directory" lines
};

// The one check of a run's output. A run that ended by itself with status
// `status`, wrote nothing to stderr, printed only entry lines naming root
// or paths below it, none twice, then the tally matching them and (for
// status 0) a free-space line.
::testing::AssertionResult well_formed(const Outcome &run, const std::string &root,
                                       Report *report = nullptr, int status = 0);

// The same for a run whose snapshot may not be whole: where it ended with
// 252 (-4), its one line on stderr said so and the rest is well formed.
::testing::AssertionResult well_formed_or_unseen(const Outcome &run, const std::string &root,
                                                 Report *report = nullptr);

// A well-formed run that completed with status 0 and exactly the entry lines
// given (in any order, but every line under a directory before that
// directory's own line), the tally given, and a free-space line whose
// available figure matches the file system of options.cwd.
::testing::AssertionResult completed(const Outcome &run, const RunOptions &options,
                                     const std::vector<std::string> &entries, unsigned files,
                                     unsigned dirs);

// A run that kept something only because it could not see what is in use:
// it ended with 252 (-4) and said so in one line on stderr, whose reason
// holds `reason` unless that is empty; its output is what completed()
// checks.
const char KEPT_UNSEEN[] =
    "skrub: some entries were kept because the files in use could not all be read: ";
::testing::AssertionResult kept_unseen(const Outcome &run, const RunOptions &options,
                                       const std::vector<std::string> &entries, unsigned files,
                                       unsigned dirs, const std::string &reason = "");

// "/tmp/a/b" -> "tmp\a\b": a host directory as the program's current
// directory of drive C.
std::string dos_dir(const std::string &host_path);

std::string upper(std::string s);

bool running_as_root();

const uid_t kNobody = 65534;

class TempDir;
// A run in t by an unprivileged user: this one, or when root, nobody, to
// whom t then belongs, from a copy of the program in bin.
RunOptions unprivileged(TempDir &t, TempDir &bin);

// Another process of ours that sits in cwd and, given a file, holds it
// open (or maps it and closes its descriptor) until the object goes.
class Holder {
public:
    explicit Holder(const std::string &cwd, const std::string &file = "", bool mapped = false);
    // Runs setup in the child, which reports with report(ready, ok), from
    // any of its threads, once its holds are in place.
    explicit Holder(const std::function<void(int ready)> &setup);
    static void report(int ready, bool ok);
    ~Holder();
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool ok() const { return ok_; }
    // Whether the child still runs; one that ended is left for the
    // destructor to reap.
    bool running() const;

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A process of ours running body until stop() or its own deadline; it dies
// with us. body returns false to end early.
class Helper {
public:
    Helper(std::function<bool(unsigned long)> body, int max_seconds = 60);
    ~Helper();
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    // Ends the process; its iteration count, or -1 when it died otherwise.
    long stop();

private:
    pid_t pid_ = -1;
    volatile int *shared_ = nullptr;  // [0] stop flag, [1..2] iterations
};

// A mount namespace of this process's own for the mounts a test makes,
// which go with it; made before anything else of the test. Root needs no
// more. For any other user the test runs again, from its start, as root of
// a user namespace of its own, where it may mount, and as pid 1 of a pid
// namespace with a /proc of its own, which shows the runs only the test's
// processes: every process outside, this user's own too, /proc would
// refuse them as processes of another user namespace
// (cap_ptrace_access_check, security/commoncap.c). Only for tests where
// what /proc shows an unprivileged user is not what is tested.
class PrivateMounts {
public:
    PrivateMounts();
    PrivateMounts(const PrivateMounts &) = delete;
    PrivateMounts &operator=(const PrivateMounts &) = delete;
    // Empty once in place, else why not.
    const std::string &failure() const { return failure_; }

private:
    std::string failure_;
};

// A tree (temp_tree.h) under /tmp/skrub-e2e-*, mounts made in it undone first
// when it goes.
class TempDir : public TempTree {
public:
    TempDir() : TempTree("skrub-e2e-") {}
    ~TempDir();

    std::string dos() const { return dos_dir(path()); }

    // Everything below path(), path() included, owned by uid:gid.
    void chown_all(uid_t uid, gid_t gid);
    // Stores the DOS attribute word as text ("0x21") in user.DOSATTRIB;
    // false when the file system keeps no user attributes.
    bool set_dos_attributes(const std::string &rel, const std::string &word);
    // A copy of the program in path(), which becomes open to everyone: for
    // users who may not reach the build tree.
    std::string copy_program();
    // False when the tmpfs could not be mounted.
    bool mount_tmpfs(const std::string &rel);

private:
    std::vector<std::string> mounts_;
};

}  // namespace e2e

#endif
