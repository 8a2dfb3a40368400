// The depth-first removal walk and the kill-pattern name test.
#ifndef SKRUB_REMOVAL_H
#define SKRUB_REMOVAL_H

#include <stddef.h>

#include "platform/platform.h"

/// Deletes every plain file under directory and removes the subdirectories it empties; returns the code that ended its listing.
APIRET remove_tree(const char *directory);

/// The same walk, deleting only the plain files whose names match pattern.
APIRET remove_matching(const char *directory, const char *pattern);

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
