// Output lines and the run's tally, shared by the driver and the walks.
#ifndef SKRUB_CONSOLE_H
#define SKRUB_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

struct RunTally {
    uint32_t files_deleted;
    uint32_t dirs_removed;
    bool dry_run;  // lines say what would go
};

extern RunTally run_tally;

extern const char DELETED_FILE[];       // "Deleted File ==> "
extern const char REMOVED_DIRECTORY[];  // "Removed Directory ==> "
extern const char WOULD_DELETE_FILE[];       // "Would Delete File ==> "
extern const char WOULD_REMOVE_DIRECTORY[];  // "Would Remove Directory ==> "

/// The head of a file's line, or a directory's, as the run is real or dry.
const char *deleted_file_head();
const char *removed_directory_head();

/// Takes the console's character set for the lines that follow.
void open_console();

/// Writes head, tail and a line break as one line, flushed; in tail, a
/// character the console would take as a control, or could not decode,
/// shows as "?". head is the program's own plain ASCII (DELETED_FILE...).
void print_line(const char *head, const char *tail);

/// Writes the number in plain decimal, then tail, as one line.
void print_count_line(uint32_t count, const char *tail);

/// Writes "<gained> bytes freed; <available> bytes available", gained signed.
void print_free_space_line(bool shrank, uint64_t change, uint64_t available);

/// Writes text as it stands, flushed; the usage screen builds its own lines.
void print_text(const char *text, size_t length);

#endif
