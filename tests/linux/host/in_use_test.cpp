#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "in_use_probe.h"

namespace {

class InUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/skrub-in-use-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char *name : {"/open", "/mapped", "/mine"})
            close(open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644));
        ASSERT_EQ(truncate((dir + "/mapped").c_str(), 4096), 0);
        mkdir((dir + "/cwd").c_str(), 0755);
        mkdir((dir + "/held-open").c_str(), 0755);
    }
    void TearDown() override
    {
        host::reset_in_use_state();
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (const char *name : {"/open", "/mapped", "/mine"})
            unlink((dir + name).c_str());
        rmdir((dir + "/cwd").c_str());
        rmdir((dir + "/held-open").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
    pid_t child = 0;
};

// A child holds one file open, maps another, sits in a directory and holds
// a second directory open; this process holds a file of its own.
TEST_F(InUse, SeesWhatOtherProcessesHoldAndNotItself)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int held = open((dir + "/open").c_str(), O_RDONLY);
        int mapped = open((dir + "/mapped").c_str(), O_RDONLY);
        void *map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mapped, 0);
        close(mapped);
        int held_dir = open((dir + "/held-open").c_str(), O_RDONLY | O_DIRECTORY);
        if (held < 0 || map == MAP_FAILED || held_dir < 0 || chdir((dir + "/cwd").c_str()) != 0)
            _exit(1);
        char ready = 'r';
        (void)!write(pipe_fds[1], &ready, 1);
        pause();
        _exit(0);
    }
    char ready;
    ASSERT_EQ(read(pipe_fds[0], &ready, 1), 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int mine = open((dir + "/mine").c_str(), O_RDONLY);

    host::in_use_snapshot("/proc", true);
    ASSERT_TRUE(host::in_use_complete());
    EXPECT_TRUE(probe::file_held(dir + "/open"));
    EXPECT_TRUE(probe::file_held(dir + "/mapped"));
    EXPECT_TRUE(probe::directory_held(dir + "/cwd"));
    EXPECT_FALSE(probe::file_held(dir + "/cwd"));
    // An open directory is no working directory: another run walking the
    // same tree must not keep it in place.
    EXPECT_FALSE(probe::directory_held(dir + "/held-open"));
    EXPECT_FALSE(probe::file_held(dir + "/mine"));
    close(mine);
}

// Without a /proc to read, or with something else in its place, nothing
// can be told apart from what is held: everything is.
TEST_F(InUse, ProcThatCannotBeReadHoldsEverything)
{
    for (const char *proc : {"/nonexistent-proc", "/tmp", "/"}) {
        host::in_use_snapshot(proc, true);
        EXPECT_FALSE(host::in_use_complete()) << proc;
        EXPECT_TRUE(probe::file_held(dir + "/mine")) << proc;
        EXPECT_TRUE(probe::directory_held(dir + "/cwd")) << proc;
    }
    host::reset_in_use_state();
}

}  // namespace
