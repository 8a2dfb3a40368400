// Why an entry stays, in one place: from the attribute word that keeps the
// walk from asking for it, or from the code its removal was refused with.
// Only a dry run says it; a real run gives what stays no line.
#include <string.h>

#include "common/console.h"
#include "removal/removal.h"

// The marks that keep an entry, joined by ", ": the read-only mark of a
// file is the one clearing should have taken; a directory's is never
// cleared.
static const char *reason_of_marks(ULONG attributes, char *buffer, size_t size)
{
    const bool directory = (attributes & FILE_DIRECTORY) != 0;
    const struct {
        ULONG bit;
        const char *word;
    } MARKS[] = {
        {FILE_HIDDEN, "hidden"},
        {FILE_SYSTEM, "system"},
        {FILE_READONLY, directory ? "read-only" : "read-only mark not cleared"},
        {FILE_ARCHIVED, "archived"},
    };
    size_t n = 0;
    buffer[0] = '\0';
    for (const auto &mark : MARKS) {
        // A file's archived bit alone never keeps it.
        if (!(attributes & mark.bit) || (mark.bit == FILE_ARCHIVED && !directory))
            continue;
        size_t w = strlen(mark.word);
        if (n + 2 + w >= size)
            break;
        if (n > 0) {
            memcpy(buffer + n, ", ", 2);
            n += 2;
        }
        memcpy(buffer + n, mark.word, w + 1);
        n += w;
    }
    return n > 0 ? buffer : "marked";
}

// ERROR_SHARING_VIOLATION and ERROR_CURRENT_DIRECTORY are answered for
// what the host could not see as well as for what it saw held; a reason
// that cannot be read counts as one.
static const char *reason_of_refusal(APIRET rc, bool directory, Inside inside)
{
    char unseen[CCHMAXPATH];
    bool blind = query_kept_unseen(unseen, sizeof(unseen)) != NO_ERROR || unseen[0] != '\0';
    switch (rc) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
        if (blind)
            return "whether it is in use could not be told";
        return rc == ERROR_CURRENT_DIRECTORY ? "a working directory" : "in use";
    case ERROR_ACCESS_DENIED:
        if (!directory)
            return "no permission";
        if (inside == INSIDE_KEPT)
            return "not empty";
        if (inside == INSIDE_UNLISTED)
            return "its listing was refused";
        return "refused: not empty, a mount point or no permission";
    case ERROR_WRITE_PROTECT:
        return "read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
        return "path too long";
    case ERROR_PATH_NOT_FOUND:
        return "replaced since it was listed";
    default:
        return "refused";
    }
}

void keep_entry(const char *path, size_t prefix, const char *name, size_t length, bool is_directory,
                const char *reason)
{
    if (run_tally.dry_run)
        print_kept_line(is_directory, path, prefix, name, length, reason);
}

// The host's own reason comes first: it lists what it keeps for itself (a
// mount point, say) as a system entry.
void keep_marked(const char *path, size_t prefix, const char *name, size_t length, ULONG attributes)
{
    if (!run_tally.dry_run)
        return;
    char full[CCHMAXPATH], why[CCHMAXPATH];
    const char *reason = nullptr;
    if (prefix + length < CCHMAXPATH) {
        memcpy(full, path, prefix);
        memcpy(full + prefix, name, length + 1);
        if (query_keep_reason(full, why, sizeof(why)) == NO_ERROR && why[0] != '\0')
            reason = why;
    }
    char marks[64];
    if (reason == nullptr)
        reason = reason_of_marks(attributes, marks, sizeof(marks));
    print_kept_line((attributes & FILE_DIRECTORY) != 0, path, prefix, name, length, reason);
}

void keep_refused(const char *path, size_t prefix, const char *name, size_t length,
                  bool is_directory, APIRET rc, Inside inside)
{
    if (run_tally.dry_run)
        print_kept_line(is_directory, path, prefix, name, length,
                        reason_of_refusal(rc, is_directory, inside));
}

Inside inside_of(APIRET listed, bool kept)
{
    if (kept)
        return INSIDE_KEPT;
    return listed == ERROR_ACCESS_DENIED ? INSIDE_UNLISTED : INSIDE_EMPTY;
}

bool leaves_entry(APIRET rc, bool is_directory)
{
    return rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND &&
           (is_directory || rc != ERROR_PATH_NOT_FOUND);
}
