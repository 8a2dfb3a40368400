// What the reliability tests share: a fingerprint of a tree that shows any
// change to it, and a helper process.
#ifndef SKRUB_E2E_RELIABILITY_H
#define SKRUB_E2E_RELIABILITY_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Every entry at and below path, links not followed: type, mode, owner,
// inode, change time, size, contents or link text, extended attributes.
// Any write, removal, chmod or attribute change shows in it.
using Fingerprint = std::map<std::string, std::string>;
Fingerprint fingerprint(const std::string &path);

// Sets an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) on an entry, and
// clears it again when it goes.
class InodeFlag {
public:
    InodeFlag(const std::string &path, int flag);
    ~InodeFlag();
    InodeFlag(const InodeFlag &) = delete;
    InodeFlag &operator=(const InodeFlag &) = delete;
    bool ok() const { return ok_; }

private:
    bool set(bool on);
    std::string path_;
    int flag_;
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

}  // namespace e2e

#endif
