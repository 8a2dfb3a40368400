#include "common/console.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "common/utf8.h"
#include "platform/platform.h"

RunTally run_tally;

static const char DELETED_FILE[] = "Deleted File ==> ";
static const char REMOVED_DIRECTORY[] = "Removed Directory ==> ";
static const char WOULD_DELETE_FILE[] = "Would Delete File ==> ";
static const char WOULD_REMOVE_DIRECTORY[] = "Would Remove Directory ==> ";

const char *deleted_file_head() { return run_tally.dry_run ? WOULD_DELETE_FILE : DELETED_FILE; }

const char *removed_directory_head()
{
    return run_tally.dry_run ? WOULD_REMOVE_DIRECTORY : REMOVED_DIRECTORY;
}

void print_text(const char *text, size_t length)
{
    // Nothing can be done about a console that refuses output.
    (void)write_stdout(text, length);
}

static ConsoleCharset charset = CONSOLE_ASCII;

void open_console() { charset = console_charset(); }

// Bytes of the character at s; *shown is false for one the console takes as
// a control or cannot decode, which then prints as a single "?". No name
// can so end a line or reach the terminal as a control sequence.
static size_t next_character(const unsigned char *s, size_t left, bool *shown)
{
    *shown = false;
    if (s[0] < 0x20 || s[0] == 0x7F)
        return 1;
    if (s[0] < 0x80 || charset == CONSOLE_CP437) {
        // Code page 437 draws 0x80 to 0xFF, 0x80 to 0x9F included.
        *shown = true;
        return 1;
    }
    // Any other 8-bit set may take 0x80 to 0x9F as C1 controls, and which
    // of the rest it draws is not known: none is trusted.
    if (charset != CONSOLE_UTF8)
        return 1;
    size_t n = utf8_length(s, left);
    if (n == 0)
        return 1;  // each byte of a malformed sequence is one "?"
    // U+0080 to U+009F are the C1 controls.
    *shown = !(s[0] == 0xC2 && s[1] < 0xA0);
    return n;
}

// A line gathered for one write; text that does not fit goes out in parts.
struct LineBuffer {
    char text[2 * CCHMAXPATH];
    size_t length;
};

static void put_bytes(LineBuffer *line, const char *bytes, size_t n)
{
    if (line->length + n > sizeof(line->text)) {
        print_text(line->text, line->length);
        line->length = 0;
    }
    memcpy(line->text + line->length, bytes, n);
    line->length += n;
}

// True when none of the eight bytes of word is past 0x7E or below 0x20: each
// then shows as it stands, in every character set the console may have.
// A byte below 0x20 borrows in word - 0x20..20 and so sets its top bit
// where the byte's own is clear; 0x7F is the byte that turns to 0 under
// ^ 0x7F..7F (the same test against 0x01..01). Either test may also flag
// a plain byte above a flagged one, never a word with none.
static bool plain_word(uint64_t word)
{
    const uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
    uint64_t del = word ^ (0x7F * ones);
    return ((word | ((word - 0x20 * ones) & ~word) | ((del - ones) & ~del)) & tops) == 0;
}

static bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The shown form of s[0, left) into out, which has room for left bytes
// (the form is never longer); its length. Plain ASCII passes eight bytes
// at a time; only a control or a byte past 0x7F is decoded.
static size_t shown_form(const unsigned char *s, size_t left, char *out)
{
    char *start = out;
    while (left > 0) {
        uint64_t word;
        if (left >= 8 && (memcpy(&word, s, 8), plain_word(word))) {
            memcpy(out, &word, 8);
            out += 8;
            s += 8;
            left -= 8;
            continue;
        }
        if (plain_byte(s[0])) {
            *out++ = static_cast<char>(*s++);
            left--;
            continue;
        }
        bool shown;
        size_t n = next_character(s, left, &shown);
        if (shown)
            memcpy(out, s, n);
        else
            *out = '?';
        out += shown ? n : 1;
        s += n;
        left -= n;
    }
    return static_cast<size_t>(out - start);
}

static void put_shown(LineBuffer *line, const char *text, size_t left)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);

    if (line->length + left <= sizeof(line->text)) {
        line->length += shown_form(s, left, line->text + line->length);
        return;
    }
    while (left > 0) {
        bool shown;
        size_t n = next_character(s, left, &shown);
        put_bytes(line, shown ? reinterpret_cast<const char *>(s) : "?", shown ? n : 1);
        s += n;
        left -= n;
    }
}

void print_line(const char *head, const char *tail)
{
    LineBuffer line;

    // The head is the program's own text, plain ASCII: it goes as it stands.
    line.length = strlen(head);
    memcpy(line.text, head, line.length);
    put_shown(&line, tail, strlen(tail));
    put_bytes(&line, "\n", 1);
    print_text(line.text, line.length);
}

void start_lines(LineStart *start, const char *head, const char *directory, size_t length)
{
    // Each is shorter than CCHMAXPATH: both fit.
    size_t h = strnlen(head, CCHMAXPATH - 1);
    if (length > CCHMAXPATH - 1)
        length = CCHMAXPATH - 1;
    memcpy(start->text, head, h);
    start->length = h + shown_form(reinterpret_cast<const unsigned char *>(directory), length,
                                   start->text + h);
}

// A kept start and a name too long to follow it in its buffer, in parts.
static void print_long_entry_line(const LineStart *start, const char *name, size_t length)
{
    LineBuffer line;
    line.length = 0;
    put_bytes(&line, start->text, start->length);
    put_shown(&line, name, length);
    put_bytes(&line, "\n", 1);
    print_text(line.text, line.length);
}

void print_entry_line(LineStart *start, const char *name, size_t length)
{
    if (start->length + length + 1 > sizeof(start->text)) {
        print_long_entry_line(start, name, length);
        return;
    }
    // After the kept start, which the next line writes over.
    char *end = start->text + start->length;
    end += shown_form(reinterpret_cast<const unsigned char *>(name), length, end);
    *end++ = '\n';
    print_text(start->text, static_cast<size_t>(end - start->text));
}

void print_kept_line(bool is_directory, const char *directory, size_t length, const char *name,
                     size_t name_length, const char *reason)
{
    static const char FILE_HEAD[] = "Would Keep File ==> ";
    static const char DIRECTORY_HEAD[] = "Would Keep Directory ==> ";
    LineBuffer line;
    line.length = 0;
    if (is_directory)
        put_bytes(&line, DIRECTORY_HEAD, sizeof(DIRECTORY_HEAD) - 1);
    else
        put_bytes(&line, FILE_HEAD, sizeof(FILE_HEAD) - 1);
    put_shown(&line, directory, length);
    put_shown(&line, name, name_length);
    // The driver cuts a drive's root to "C:"; it is shown as typed.
    if (name_length == 0 && length == 2 && directory[1] == ':')
        put_bytes(&line, "\\", 1);
    put_bytes(&line, " (", 2);
    put_bytes(&line, reason, strlen(reason));
    put_bytes(&line, ")\n", 2);
    print_text(line.text, line.length);
}

void print_warning(const char *text)
{
    LineBuffer line;
    line.length = 0;
    put_bytes(&line, "skrub: ", 7);
    put_shown(&line, text, strlen(text));
    put_bytes(&line, "\n", 1);
    // Nothing can be done about a console that refuses it either.
    (void)write_stderr(line.text, line.length);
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
