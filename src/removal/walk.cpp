#include <string.h>

#include "common/console.h"
#include "common/path.h"
#include "removal/removal.h"

static const ULONG ALL_ENTRIES = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY |
                                 FILE_ARCHIVED;

// The walk of remove_tree, and with a pattern that of remove_matching: only
// plain files whose names match are deleted, every directory is walked.
// *kept is set when any entry stays, a file the pattern passes over too.
static APIRET walk(const char *directory, const char *pattern, bool *kept)
{
    char path[CCHMAXPATH];  // the prefix, then the listing pattern or an entry
    FindEntry entry;
    LineStart deleted;  // taken at the first file deleted
    bool deleted_started = false;
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc;

    if ((rc = path_join(path, directory, "\\", "*.*")) != NO_ERROR)
        return rc;
    size_t prefix = strlen(directory) + 1;

    (void)clear_read_only(directory);
    rc = DosFindFirst(path, &handle, ALL_ENTRIES, &entry, sizeof(entry), &count, FIL_STANDARD);
    while (rc == NO_ERROR) {
        const char *name = entry.name;
        size_t length = entry.name_length;
        ULONG attributes = entry.attributes;
        bool fits = prefix + length < CCHMAXPATH;

        // Whole words, not bits: read-only, hidden and system entries stay,
        // and so does a directory carrying anything beside its own bit.
        if (attributes == FILE_NORMAL || attributes == FILE_ARCHIVED) {
            if (pattern != nullptr && !name_matches(name, pattern)) {
                *kept = true;
            } else if (!fits) {
                *kept = true;
                keep_entry(path, prefix, name, length, false, "path too long");
            } else {
                memcpy(path + prefix, name, length + 1);
                APIRET gone = DosDelete(path);
                if (gone == NO_ERROR) {
                    if (!deleted_started) {
                        start_lines(&deleted, deleted_file_head(), path, prefix);
                        deleted_started = true;
                    }
                    print_entry_line(&deleted, name, length);
                    run_tally.files_deleted++;
                } else if (leaves_entry(gone, false)) {
                    *kept = true;
                    keep_refused(path, prefix, name, length, false, gone, INSIDE_EMPTY);
                }
            }
        } else if (attributes == FILE_DIRECTORY) {
            // ".", ".." and every other one- or two-character dot name.
            if (name[0] == '.' && length < 3) {
                if (!(length == 1 || name[1] == '.')) {
                    *kept = true;
                    keep_entry(path, prefix, name, length, true, "dot name");
                }
            } else if (!fits) {
                *kept = true;
                keep_entry(path, prefix, name, length, true, "path too long");
            } else {
                memcpy(path + prefix, name, length + 1);
                bool inside = false;
                APIRET listed = walk(path, pattern, &inside);
                APIRET gone = DosDeleteDir(path);
                if (gone == NO_ERROR) {
                    print_line(removed_directory_head(), path);
                    run_tally.dirs_removed++;
                } else if (leaves_entry(gone, true)) {
                    *kept = true;
                    keep_refused(path, prefix, name, length, true, gone, inside_of(listed, inside));
                }
            }
        } else {
            *kept = true;
            // A file the pattern passes over is no concern of its line.
            if ((attributes & FILE_DIRECTORY) || pattern == nullptr || name_matches(name, pattern))
                keep_marked(path, prefix, name, length, attributes);
        }
        count = 1;
        rc = DosFindNext(handle, &entry, sizeof(entry), &count);
    }
    return rc;
}

APIRET remove_tree(const char *directory, bool *kept)
{
    bool any = false;
    APIRET rc = walk(directory, nullptr, &any);
    if (kept != nullptr)
        *kept = any;
    return rc;
}

APIRET remove_matching(const char *directory, const char *pattern, bool *kept)
{
    bool any = false;
    APIRET rc = walk(directory, pattern, &any);
    if (kept != nullptr)
        *kept = any;
    return rc;
}
