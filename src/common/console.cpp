#include "common/console.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

RunTally run_tally;

const char DELETED_FILE[] = "Deleted File ==> ";
const char REMOVED_DIRECTORY[] = "Removed Directory ==> ";

void print_text(const char *text, size_t length)
{
    // Nothing can be done about a console that refuses output.
    (void)write_stdout(text, length);
}

void print_line(const char *head, const char *tail)
{
    char line[2 * CCHMAXPATH];
    size_t h = strlen(head);
    size_t t = strlen(tail);

    if (h + t + 1 > sizeof(line)) {
        print_text(head, h);
        print_text(tail, t);
        print_text("\n", 1);
        return;
    }
    memcpy(line, head, h);
    memcpy(line + h, tail, t);
    line[h + t] = '\n';
    print_text(line, h + t + 1);
}

void print_count_line(uint32_t count, const char *tail)
{
    char line[64];
    int n = snprintf(line, sizeof(line), "%" PRIu32 "%s\n", count, tail);

    print_text(line, static_cast<size_t>(n));
}

void print_free_space_line(bool shrank, uint64_t change, uint64_t available)
{
    char line[96];
    int n = snprintf(line, sizeof(line), "%s%" PRIu64 " bytes freed; %" PRIu64 " bytes available\n",
                     shrank ? "-" : "", change, available);

    print_text(line, static_cast<size_t>(n));
}
