// A FUSE file system of one directory and one file ("/file") that stops
// answering once it gets SIGUSR1: every request from then on waits until
// the server is killed, those the library would answer for it (statfs,
// attributes, access) included. Run in the foreground, single-threaded:
//
//   stuck_fuse MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static volatile sig_atomic_t stuck;

static void on_usr1(int) { stuck = 1; }

static void wait_if_stuck() {
    while (stuck)
        pause();
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
    wait_if_stuck();
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_ino = 1;
        return 0;
    }
    if (strcmp(path, "/file") == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_ino = 2;
        st->st_size = 4;
        return 0;
    }
    return -ENOENT;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t,
                      struct fuse_file_info *, enum fuse_readdir_flags) {
    wait_if_stuck();
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "file", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

static int fs_open(const char *path, struct fuse_file_info *) {
    wait_if_stuck();
    return strcmp(path, "/file") == 0 ? 0 : -ENOENT;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *) {
    wait_if_stuck();
    if (strcmp(path, "/file") != 0)
        return -ENOENT;
    const char text[] = "data";
    if (offset >= 4)
        return 0;
    size_t n = 4 - static_cast<size_t>(offset);
    n = n < size ? n : size;
    memcpy(buf, text + offset, n);
    return static_cast<int>(n);
}

static int fs_statfs(const char *, struct statvfs *st) {
    wait_if_stuck();
    memset(st, 0, sizeof(*st));
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = 1;
    st->f_namemax = 255;
    return 0;
}

static int fs_getxattr(const char *, const char *, char *, size_t) {
    wait_if_stuck();
    return -ENODATA;
}

static int fs_listxattr(const char *, char *, size_t) {
    wait_if_stuck();
    return 0;
}

// Not answered: the kernel stops asking (fc->no_access, fs/fuse/dir.c).
static int fs_access(const char *, int) {
    wait_if_stuck();
    return -ENOSYS;
}

static void *fs_init(struct fuse_conn_info *, struct fuse_config *cfg) {
    // Every stat is a request: nothing is answered from the kernel's cache.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    return nullptr;
}

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, nullptr);
    struct fuse_operations ops;
    memset(&ops, 0, sizeof(ops));
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.statfs = fs_statfs;
    ops.getxattr = fs_getxattr;
    ops.listxattr = fs_listxattr;
    ops.access = fs_access;
    ops.init = fs_init;
    char *args[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-s"), argv[1], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
