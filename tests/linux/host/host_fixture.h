// Temporary trees (temp_tree.h) under /tmp for the host layer tests, and the
// program's own walk over them. Searches: search.h.
#ifndef SKRUB_TESTS_HOST_FIXTURE_H
#define SKRUB_TESTS_HOST_FIXTURE_H

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.h"
#include "descriptors.h"
#include "platform/linux/host.h"
#include "platform/platform.h"
#include "removal/removal.h"
#include "search.h"
#include "temp_tree.h"

// Each test starts and ends with the host layer's state as at start, so the
// suite passes in any order within one process.
class HostTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::reset_host_state();
        tree_.emplace("skrub-host-");
        root_ = tree_->path();
        ASSERT_NE(getcwd(saved_cwd_, sizeof(saved_cwd_)), nullptr);
    }

    void TearDown() override
    {
        host::reset_host_state();
        if (chdir(saved_cwd_) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd_;
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        tree_.reset();
    }

    // Host path of a name in the tree ("a/b").
    std::string host(const std::string &relative = "") const
    {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }

    // DOS path of a name in the tree, "\" separated ("a\\b").
    std::string dos(const std::string &relative = "") const
    {
        std::string out = "C:";
        for (char c : root_)
            out += c == '/' ? '\\' : c;
        return relative.empty() ? out : out + "\\" + relative;
    }

    void file(const std::string &relative) const { tree_->file(relative); }
    void dir(const std::string &relative) const { tree_->dir(relative); }
    void link(const std::string &target, const std::string &relative) const
    {
        tree_->symlink(relative, target);
    }
    bool exists(const std::string &relative) const { return tree_->exists(relative); }

    void enter(const std::string &relative) const
    {
        ASSERT_EQ(chdir(host(relative).c_str()), 0) << relative;
    }

    // Mounts a tmpfs, or a bind of source when given; false when not allowed.
    bool mount_at(const std::string &relative, const std::string &bind_source = "")
    {
        std::string target = host(relative);
        int rc = bind_source.empty()
                     ? mount("skrub-test", target.c_str(), "tmpfs", 0, "size=1m")
                     : mount(host(bind_source).c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
        if (rc != 0)
            return false;
        mounts_.push_back(target);
        return true;
    }

    std::optional<TempTree> tree_;  // temp_tree.h
    std::string root_;
    char saved_cwd_[PATH_MAX];
    std::vector<std::string> mounts_;
};

// The program's walk (remove_tree) over directory: the lines it printed
// and its tally.
struct Walked {
    std::vector<std::string> lines;
    RunTally tally;
};

inline Walked walk(const std::string &directory)
{
    Walked out;
    run_tally = RunTally{};
    fflush(stdout);
    FILE *capture = tmpfile();
    int saved = dup(STDOUT_FILENO);
    if (capture == nullptr || saved < 0) {
        ADD_FAILURE() << "cannot capture standard output";
        return out;
    }
    dup2(fileno(capture), STDOUT_FILENO);
    (void)remove_tree(directory.c_str());
    dup2(saved, STDOUT_FILENO);
    close(saved);
    out.tally = run_tally;
    rewind(capture);
    char *line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, capture)) > 0)
        out.lines.emplace_back(line, static_cast<size_t>(n) - (line[n - 1] == '\n' ? 1 : 0));
    free(line);
    fclose(capture);
    return out;
}

#endif
