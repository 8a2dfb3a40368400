#include <string.h>

#include "common/console.h"
#include "driver/driver.h"
#include "platform/platform.h"

enum Glyph { TOP_LEFT, HORIZONTAL, TOP_RIGHT, VERTICAL, BOTTOM_LEFT, BOTTOM_RIGHT };

// Frame glyphs by ConsoleCharset: ASCII stand-ins, code page 437, UTF-8.
static const char *const GLYPHS[3][6] = {
    {"+", "-", "+", "|", "+", "+"},
    {"\xDA", "\xC4", "\xBF", "\xB3", "\xC0", "\xD9"},
    {"\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\x90", "\xE2\x94\x82", "\xE2\x94\x94",
     "\xE2\x94\x98"},
};

static const size_t INDENT = 11;  // before the title box
static const size_t TITLE_WIDTH = 55;
static const size_t ROW_WIDTH = 76;

static constexpr char TITLE[] = "Quillerbanth's OS/2 subdirectory/file removal utility";
static_assert(sizeof(TITLE) - 1 + 2 == TITLE_WIDTH, "title box");

// Stored once, printed twice; '=' stands for the horizontal glyph.
static constexpr char BANNER[] =
    "===============<SKRUB v. 1.14 = 04.November.1995 02:58>===============";
static_assert(sizeof(BANNER) - 1 == ROW_WIDTH - 6, "banner");

// Padded with blanks to ROW_WIDTH when printed.
static constexpr const char *ROWS[] = {
    " Execute as follows:   (1) skrub aaa [kill pattern 1]..[kp n] or",
    "                       (2) skrub x:\\yy\\zz\\aaa [kp 1] [kp 2] ... [kp n] or",
    "                       (3) skrub \\yy\\zz\\aaa [kp 1] [kp 2] ... [kp n] where",
    "  (1) aaa is a subdirectory directly under the current directory (relative)",
    "  (2) disk and directory explicitly specified (disk absolute)",
    "  (3) disk is taken as current disk but directory is explicit (dir absolute)",
    "",
    " If no kill patterns, all subdirectories and files under aaa will be",
    "   deleted.  Files will be deleted even if they are marked 'read-only' via",
    "   the attrib command.  Files in use by another process or current",
    "   directories prevent removal.  Optional kill patterns will remove only",
    "   pattern specified files (*.lll lll.* ll*.* *.ll* ll*.ll* l?l.?l etc. --",
    "   where 'l' is any standard filename/extension letter or number).",
    "   If all files in a subdirectory are deleted the subdirectory is removed.",
    "  Result: 0 done, -1 usage, -2/-3 no current disk/directory, -10 bad path",
    "  x: must be followed by a backslash: C:\\dir works, C:dir is refused (-10)",
};

// What was added to the command since the screen was drawn, after the
// screen when help is asked for; plain ASCII in every character set.
static constexpr const char *ADDED[] = {
    " -n, --dry-run  anywhere among the arguments: print what the run would",
    "                delete and remove, and change nothing",
    " -V, --version  alone: print the version and the licence",
};

template <size_t N> static constexpr bool rows_fit(const char *const (&rows)[N], size_t width)
{
    for (const char *row : rows) {
        size_t n = 0;
        while (row[n] != '\0')
            n++;
        if (n > width)
            return false;
    }
    return true;
}
static_assert(rows_fit(ROWS, ROW_WIDTH), "help row wider than its box");
static_assert(rows_fit(ADDED, ROW_WIDTH + 2), "added line wider than the screen");

// At most 78 glyphs of 3 bytes and a line break.
struct Line {
    char text[256];
    size_t length;
};

static void put(Line *line, const char *text, size_t count = 1)
{
    size_t n = strlen(text);

    while (count-- > 0 && line->length + n < sizeof(line->text)) {
        memcpy(line->text + line->length, text, n);
        line->length += n;
    }
}

// The banner between three horizontals on either side.
static void put_banner(Line *line, const char *const *glyphs)
{
    put(line, glyphs[HORIZONTAL], 3);
    for (const char *p = BANNER; *p != '\0'; p++) {
        char c[2] = {*p, '\0'};
        put(line, *p == '=' ? glyphs[HORIZONTAL] : c);
    }
    put(line, glyphs[HORIZONTAL], 3);
}

static void print_and_clear(Line *line)
{
    put(line, "\n");
    print_text(line->text, line->length);
    line->length = 0;
}

static void print_screen()
{
    ConsoleCharset charset = console_charset();
    const char *const *g = GLYPHS[charset == CONSOLE_CP437 ? 1 : charset == CONSOLE_UTF8 ? 2 : 0];
    Line line;

    line.length = 0;
    put(&line, " ", INDENT);
    put(&line, g[TOP_LEFT]);
    put(&line, g[HORIZONTAL], TITLE_WIDTH);
    put(&line, g[TOP_RIGHT]);
    print_and_clear(&line);

    put(&line, " ", INDENT);
    put(&line, g[VERTICAL]);
    put(&line, TITLE);
    put(&line, " ", 2);
    put(&line, g[VERTICAL]);
    print_and_clear(&line);

    put(&line, " ", INDENT);
    put(&line, g[BOTTOM_LEFT]);
    put(&line, g[HORIZONTAL], TITLE_WIDTH);
    put(&line, g[BOTTOM_RIGHT]);
    print_and_clear(&line);

    put(&line, g[TOP_LEFT]);
    put_banner(&line, g);
    put(&line, g[TOP_RIGHT]);
    print_and_clear(&line);

    for (const char *row : ROWS) {
        put(&line, g[VERTICAL]);
        put(&line, row);
        put(&line, " ", ROW_WIDTH - strlen(row));
        put(&line, g[VERTICAL]);
        print_and_clear(&line);
    }

    put(&line, g[BOTTOM_LEFT]);
    put_banner(&line, g);
    put(&line, g[BOTTOM_RIGHT]);
    print_and_clear(&line);
}

void print_usage()
{
    print_screen();
    DosExit(EXIT_PROCESS, -1);
}

void print_help()
{
    print_screen();
    Line line;
    line.length = 0;
    for (const char *text : ADDED) {
        put(&line, text);
        print_and_clear(&line);
    }
    DosExit(EXIT_PROCESS, -1);
}

void print_version()
{
    static const char TEXT[] = "skrub " SKRUB_VERSION "\n"
                               "Copyright (c) 2026 the skrub authors; BSD 2-Clause licence\n";
    print_text(TEXT, sizeof(TEXT) - 1);
    DosExit(EXIT_PROCESS, 0);
}
