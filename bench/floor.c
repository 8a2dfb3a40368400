/* floor: the least a DOS-marks-aware tree remover does, for the benchmarks.
 *
 *   floor [-N] DIR [PATTERN...]
 *
 * -N: on NTFS, where each entry also carries the attribute word NTFS
 * keeps (system.ntfs_attrib_be), read that too, a second getxattrat.
 *
 * Removes DIR's tree (with patterns, the plain files matching any of them,
 * then the directories left empty) relative to descriptors, making only the
 * calls the job needs:
 *   - per plain file: one getxattrat of user.DOSATTRIB, one unlinkat, one
 *     write of its line (with patterns, the mark is read for every file: a
 *     read-only mark goes whether the name matches or not);
 *   - per directory: one getxattrat, openat, statx (a mount is not crossed),
 *     getdents64 until it reads nothing, close, unlinkat, one write;
 *   - once: statfs before and after, the tally lines.
 * Hidden or system files stay, and every directory above them; a marked
 * directory is neither entered nor removed; a read-only mark is cleared
 * (a stat first, so a file mounted over the name keeps it) before the
 * delete. A directory that kept something is not tried for removal.
 *
 * No in-use snapshot, no DOS paths, no case folding: DIR is a host path
 * and patterns are "*" and "?" over names without regard to case (a to z),
 * all taken in one pass.
 * Marks are read in their hex text form only; any other form keeps the
 * entry. Lines look like the program's, with "/" for "\".
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif

#ifndef BUFFER
#define BUFFER (32 * 1024) /* the program's and glibc's getdents64 size */
#endif
#define MAX_DEPTH 128
#define PATH_BUFFER 4096

enum { READ_ONLY = 0x01, HIDDEN = 0x02, SYSTEM = 0x04, UNREADABLE = 0x100 };

struct xattr_args {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

static int ntfs;
static const char *const *patterns;
static int pattern_count;
static char *buffers[MAX_DEPTH];
static char path[PATH_BUFFER];
static unsigned long files_deleted, dirs_removed;

static void line(const char *head, size_t length)
{
    char out[PATH_BUFFER + 32];
    size_t h = strlen(head);
    memcpy(out, head, h);
    memcpy(out + h, path, length);
    out[h + length] = '\n';
    (void)!write(1, out, h + length + 1);
}

/* Kernels before 6.13 (and valgrind) lack getxattrat: once it answers
 * ENOSYS or EPERM, marks are read and written through
 * /proc/self/fd/N/name, the path built by copying, as the program does. */
static int no_xattrat;

static const char *proc_path(char *out, int dirfd, const char *name)
{
    char digits[12];
    int d = 0;
    do
        digits[d++] = (char)('0' + dirfd % 10);
    while ((dirfd /= 10) != 0);
    memcpy(out, "/proc/self/fd/", 14);
    char *at = out + 14;
    while (d > 0)
        *at++ = digits[--d];
    *at++ = '/';
    size_t n = strlen(name);
    memcpy(at, name, n + 1);
    return out;
}

static long get_mark(int dirfd, const char *name, const char *key, void *value, size_t size)
{
    if (!no_xattrat) {
        struct xattr_args args = {(uintptr_t)value, (uint32_t)size, 0};
        long n = syscall(SYS_getxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, key, &args,
                         sizeof(args));
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return n;
        no_xattrat = 1;
    }
    char at[PATH_BUFFER + 32];
    return lgetxattr(proc_path(at, dirfd, name), key, value, size);
}

/* The marks of name in dirfd: 0 without any, UNREADABLE for a form not
 * known here. */
static unsigned marks_of(int dirfd, const char *name, char *value, size_t size, long *length)
{
    long n = get_mark(dirfd, name, "user.DOSATTRIB", value, size - 1);
    *length = n;
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP ? 0 : UNREADABLE;
    value[n] = '\0';
    char *end;
    if (n < 3 || value[0] != '0' || (value[1] | 0x20) != 'x')
        return UNREADABLE;
    unsigned long word = strtoul(value + 2, &end, 16);
    return *end == '\0' && word <= 0xFF ? (unsigned)word : UNREADABLE;
}

/* The NTFS word's hidden and system bits, big-endian. */
static unsigned native_marks(int dirfd, const char *name)
{
    unsigned char word[4];
    long n = get_mark(dirfd, name, "system.ntfs_attrib_be", word, sizeof(word));
    return n == 4 ? word[3] & (HIDDEN | SYSTEM) : UNREADABLE;
}

static int clear_read_only(int dirfd, const char *name, unsigned marks, dev_t dev)
{
    struct stat st;
    char value[16];
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev)
        return -1;
    int n = snprintf(value, sizeof(value), "0x%x", marks & ~READ_ONLY);
    if (no_xattrat) {
        char at[PATH_BUFFER + 32];
        return lsetxattr(proc_path(at, dirfd, name), "user.DOSATTRIB", value, (size_t)n, 0);
    }
    struct xattr_args args = {(uintptr_t)value, (uint32_t)n, 0};
    return (int)syscall(SYS_setxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args,
                        sizeof(args));
}

/* True unless the directory open at fd is on dev and no mount's root. */
static int mount_root(int fd, dev_t dev)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &sx) != 0)
        return 1;
    return (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ||
           makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev;
}

static int fold(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static int glob(const char *p, const char *s)
{
    for (; *p != '\0'; p++, s++) {
        if (*p == '*') {
            for (;; s++) {
                if (glob(p + 1, s))
                    return 1;
                if (*s == '\0')
                    return 0;
            }
        }
        if (*s == '\0' || (*p != '?' && fold(*p) != fold(*s)))
            return 0;
    }
    return *s == '\0';
}

static int wanted(const char *name)
{
    if (pattern_count == 0)
        return 1;
    for (int i = 0; i < pattern_count; i++)
        if (glob(patterns[i], name))
            return 1;
    return 0;
}

/* Empties the directory open at fd, whose path fills path[0, length);
 * 1 when something stayed in it. Closes fd. */
static int empty(int fd, dev_t dev, size_t length, int depth)
{
    int kept = 0;
    if (depth >= MAX_DEPTH || length + 2 >= PATH_BUFFER) {
        close(fd);
        return 1;
    }
    if (buffers[depth] == NULL && (buffers[depth] = malloc(BUFFER)) == NULL) {
        close(fd);
        return 1;
    }
    char *buffer = buffers[depth];
    path[length++] = '/';
    long filled;
    while ((filled = syscall(SYS_getdents64, fd, buffer, BUFFER)) > 0) {
        for (long at = 0; at < filled;) {
            unsigned short reclen;
            memcpy(&reclen, buffer + at + 16, sizeof(reclen));
            unsigned char type = (unsigned char)buffer[at + 18];
            const char *name = buffer + at + 19;
            at += reclen;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            size_t n = strlen(name);
            if (length + n >= PATH_BUFFER) {
                kept = 1;
                continue;
            }
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    kept = 1;
                    continue;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            char value[256];
            long vlength;
            unsigned marks = type == DT_REG || type == DT_DIR
                                 ? marks_of(fd, name, value, sizeof(value), &vlength)
                                 : 0;
            if (ntfs && (type == DT_REG || type == DT_DIR))
                marks |= native_marks(fd, name);
            memcpy(path + length, name, n + 1);
            if (type == DT_DIR) {
                if (marks != 0) {
                    kept = 1;
                    continue;
                }
                int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0 || mount_root(sub, dev)) {
                    if (sub >= 0)
                        close(sub);
                    kept = 1;
                    continue;
                }
                if (empty(sub, dev, length + n, depth + 1) ||
                    unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                    kept = 1;
                    continue;
                }
                line("Removed Directory ==> ", length + n);
                dirs_removed++;
                continue;
            }
            if ((marks & (HIDDEN | SYSTEM | UNREADABLE)) != 0 ||
                ((marks & READ_ONLY) != 0 && clear_read_only(fd, name, marks, dev) != 0)) {
                kept = 1;
                continue;
            }
            if (!wanted(name) || unlinkat(fd, name, 0) != 0) {
                kept = 1;
                continue;
            }
            line("Deleted File ==> ", length + n);
            files_deleted++;
        }
    }
    if (filled < 0)
        kept = 1;
    close(fd);
    return kept;
}

static unsigned long long free_bytes(const char *at)
{
    struct statfs s;
    return statfs(at, &s) == 0 ? (unsigned long long)s.f_bavail * s.f_bsize : 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "-N") == 0) {
        ntfs = 1;
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: floor [-N] DIR [PATTERN...]\n");
        return 2;
    }
    patterns = (const char *const *)argv + 2;
    pattern_count = argc - 2;
    size_t length = strlen(argv[1]);
    if (length >= PATH_BUFFER / 2)
        return 2;
    memcpy(path, argv[1], length + 1);
    unsigned long long before = free_bytes("/");

    struct stat st;
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (!empty(fd, st.st_dev, length, 0) && rmdir(argv[1]) == 0) {
        path[length] = '\0';
        line("Removed Directory ==> ", length);
        dirs_removed++;
    }
    unsigned long long after = free_bytes("/");
    char out[160];
    int n = snprintf(
        out, sizeof(out),
        "%lu files deleted\n%lu directories removed \n%llu bytes freed; %llu bytes available\n",
        files_deleted, dirs_removed, after > before ? after - before : 0ULL, after);
    (void)!write(1, out, (size_t)n);
    return 0;
}
