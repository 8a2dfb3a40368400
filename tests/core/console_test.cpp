#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

struct ShownCase {
    ConsoleCharset charset;
    const char *name;   // a file directly in C:\OLD
    const char *shown;  // its name in the "Deleted File" line
};

std::string case_name(const ::testing::TestParamInfo<ShownCase> &info)
{
    static const char *const charsets[] = {"Ascii", "Cp437", "Utf8"};
    return charsets[info.param.charset] + std::to_string(info.index);
}

class ShownNames : public CoreTest, public ::testing::WithParamInterface<ShownCase> {};

// Whatever a name holds, the line shows only what the console's character
// set draws; the rest prints as "?", so no name ends a line or sends a
// control sequence.
TEST_P(ShownNames, ControlsAndUndecodableBytesShowAsQuestionMarks)
{
    const ShownCase &c = GetParam();
    fake::set_charset(c.charset);
    fake::add_file(std::string("C:\\OLD\\") + c.name);

    EXPECT_EQ(fake::run({"skrub", "old"}), 0);
    const std::vector<std::string> lines = fake::output_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("Deleted File ==> C:\\OLD\\") + c.shown)
        << "charset " << c.charset;
    EXPECT_EQ(lines.size(), 5u) << fake::output();
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, ShownNames,
    ::testing::Values(
        // C0 controls and DEL, in every set.
        ShownCase{CONSOLE_UTF8, "a\nb\rc\x1b[2J\x7f", "a?b?c?[2J?"},
        ShownCase{CONSOLE_CP437, "a\nb\x1b\x7f", "a?b??"},
        ShownCase{CONSOLE_ASCII, "a\tb\x1b\x7f", "a?b??"},
        // UTF-8: C1 controls (CSI, NEL, U+009F) as one "?" each.
        ShownCase{CONSOLE_UTF8,
                  "a\xc2\x9b"
                  "2Jb\xc2\x85"
                  "c\xc2\x80\xc2\x9f",
                  "a?2Jb?c??"},
        // UTF-8: characters on either side of C1 stay.
        ShownCase{CONSOLE_UTF8, "\xc2\xa0\xc3\xa9\xe2\x94\x80\xef\xbf\xbd\xf0\x9f\x98\x80",
                  "\xc2\xa0\xc3\xa9\xe2\x94\x80\xef\xbf\xbd\xf0\x9f\x98\x80"},
        // UTF-8: bytes that are not well-formed UTF-8 are one "?" each: raw
        // C1 bytes, stray and truncated sequences, overlong forms,
        // surrogates, code points past U+10FFFF.
        ShownCase{CONSOLE_UTF8,
                  "\x9b"
                  "2J\x85\xff\xfe",
                  "?2J???"},
        ShownCase{CONSOLE_UTF8, "\xe2\x94.\xc2", "??.?"},
        ShownCase{CONSOLE_UTF8, "\xc0\xaf\xc1\x9b\xe0\x82\x9b", "???????"},
        ShownCase{CONSOLE_UTF8, "\xed\xa0\x80\xf4\x90\x80\x80\xf5\x80", "?????????"},
        // Code page 437 draws 0x80 to 0xFF.
        ShownCase{CONSOLE_CP437, "\x80\x85\x9b\x9f\xa0\xc2\x9b\xff",
                  "\x80\x85\x9b\x9f\xa0\xc2\x9b\xff"},
        // Long names, read eight bytes at a time after "C:\OLD\": a
        // control at either end of a word, the edges of the plain range
        // (0x1F and 0x7F go, space and "~" stay), a character across a
        // word's end, and plain runs on either side that pass whole.
        ShownCase{CONSOLE_UTF8,
                  "a\x01"
                  "bcdefg\x02"
                  "hijklmnopqrstuvwxyz0123456789",
                  "a?bcdefg?hijklmnopqrstuvwxyz0123456789"},
        ShownCase{CONSOLE_ASCII,
                  "abcdefgh\x1f ~ijklmn\x7f"
                  "opqrstuvwxyz",
                  "abcdefgh? ~ijklmn?opqrstuvwxyz"},
        ShownCase{CONSOLE_UTF8,
                  "abcdefghijklmn\xc3\xa9"
                  "opqrstuv\x9b"
                  "wxyz0123",
                  "abcdefghijklmn\xc3\xa9"
                  "opqrstuv?wxyz0123"},
        ShownCase{CONSOLE_CP437,
                  "abcdefghijklmnop\xb3qrstuvwx\x1b"
                  "yz",
                  "abcdefghijklmnop\xb3qrstuvwx?yz"},
        ShownCase{CONSOLE_ASCII, "abcdefghijklmnop\xc3\xa9qrstuvwxyz",
                  "abcdefghijklmnop??qrstuvwxyz"},
        // An unknown set: nothing past ASCII is trusted.
        ShownCase{CONSOLE_ASCII,
                  "\x9b"
                  "2J\xc2\x85\xc3\xa9\xff",
                  "?2J?????"}),
    case_name);

}  // namespace

namespace {

// The directory's part of a line is shown once for all its entries: what
// it shows is what the whole path would, a sequence cut short at the "\"
// included, for every entry after the first.
TEST_F(CoreTest, EntriesOfADirectoryShowItsPathAsTheFirstOneDoes)
{
    fake::set_charset(CONSOLE_UTF8);
    fake::add_file("C:\\OLD\\\x1b\xc3\xa9\xc3\\A");
    fake::add_file("C:\\OLD\\\x1b\xc3\xa9\xc3\\B\x85");
    fake::add_file("C:\\OLD\\\x1b\xc3\xa9\xc3\\C");

    EXPECT_EQ(fake::run({"skrub", "old"}), 0);
    const std::vector<std::string> lines = fake::output_lines();
    ASSERT_GE(lines.size(), 4u) << fake::output();
    EXPECT_EQ(lines[0], "Deleted File ==> C:\\OLD\\?\xc3\xa9?\\A");
    EXPECT_EQ(lines[1], "Deleted File ==> C:\\OLD\\?\xc3\xa9?\\B?");
    EXPECT_EQ(lines[2], "Deleted File ==> C:\\OLD\\?\xc3\xa9?\\C");
    EXPECT_EQ(lines[3], "Removed Directory ==> C:\\OLD\\?\xc3\xa9?");
}

}  // namespace
