// The contract's fixtures on the Linux host: a scratch directory under /tmp,
// DOS marks stored in user.DOSATTRIB as Samba writes them, files held open
// by a child process. Built with CONTRACT_NTFS, the scratch directory lies
// on an NTFS volume (ntfs-3g) and the marks are stored in the word NTFS
// keeps itself.
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "adapter.h"
#include "descriptors.h"
#include "ntfs_volume.h"
#include "platform/linux/host.h"
#include "platform/linux/in_use/in_use.h"
#include "temp_tree.h"

namespace contract {

static std::optional<TempTree> tree;  // the scratch directory
static std::string scratch;           // its host path
static char saved_cwd[PATH_MAX];
static std::vector<pid_t> holders;
static std::vector<std::string> flagged;  // host paths given an inode flag

static std::string host_path(const std::string &relative)
{
    std::string out = scratch;
    if (!relative.empty())
        out += "/" + relative;
    for (size_t i = scratch.size(); i < out.size(); i++)
        if (out[i] == '\\')
            out[i] = '/';
    return out;
}

#ifdef CONTRACT_NTFS
// One volume for the process, in a mount namespace of its own; null, or why
// there is none.
static Refusal volume(std::string *at)
{
    static struct Volume {
        std::string dir, why;
        std::optional<TempTree> tree;
        Volume()
        {
            tree.emplace("skrub-contract-ntfs-");
            dir = tree->path();
            why = own_mount_namespace();
            if (why.empty() && mkdir((dir + "/vol").c_str(), 0755) != 0)
                why = "mkdir failed";
            if (why.empty())
                why = ntfs::mount_volume(dir + "/vol.img", dir + "/vol");
        }
        ~Volume() { umount2((dir + "/vol").c_str(), MNT_DETACH); }
    } v;
    *at = v.dir + "/vol";
    return v.why.empty() ? nullptr : v.why.c_str();
}
#endif

void set_up()
{
    host::reset_host_state();
    std::string parent = "/tmp";
#ifdef CONTRACT_NTFS
    std::string at;
    if (volume(&at) == nullptr)
        parent = at;
#endif
    tree.emplace("skrub-contract-", parent);
    scratch = tree->path();
    ASSERT_NE(getcwd(saved_cwd, sizeof(saved_cwd)), nullptr);
}

void tear_down()
{
    for (pid_t pid : holders) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    holders.clear();
    for (const std::string &p : flagged) {
        int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
            (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            close(fd);
    }
    flagged.clear();
    host::reset_host_state();
    EXPECT_EQ(chdir(saved_cwd), 0);
    tree.reset();
}

std::string path(const std::string &relative)
{
    std::string out = "C:";
    for (char c : scratch)
        out += c == '/' ? '\\' : c;
    return relative.empty() ? out : out + "\\" + relative;
}

#ifdef CONTRACT_NTFS
// Every file ntfs-3g makes is archived: a file's word is set whatever its
// marks, to 0x80 (normal) for none.
static Refusal store_marks(const std::string &relative, ULONG marks, bool directory)
{
    std::string at;
    if (Refusal why = volume(&at))
        return why;
    if (directory && marks == FILE_NORMAL)
        return nullptr;
    uint32_t word = directory ? marks | FILE_DIRECTORY : marks != 0 ? marks : 0x80;
    if (!ntfs::set_word(host_path(relative), word))
        return "the NTFS word cannot be set";
    return nullptr;
}

ULONG stored_marks(const std::string &relative)
{
    int64_t word = ntfs::word(host_path(relative));
    return word < 0 ? FILE_NORMAL : static_cast<ULONG>(word) & 0x27;
}
#else
static Refusal store_marks(const std::string &relative, ULONG marks, bool)
{
    if (marks == FILE_NORMAL)
        return nullptr;
    char text[16];
    int n = snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(marks));
    if (lsetxattr(host_path(relative).c_str(), "user.DOSATTRIB", text, static_cast<size_t>(n) + 1,
                  0) != 0)
        return "no user extended attributes under /tmp to keep DOS marks in";
    return nullptr;
}

ULONG stored_marks(const std::string &relative)
{
    char value[64] = {};
    ssize_t n = lgetxattr(host_path(relative).c_str(), "user.DOSATTRIB", value, sizeof(value) - 1);
    if (n <= 0)
        return FILE_NORMAL;
    return static_cast<ULONG>(strtoul(value, nullptr, 16)) & 0x27;
}
#endif

Refusal make_file(const std::string &relative, ULONG marks)
{
    int fd = open(host_path(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return "cannot create the file";
#ifdef CONTRACT_NTFS
    // ntfs-3g lists an empty or one-byte file marked system as a FIFO or a
    // socket.
    bool written = write(fd, "data", 4) == 4;
    close(fd);
    if (!written)
        return "cannot write the file";
#else
    close(fd);
#endif
    return store_marks(relative, marks, false);
}

Refusal make_dir(const std::string &relative, ULONG marks)
{
    if (mkdir(host_path(relative).c_str(), 0755) != 0)
        return "cannot create the directory";
    return store_marks(relative, marks, true);
}

// The host's names are as spelt, whatever their case.
Refusal make_case_twin(const std::string &relative, bool directory)
{
    return directory ? make_dir(relative) : make_file(relative);
}

bool exists(const std::string &relative)
{
    struct stat st;
    return lstat(host_path(relative).c_str(), &st) == 0;
}

// The host sees what other processes hold in a snapshot taken once per run;
// the hold starts a new one.
Refusal hold_open(const std::string &relative)
{
    int ready[2];
    if (pipe(ready) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid < 0)
        return "cannot fork";
    if (pid == 0) {
        int fd = open(host_path(relative).c_str(), O_RDONLY);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    holders.push_back(pid);
    close(ready[1]);
    char c = 'n';
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    if (c != 'y')
        return "the holder could not open the file";
    host::reset_in_use_state();
    return nullptr;
}

// The snapshot taken afresh from a /proc that is not there.
Refusal lose_sight_of_in_use()
{
    host::in_use_snapshot("/nonexistent-proc", true);
    return host::in_use_taken() ? nullptr : "no snapshot was taken";
}

Refusal rename_entry(const std::string &from, const std::string &to)
{
    if (rename(host_path(from).c_str(), host_path(to).c_str()) != 0)
        return "cannot rename";
    return nullptr;
}

Refusal make_host_file(const std::string &directory, const std::string &host_name, ULONG marks)
{
    std::string p = host_path(directory) + "/" + host_name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return "cannot create the file";
    close(fd);
#ifdef CONTRACT_NTFS
    if (marks != FILE_NORMAL)
        return "marks on such names are not kept here";
#else
    char text[16];
    int n = snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(marks));
    if (marks != FILE_NORMAL &&
        lsetxattr(p.c_str(), "user.DOSATTRIB", text, static_cast<size_t>(n) + 1, 0) != 0)
        return "no user extended attributes under /tmp to keep DOS marks in";
#endif
    return nullptr;
}

bool host_file_exists(const std::string &directory, const std::string &host_name)
{
    struct stat st;
    return lstat((host_path(directory) + "/" + host_name).c_str(), &st) == 0;
}

Refusal make_link(const std::string &relative, const std::string &target)
{
    std::string t = target;
    for (char &c : t)
        if (c == '\\')
            c = '/';
    return symlink(t.c_str(), host_path(relative).c_str()) == 0 ? nullptr : "cannot make the link";
}

Refusal make_undeletable(const std::string &relative)
{
    struct stat st;
    std::string p = host_path(relative);
    if (lstat(p.c_str(), &st) != 0)
        return "no such entry";
    int flag = FS_IMMUTABLE_FL;
    if (!S_ISDIR(st.st_mode)) {
        p.resize(p.rfind('/'));
        flag = FS_APPEND_FL;
    }
    int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return "cannot open the directory";
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    close(fd);
    if (!set)
        return "inode flags need root and a file system that keeps them";
    flagged.push_back(p);
    return nullptr;
}

void set_current_dir(const std::string &relative)
{
    ASSERT_EQ(chdir(host_path(relative).c_str()), 0) << relative;
}

Refusal set_current_dir_to_root() { return chdir("/") == 0 ? nullptr : "cannot enter /"; }

ULONG absent_drive() { return 26; }

// Listings hold descriptors here.
int held_resources() { return open_descriptors(); }

ULONG marks_on_every_file() { return FILE_NORMAL; }

Refusal deletes_by_opened_path() { return nullptr; }

}  // namespace contract
