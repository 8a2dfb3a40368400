// Output lines and the run's tally, shared by the driver and the walks.
#ifndef SKRUB_CONSOLE_H
#define SKRUB_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

struct RunTally {
    uint32_t files_deleted;
    uint32_t dirs_removed;
    bool dry_run;  // lines say what would go
};

extern RunTally run_tally;

/// The head of a file's line, or a directory's, as the run is real or dry:
/// "Deleted File ==> " or "Would Delete File ==> ", "Removed Directory ==> "
/// or "Would Remove Directory ==> ".
const char *deleted_file_head();
const char *removed_directory_head();

/// Takes the console's character set for the lines that follow.
void open_console();

/// Writes head, tail and a line break as one line, flushed; in tail, a
/// character the console would take as a control, or could not decode,
/// shows as "?". head is the program's own plain ASCII.
void print_line(const char *head, const char *tail);

/// The start of the lines of one directory's entries: head and the shown
/// form of the directory's path up to and including its final "\", kept so
/// that each line shows only its entry's name.
struct LineStart {
    char text[2 * CCHMAXPATH];
    size_t length;
};

/// Keeps head and the shown form of directory[0, length), which ends in
/// "\"; each is shorter than CCHMAXPATH.
void start_lines(LineStart *start, const char *head, const char *directory, size_t length);

/// Writes the line print_line would for the kept head and the directory's
/// path followed by name[0, length).
void print_entry_line(LineStart *start, const char *name, size_t length);

/// Writes "Would Keep File ==> " or "Would Keep Directory ==> ", the shown
/// form of directory[0, length) and of name[0, name_length), then " (",
/// reason and ")", as one line. reason is the program's own plain ASCII.
void print_kept_line(bool is_directory, const char *directory, size_t length, const char *name,
                     size_t name_length, const char *reason);

/// Writes "skrub: ", text and a line break to standard error.
void print_warning(const char *text);

/// Writes the number in plain decimal, then tail, as one line.
void print_count_line(uint32_t count, const char *tail);

/// Writes "<gained> bytes freed; <available> bytes available", gained signed.
void print_free_space_line(bool shrank, uint64_t change, uint64_t available);

/// Writes text as it stands, flushed; the usage screen builds its own lines.
void print_text(const char *text, size_t length);

#endif
