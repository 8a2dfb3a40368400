// The lines of a run: names that are not UTF-8 or hold controls shown
// safely, and output that cannot be written, or only slowly, neither ends
// the run nor loses a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Listing = std::vector<std::string>;

// Names are bytes: a target and entries that are not UTF-8, or that hold
// C1 controls, go like any other. The lines show what the locale's
// character set draws; a C1 control, or a byte it cannot decode, is "?".
TEST(e2e_output, NamesThatAreNotUtf8OrHoldC1ControlsGoAndShowSafely) {
    struct Shown {
        const char *locale;
        std::string target, file, dir, inner;
    } cases[] = {
        {"C.UTF-8", "?T?", "??.TXT", "??\xc3\xa9", "?a?b?"},
        {"C", "?T?", "??.TXT", "????", "??a??b?"},
    };
    for (const Shown &c : cases) {
        SCOPED_TRACE(c.locale);
        TempDir t;
        // CSI and NEL in UTF-8, then a raw CSI byte.
        t.make({"\xe9t\xe9/", "\xe9t\xe9/\xff\xfe.TXT", "\xe9t\xe9/\x80\x81\xc3\xa9/",
                "\xe9t\xe9/\x80\x81\xc3\xa9/\xc2\x9b"
                "a\xc2\x85"
                "b\x9b"});
        RunOptions o;
        o.cwd = t.path();
        o.extra_env = {std::string("LC_ALL=") + c.locale};
        const std::string root = "C:\\" + t.dos() + "\\" + c.target;

        Outcome r = run_skrub({"\xe9t\xe9"}, o);

        EXPECT_TRUE(
            completed(r, o,
                      {deleted(root + "\\" + c.file), deleted(root + "\\" + c.dir + "\\" + c.inner),
                       removed(root + "\\" + c.dir), removed(root)},
                      2, 2));
        EXPECT_EQ(t.listing(), Listing{});
    }
}

// A name found in the tree cannot forge a line of the report or reach the
// terminal as a control sequence: control characters are shown as "?".
TEST(e2e_output, NamesWithControlCharactersCannotForgeLines) {
    TempDir t;
    const std::string fake = "C:\\" + t.dos() + "\\OUT";
    t.make({"OUT/", "OUT/K.TXT", "OLD/", "OLD/a\n" + deleted(fake + "\\K.TXT"),
            "OLD/b\r" + removed(fake), "OLD/c\x1b[2K\x1b[1A", "OLD/d\te\x7f", "OLD/f\ng/",
            "OLD/f\ng/\x01\x1f"});
    RunOptions o;
    o.cwd = t.path();
    const std::string old = "C:\\" + t.dos() + "\\OLD";

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o,
                          {deleted(old + "\\a?" + deleted(fake + "\\K.TXT")),
                           deleted(old + "\\b?" + removed(fake)), deleted(old + "\\c?[2K?[1A"),
                           deleted(old + "\\d?e?"), deleted(old + "\\f?g\\??"),
                           removed(old + "\\f?g"), removed(old)},
                          5, 2));
    EXPECT_EQ(t.listing(), (Listing{"OUT/", "OUT/K.TXT"}));
}

// Output that cannot be written is lost, and the run goes on to its end:
// standard output a pipe nobody reads, a full device, or closed.
TEST(e2e_output, OutputRefusedDoesNotEndTheRun) {
    enum Out { NoReader, Full, Closed };
    for (Out out : {NoReader, Full, Closed}) {
        SCOPED_TRACE(out == NoReader ? "no reader" : out == Full ? "full" : "closed");
        TempDir t;
        std::vector<std::string> items{"OLD/", "OLD/SUB/"};
        for (int i = 0; i < 50; ++i)
            items.push_back("OLD/SUB/F" + std::to_string(i));
        t.make(items);
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        close(pipe_fds[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out == NoReader)
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        else if (out == Full)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addclose(&actions, 1);
        const std::string err = t.host("ERR");
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, t.path().c_str());
        // As a shell would start it, whatever this process ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &pipe_signal);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        const std::string program = SKRUB_BINARY;
        std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("old"),
                                 nullptr};
        pid_t pid;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(pipe_fds[1]);
        ASSERT_EQ(rc, 0);
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 2000)
                kill(pid, SIGKILL);
            usleep(10000);
        }

        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        std::ifstream f(err);
        std::stringstream text;
        text << f.rdbuf();
        EXPECT_EQ(text.str(), "");
        EXPECT_EQ(t.listing(), Listing{"ERR"});
    }
}

// A pipe shared with O_NONBLOCK and read slower than the walk: the program
// waits for room, and every line arrives.
TEST(e2e_output, NonBlockingOutputLosesNoLine) {
    TempDir t;
    std::vector<std::string> items{"OLD/"};
    for (int i = 0; i < 3000; ++i)
        items.push_back("OLD/F" + std::to_string(i));
    t.make(items);
    RunOptions o;
    o.cwd = t.path();
    o.nonblocking_out = true;
    o.read_pause_us = 5000;
    o.timeout_seconds = 120;
    const std::string old = "C:\\" + t.dos() + "\\OLD";
    std::vector<std::string> entries;
    for (int i = 0; i < 3000; ++i)
        entries.push_back(deleted(old + "\\F" + std::to_string(i)));
    entries.push_back(removed(old));

    Outcome r = run_skrub({"old"}, o);

    EXPECT_TRUE(completed(r, o, entries, 3000, 1));
    EXPECT_EQ(t.listing(), Listing{});
}

}  // namespace
}  // namespace e2e
