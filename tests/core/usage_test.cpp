#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The screen as drawn with box-drawing characters.
const Lines SCREEN = {
    "           ┌───────────────────────────────────────────────────────┐",
    "           │Quillerbanth's OS/2 subdirectory/file removal utility  │",
    "           └───────────────────────────────────────────────────────┘",
    "┌──────────────────<SKRUB v. 1.14 ─ 04.November.1995 02:58>──────────────────┐",
    "│ Execute as follows:   (1) skrub aaa [kill pattern 1]..[kp n] or            │",
    "│                       (2) skrub x:\\yy\\zz\\aaa [kp 1] [kp 2] ... [kp n] or   │",
    "│                       (3) skrub \\yy\\zz\\aaa [kp 1] [kp 2] ... [kp n] where  │",
    "│  (1) aaa is a subdirectory directly under the current directory (relative) │",
    "│  (2) disk and directory explicitly specified (disk absolute)               │",
    "│  (3) disk is taken as current disk but directory is explicit (dir absolute)│",
    "│                                                                            │",
    "│ If no kill patterns, all subdirectories and files under aaa will be        │",
    "│   deleted.  Files will be deleted even if they are marked 'read-only' via  │",
    "│   the attrib command.  Files in use by another process or current          │",
    "│   directories prevent removal.  Optional kill patterns will remove only    │",
    "│   pattern specified files (*.lll lll.* ll*.* *.ll* ll*.ll* l?l.?l etc. --  │",
    "│   where 'l' is any standard filename/extension letter or number).          │",
    "│   If all files in a subdirectory are deleted the subdirectory is removed.  │",
    "│  Result: 0 done, -1 usage, -2/-3 no current disk/directory, -10 bad path   │",
    "│  x: must be followed by a backslash: C:\\dir works, C:dir is refused (-10)  │",
    "└──────────────────<SKRUB v. 1.14 ─ 04.November.1995 02:58>──────────────────┘",
};

const char *const BOX[6] = {"┌", "─", "┐", "│", "└", "┘"};

struct Encoding {
    const char *name;
    ConsoleCharset charset;
    const char *glyphs[6];  // in the order of BOX
};

const Encoding ENCODINGS[] = {
    {"Cp437", CONSOLE_CP437, {"\xDA", "\xC4", "\xBF", "\xB3", "\xC0", "\xD9"}},
    {"Utf8", CONSOLE_UTF8, {"┌", "─", "┐", "│", "└", "┘"}},
    {"Ascii", CONSOLE_ASCII, {"+", "-", "+", "|", "+", "+"}},
};

std::string encode(std::string line, const Encoding &e)
{
    for (int i = 0; i < 6; i++) {
        const std::string box = BOX[i];
        for (size_t at = line.find(box); at != std::string::npos; at = line.find(box, at + 1))
            line.replace(at, box.size(), e.glyphs[i]);
    }
    return line;
}

// Characters: code points in UTF-8, bytes in the single-byte sets.
size_t width(const std::string &line, ConsoleCharset charset)
{
    size_t n = 0;
    for (unsigned char c : line)
        n += charset != CONSOLE_UTF8 || (c & 0xC0) != 0x80;
    return n;
}

class Usage : public CoreTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(Usage, PrintsTheScreenAndEndsWithMinusOne)
{
    const Encoding &e = GetParam();
    fake::set_charset(e.charset);
    std::string expected;
    for (const std::string &line : SCREEN)
        expected += encode(line, e) + "\n";

    EXPECT_EQ(fake::run({"skrub"}), -1);
    EXPECT_EQ(fake::output(), expected);
    EXPECT_EQ(fake::calls(), Lines{}) << "nothing is queried or deleted";
    const Lines lines = fake::output_lines();
    ASSERT_EQ(lines.size(), 21u);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(width(lines[i], e.charset), i < 3 ? 68u : 78u) << "line " << i + 1;
}

class Help : public CoreTest {};

// A person asking for help gets the screen and, after it, the lines for
// the dry run and the version, whatever directory bears the word; with a
// pattern after it, or written as a path, the word is a directory again.
TEST_F(Help, HelpWordsAloneShowTheScreenAndWhatWasAdded)
{
    fake::set_charset(CONSOLE_UTF8);
    EXPECT_EQ(fake::run({"skrub"}), -1);
    const std::string screen = fake::output();

    for (const std::vector<std::string> &arguments : {std::vector<std::string>{"skrub", "--help"},
                                                      {"skrub", "-h"},
                                                      {"skrub", "/?"},
                                                      {"skrub", "-H"},
                                                      {"skrub", "--Help"},
                                                      {"skrub", "-n", "--help"}}) {
        SCOPED_TRACE(arguments.back());
        fake::reset();
        fake::set_charset(CONSOLE_UTF8);
        fake::add_file("C:\\--HELP\\A.TXT");
        fake::add_file("C:\\-H\\A.TXT");

        EXPECT_EQ(fake::run(arguments), -1);
        const std::string out = fake::output();
        ASSERT_EQ(out.compare(0, screen.size(), screen), 0) << out;
        const std::string added = out.substr(screen.size());
        for (const char *word : {" -n", "--dry-run", "-V", "--version"})
            EXPECT_NE(added.find(word), std::string::npos) << word << " in\n" << added;
        const Lines lines = fake::output_lines();
        ASSERT_GT(lines.size(), 21u);
        for (size_t i = 21; i < lines.size(); i++)
            EXPECT_LE(lines[i].size(), 78u) << lines[i];
        EXPECT_EQ(fake::calls(), Lines{}) << "nothing is queried or deleted";
    }

    const std::vector<std::string> not_help[] = {
        {"skrub", "-h", "*.TXT"}, {"skrub", ".\\-h"}, {"skrub", "-help"}, {"skrub", "-?"}};
    for (const std::vector<std::string> &arguments : not_help) {
        SCOPED_TRACE(arguments[1]);
        fake::reset();
        fake::add_file("C:\\-H\\A.TXT");
        fake::add_file("C:\\-HELP\\A.TXT");
        fake::add_file("C:\\-?\\A.TXT");

        EXPECT_EQ(fake::run(arguments), 0);
        ASSERT_FALSE(fake::output_lines().empty());
        EXPECT_EQ(fake::output_lines()[0].rfind("Deleted File ==> ", 0), 0u) << fake::output();
    }
}

// The version words alone print the version and the licence and end with
// 0; touching nothing. With a pattern, or as a path, they are directories.
TEST_F(Help, VersionWordsAlonePrintTheVersion)
{
    for (const char *word : {"--version", "-V", "-v", "--VERSION"}) {
        SCOPED_TRACE(word);
        fake::reset();
        fake::add_file("C:\\-V\\A.TXT");

        EXPECT_EQ(fake::run({"skrub", word}), 0);
        EXPECT_EQ(fake::output_lines(),
                  (Lines{"skrub " SKRUB_VERSION,
                         "Copyright (c) 2026 the skrub authors; BSD 2-Clause licence"}));
        EXPECT_EQ(fake::calls(), Lines{}) << "nothing is queried or deleted";
    }
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"skrub", "-v", "*.TXT"}, {"skrub", ".\\-v"}}) {
        SCOPED_TRACE(arguments[1]);
        fake::reset();
        fake::add_file("C:\\-V\\A.TXT");

        EXPECT_EQ(fake::run(arguments), 0);
        ASSERT_FALSE(fake::output_lines().empty());
        EXPECT_EQ(fake::output_lines()[0].rfind("Deleted File ==> ", 0), 0u) << fake::output();
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, Usage, ::testing::ValuesIn(ENCODINGS),
                         [](const ::testing::TestParamInfo<Encoding> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
