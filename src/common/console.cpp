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

// Control characters are shown as "?", so that no name can end a line or
// reach the terminal as a control sequence.
static void copy_shown(char *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = c < 0x20 || c == 0x7F ? '?' : text[i];
    }
}

static void print_shown(const char *text, size_t length)
{
    char chunk[2 * CCHMAXPATH];

    for (size_t at = 0; at < length; at += sizeof(chunk)) {
        size_t n = length - at < sizeof(chunk) ? length - at : sizeof(chunk);
        copy_shown(chunk, text + at, n);
        print_text(chunk, n);
    }
}

void print_line(const char *head, const char *tail)
{
    char line[2 * CCHMAXPATH];
    size_t h = strlen(head);
    size_t t = strlen(tail);

    if (h + t + 1 > sizeof(line)) {
        print_shown(head, h);
        print_shown(tail, t);
        print_text("\n", 1);
        return;
    }
    copy_shown(line, head, h);
    copy_shown(line + h, tail, t);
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
