// The depth-first removal walk and the kill-pattern name test.
#ifndef SKRUB_REMOVAL_H
#define SKRUB_REMOVAL_H

#include <stddef.h>

#include "platform/platform.h"

/// Deletes every plain file under directory and removes the subdirectories it empties; returns the code that ended its listing.
/// *kept, when given, is set when any entry of directory stayed.
APIRET remove_tree(const char *directory, bool *kept = nullptr);

/// The same walk, deleting only the plain files whose names match pattern.
APIRET remove_matching(const char *directory, const char *pattern, bool *kept = nullptr);

// What stays, said in a dry run (kept.cpp): a line for the entry name[0,
// length) of the directory path[0, prefix), which ends in "", with why it
// stays. A real run prints nothing of it.

/// For a reason of the walk's own.
void keep_entry(const char *path, size_t prefix, const char *name, size_t length, bool is_directory,
                const char *reason);
/// For the attribute word that kept the walk from asking for it, or the
/// host's own reason where it gives one.
void keep_marked(const char *path, size_t prefix, const char *name, size_t length,
                 ULONG attributes);
/// What a directory's own walk found of it: emptied, something left in it,
/// or its listing refused (ERROR_ACCESS_DENIED, a directory never walked).
enum Inside { INSIDE_EMPTY, INSIDE_KEPT, INSIDE_UNLISTED };
Inside inside_of(APIRET listed, bool kept);
/// For the code DosDelete or DosDeleteDir refused it with; inside for a
/// directory.
void keep_refused(const char *path, size_t prefix, const char *name, size_t length,
                  bool is_directory, APIRET rc, Inside inside);
/// Whether an entry whose removal answered rc is still there: not when it
/// went, nor when it was already gone.
bool leaves_entry(APIRET rc, bool is_directory);

/// True when name matches the kill pattern (name part and extension part, case ignored).
bool name_matches(const char *name, const char *pattern);

// A piece of a name or pattern: where it starts in the text, and how long it is.
struct NamePart {
    const char *start;
    size_t length;
};

/// True and both parts, or false when the text yields fewer than two.
bool split_name(const char *text, NamePart *name, NamePart *extension);

/// True when the upper-cased file part s matches the upper-cased pattern part p.
bool part_matches(const char *s, const char *p);

#endif
