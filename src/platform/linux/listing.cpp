// DosFindFirst/DosFindNext over a small fixed table of open listings. Each
// holds its directory's descriptor, so that the calls on the entry it
// returned last act relative to it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/in_use.h"

namespace host {

struct Entry {
    char name[NAME_BUFFER];
    size_t name_length;
    ULONG attributes;
    ino_t ino;
    bool has_stat;
    EntryStat stat;
};

struct Listing {
    bool open;
    uint32_t generation;  // high bits of the handle, so a stale one is refused
    int fd;
    FileId id;
    ULONG mask;
    bool clearing;  // read-only marks go as the entries are read
    char prefix[CCHMAXPATH];  // the pattern without its "*.*" or "*"
    size_t prefix_length;
    char *buffer;  // kept for the slot's next listing
    size_t filled;
    size_t position;
    int64_t resume_offset;  // lseek position after the records consumed so far
    Entry last;
    // The listing this directory was entered from, for parking.
    Listing *parent;
    uint32_t parent_generation;
};

static Listing table[MAX_LISTINGS];
static uint16_t order[MAX_LISTINGS];  // open slots, oldest first
static size_t open_count;
static FileId cwd_at_start;

const uint32_t MAX_GENERATION = 0xFFFFFEu;  // keeps every handle off HDIR_CREATE

static HDIR handle_of(const Listing &l)
{
    return l.generation << 8 | static_cast<HDIR>(&l - table);
}

static Listing *listing_of(HDIR handle)
{
    Listing &l = table[handle & 0xFF];
    if (!l.open || l.generation != handle >> 8)
        return nullptr;
    return &l;
}

// When descriptors run out, the oldest listings entered from another one
// give theirs up (fd -1). Each gets a descriptor back when its child is
// released, through the child's "..", if that is still the same directory;
// otherwise it stays without one and its calls fail, leaving it in place.
static bool entered_from_live_parent(const Listing &l)
{
    return l.parent != nullptr && l.parent->open && l.parent->generation == l.parent_generation;
}

static bool park_oldest(const Listing *keep)
{
    for (size_t i = 0; i < open_count; i++) {
        Listing &l = table[order[i]];
        if (&l == keep || l.fd < 0 || !entered_from_live_parent(l))
            continue;
        close(l.fd);
        l.fd = -1;
        l.filled = l.position;  // records not yet returned are read again
        return true;
    }
    return false;
}

static void unpark_parent(const Listing &child)
{
    if (child.fd < 0 || !entered_from_live_parent(child) || child.parent->fd >= 0)
        return;
    Listing &p = *child.parent;
    int fd = openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return;
    if (fstat(fd, &st) != 0 || !same_file(FileId{st.st_dev, st.st_ino}, p.id) ||
        lseek(fd, p.resume_offset, SEEK_SET) < 0) {
        close(fd);
        return;
    }
    p.fd = fd;
}

static void release(Listing &l)
{
    unpark_parent(l);
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
    l.open = false;
    l.generation = l.generation >= MAX_GENERATION ? 1 : l.generation + 1;
    uint16_t index = static_cast<uint16_t>(&l - table);
    for (size_t i = 0; i < open_count; i++) {
        if (order[i] == index) {
            memmove(order + i, order + i + 1, (open_count - i - 1) * sizeof(order[0]));
            open_count--;
            break;
        }
    }
}

// Every fact reported of an entry is worked out here. False when the entry
// vanished since it was read.
static bool describe(const Listing &l, const Dirent &d, Entry *e)
{
    e->has_stat = false;
    e->stat = EntryStat{};
    e->ino = d.ino;
    if (is_dot_name(d.name)) {
        e->attributes = FILE_DIRECTORY;
        return true;
    }
    // Links are plain files whose marks are never read; so are other types
    // that cannot carry them.
    if (d.type == DT_REG) {
        e->attributes = read_marks(l.fd, l.id.dev, d.name, l.clearing);
        return true;
    }
    e->attributes = FILE_NORMAL;
    if (d.type != DT_DIR && d.type != DT_UNKNOWN)
        return true;
    if (stat_entry(l.fd, l.id.dev, d.name, &e->stat) != 0) {
        if (errno == ENOENT)
            return false;
        // Unknown: reported so that the walk leaves it alone.
        e->attributes = d.type == DT_DIR ? FILE_DIRECTORY | FILE_SYSTEM : FILE_SYSTEM;
        return true;
    }
    e->has_stat = true;
    if (!e->stat.directory)
        e->attributes = read_marks(l.fd, l.id.dev, d.name, l.clearing);
    else if (e->stat.mount_root)
        e->attributes = FILE_DIRECTORY | FILE_SYSTEM;
    else
        e->attributes = FILE_DIRECTORY | read_marks(l.fd, l.id.dev, d.name, false);
    return true;
}

static APIRET next_entry(Listing &l)
{
    const ULONG selective = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    for (;;) {
        if (l.position >= l.filled) {
            long n = read_dirents(l.fd, l.buffer, DIRENT_BUFFER);
            if (n < 0)
                return map_errno(errno);
            if (n == 0)
                return ERROR_NO_MORE_FILES;
            l.filled = static_cast<size_t>(n);
            l.position = 0;
        }
        Dirent d;
        if (!next_dirent(l.buffer, l.filled, &l.position, &d)) {
            l.position = l.filled;
            continue;
        }
        l.resume_offset = d.offset;
        if (d.name_length >= NAME_BUFFER)
            continue;
        Entry e;
        if (!describe(l, d, &e))
            continue;
        // Hidden, system and directory entries only when asked for.
        if ((e.attributes & selective & ~l.mask) != 0)
            continue;
        memcpy(e.name, d.name, d.name_length + 1);
        e.name_length = d.name_length;
        l.last = e;
        return NO_ERROR;
    }
}

static void fill(const Listing &l, void *buffer)
{
    FindEntry out;
    memset(&out, 0, sizeof(out));
    out.attributes = l.last.attributes;
    out.name_length = static_cast<uint8_t>(l.last.name_length);
    memcpy(out.name, l.last.name, l.last.name_length + 1);
    memcpy(buffer, &out, sizeof(out));
}

Listing *listing_for_entry(const char *path, size_t length)
{
    for (size_t k = open_count; k-- > 0;) {
        const Listing &l = table[order[k]];
        const Entry &e = l.last;
        if (length == l.prefix_length + e.name_length && memcmp(path, l.prefix, l.prefix_length) == 0 &&
            memcmp(path + l.prefix_length, e.name, e.name_length) == 0)
            return &table[order[k]];
    }
    return nullptr;
}

int listing_fd(const Listing *listing)
{
    return listing->fd;
}

const char *listing_entry_name(const Listing *listing)
{
    return listing->last.name;
}

bool listing_entry_stat(const Listing *listing, EntryStat *out)
{
    if (!listing->last.has_stat)
        return false;
    *out = listing->last.stat;
    return true;
}

FileId listing_entry_id(const Listing *listing)
{
    if (listing->last.has_stat)
        return listing->last.stat.id;
    return FileId{listing->id.dev, listing->last.ino};
}

FileId listing_dir_id(const Listing *listing)
{
    return listing->id;
}

FileId listing_cwd_id()
{
    return cwd_at_start;
}

// A subdirectory is entered only if what opens is the directory that the
// parent listing reported, so a swap for a link never leads out of the tree.
static APIRET open_entry(const Listing &parent, int *fd)
{
    if (!parent.last.has_stat || !parent.last.stat.directory || parent.fd < 0)
        return ERROR_PATH_NOT_FOUND;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int at;
    while ((at = openat(parent.fd, parent.last.name, flags)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && park_oldest(&parent))
        ;
    if (at < 0)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : map_errno(errno);
    *fd = at;
    return NO_ERROR;
}

static APIRET open_named(const char *pattern, int *fd)
{
    PathParts parts;
    APIRET rc = parse_path(pattern, &parts);
    if (rc != NO_ERROR)
        return rc;
    // The directory itself is the last component: a link there is not followed.
    return open_components(parts, parts.count - 1, true, fd);
}

static bool ends_with(const char *s, size_t length, const char *suffix)
{
    size_t n = strlen(suffix);
    return length >= n && memcmp(s + length - n, suffix, n) == 0;
}

// Where "*.*" or "*" starts in a listing pattern "D\*.*", "D\*", "*.*" or
// "X:*.*"; false for any other pattern.
static bool pattern_prefix(const char *pattern, size_t length, size_t *prefix_length,
                           bool *separated)
{
    if (ends_with(pattern, length, "*.*"))
        *prefix_length = length - 3;
    else if (ends_with(pattern, length, "*"))
        *prefix_length = length - 1;
    else
        return false;
    *separated = *prefix_length > 0 && pattern[*prefix_length - 1] == '\\';
    return *separated || *prefix_length == 0 || (*prefix_length == 2 && pattern[1] == ':');
}

// Opens the directory that a listing pattern names and takes its identity.
// Refuses the host's root.
static APIRET open_listed_directory(const char *pattern, int *fd, FileId *id,
                                    Listing **entered_from = nullptr)
{
    size_t length = strnlen(pattern, MAX_PATH_CHARS + 1);
    size_t prefix_length;
    bool separated;
    if (length > MAX_PATH_CHARS)
        return ERROR_FILENAME_EXCED_RANGE;
    if (!pattern_prefix(pattern, length, &prefix_length, &separated))
        return ERROR_FILE_NOT_FOUND;

    Listing *parent = separated ? listing_for_entry(pattern, prefix_length - 1) : nullptr;
    if (entered_from != nullptr)
        *entered_from = parent;
    FileId expected{};
    APIRET rc;
    if (parent != nullptr) {
        expected = parent->last.stat.id;
        rc = open_entry(*parent, fd);
    } else {
        rc = open_named(pattern, fd);
    }
    if (rc != NO_ERROR)
        return rc;

    struct stat st;
    if (fstat(*fd, &st) != 0) {
        rc = map_errno(errno);
        close(*fd);
        return rc;
    }
    *id = FileId{st.st_dev, st.st_ino};
    if (parent != nullptr && !same_file(*id, expected)) {
        close(*fd);
        return ERROR_PATH_NOT_FOUND;
    }
    // The host's root is never walked, however it is spelt.
    if (same_file(*id, root_id())) {
        close(*fd);
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

// The directory whose read-only marks are to go, until a listing of it
// takes the request up or another call settles it.
static struct {
    bool pending;
    FileId id;
    char pattern[CCHMAXPATH + 2];
} read_only_request;

static bool take_read_only_request(const FileId &directory)
{
    if (!read_only_request.pending)
        return false;
    if (same_file(read_only_request.id, directory)) {
        read_only_request.pending = false;
        return true;
    }
    settle_read_only();
    return false;
}

void settle_read_only()
{
    if (!read_only_request.pending)
        return;
    read_only_request.pending = false;
    int fd;
    FileId id;
    if (open_listed_directory(read_only_request.pattern, &fd, &id) != NO_ERROR)
        return;
    if (same_file(id, read_only_request.id) && keeps_xattrs(id.dev)) {
        alignas(8) static char buffer[DIRENT_BUFFER];
        long filled;
        while ((filled = read_dirents(fd, buffer, sizeof(buffer))) > 0) {
            size_t position = 0;
            Dirent d;
            EntryStat st;
            while (next_dirent(buffer, static_cast<size_t>(filled), &position, &d)) {
                if (d.type == DT_UNKNOWN &&
                    (stat_entry(fd, id.dev, d.name, &st) != 0 || st.directory))
                    continue;
                if (d.type == DT_REG || d.type == DT_UNKNOWN)
                    (void)read_marks(fd, id.dev, d.name, true);
            }
        }
    }
    close(fd);
}

}  // namespace host

using namespace host;

APIRET clear_read_only(const char *directory)
{
    settle_read_only();
    if (directory == nullptr)
        return ERROR_INVALID_PARAMETER;
    size_t length = strnlen(directory, MAX_PATH_CHARS + 1);
    if (length > MAX_PATH_CHARS)
        return ERROR_FILENAME_EXCED_RANGE;
    memcpy(read_only_request.pattern, directory, length);
    memcpy(read_only_request.pattern + length, "\\*", 3);

    // A subdirectory being walked is known by the listing that reported it.
    const Listing *l = listing_for_entry(directory, length);
    if (l != nullptr && l->last.has_stat) {
        read_only_request.id = l->last.stat.id;
    } else {
        int fd;
        APIRET rc = open_listed_directory(read_only_request.pattern, &fd, &read_only_request.id);
        if (rc != NO_ERROR)
            return rc;
        close(fd);
    }
    read_only_request.pending = true;
    return NO_ERROR;
}

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG attribute_mask, void *buffer,
                    ULONG length, ULONG *count, ULONG level)
{
    if (pattern == nullptr || handle == nullptr || buffer == nullptr || count == nullptr ||
        level != FIL_STANDARD || *count != 1)
        return ERROR_INVALID_PARAMETER;
    if (*handle != HDIR_CREATE)
        return ERROR_INVALID_HANDLE;
    if (length < FIND_ENTRY_SIZE)
        return ERROR_BUFFER_OVERFLOW;

    in_use_snapshot();
    Listing *slot = nullptr;
    for (Listing &l : table) {
        if (!l.open) {
            slot = &l;
            break;
        }
    }
    int fd;
    FileId id;
    Listing *parent = nullptr;
    APIRET rc = slot == nullptr ? ERROR_TOO_MANY_OPEN_FILES
                                : open_listed_directory(pattern, &fd, &id, &parent);
    if (rc != NO_ERROR) {
        settle_read_only();
        return rc;
    }
    if (slot->buffer == nullptr) {
        slot->buffer = static_cast<char *>(aligned_alloc(8, DIRENT_BUFFER));
        if (slot->buffer == nullptr) {
            close(fd);
            settle_read_only();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (open_count == 0 && cwd_id(&cwd_at_start) != NO_ERROR)
        cwd_at_start = FileId{};

    size_t prefix_length;
    bool separated;
    (void)pattern_prefix(pattern, strlen(pattern), &prefix_length, &separated);
    if (slot->generation == 0)
        slot->generation = 1;
    slot->open = true;
    slot->fd = fd;
    slot->id = id;
    slot->mask = attribute_mask;
    slot->parent = parent;
    slot->parent_generation = parent != nullptr ? parent->generation : 0;
    slot->clearing = take_read_only_request(id);
    memcpy(slot->prefix, pattern, prefix_length);
    slot->prefix_length = prefix_length;
    slot->filled = 0;
    slot->position = 0;
    slot->resume_offset = 0;
    slot->last.name[0] = '\0';
    slot->last.name_length = 0;
    order[open_count++] = static_cast<uint16_t>(slot - table);

    rc = next_entry(*slot);
    if (rc != NO_ERROR) {
        release(*slot);
        *count = 0;
        return rc;
    }
    fill(*slot, buffer);
    *handle = handle_of(*slot);
    *count = 1;
    return NO_ERROR;
}

APIRET DosFindNext(HDIR handle, void *buffer, ULONG length, ULONG *count)
{
    settle_read_only();
    Listing *l = listing_of(handle);
    if (l == nullptr)
        return ERROR_INVALID_HANDLE;
    APIRET rc;
    if (buffer == nullptr || count == nullptr || *count != 1)
        rc = ERROR_INVALID_PARAMETER;
    else if (length < FIND_ENTRY_SIZE)
        rc = ERROR_BUFFER_OVERFLOW;
    else
        rc = next_entry(*l);
    if (rc != NO_ERROR) {
        release(*l);
        if (count != nullptr)
            *count = 0;
        return rc;
    }
    fill(*l, buffer);
    *count = 1;
    return NO_ERROR;
}
