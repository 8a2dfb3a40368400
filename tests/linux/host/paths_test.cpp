// Path forms and case-insensitive resolution, seen through the calls.
#include "host_fixture.h"

using host_paths = HostTree;

TEST_F(host_paths, MalformedPathsNameNothing)
{
    file("F");
    dir("D");
    std::string rest = dos("F").substr(2);  // "\tmp\...\F"
    struct Case {
        std::string path;
        APIRET expected;
    } cases[] = {
        {"1:\\X", ERROR_INVALID_DRIVE},
        {"1:" + rest, ERROR_INVALID_DRIVE},
        {"D:" + rest, ERROR_INVALID_DRIVE},
        {"@:" + rest, ERROR_INVALID_DRIVE},
        {dos("F:"), ERROR_PATH_NOT_FOUND},
        {":" + rest, ERROR_PATH_NOT_FOUND},
        {"C:\\" + rest, ERROR_PATH_NOT_FOUND},  // leading "\\"
        {"\\" + rest, ERROR_PATH_NOT_FOUND},
        {dos() + "\\\\F", ERROR_PATH_NOT_FOUND},
        {dos("F\\"), ERROR_PATH_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
        {dos(std::string(256 - dos().size(), 'F')), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DosDelete(c.path.c_str()), c.expected) << c.path;
        EXPECT_EQ(DosDeleteDir(c.path.c_str()), c.expected) << c.path;
    }
    EXPECT_TRUE(exists("F"));

    APIRET end;
    for (const char *pattern : {"1:\\X\\*.*", "D:\\*.*", "c:\\A:B\\*.*"}) {
        list_all(pattern, &end);
        EXPECT_EQ(end, std::string(pattern)[0] == 'c' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_DRIVE)
            << pattern;
    }
    // The drive letter in either case.
    EXPECT_EQ(DosDeleteDir(("c" + dos("D").substr(1)).c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(("c" + dos("F").substr(1)).c_str()), NO_ERROR);
}

TEST_F(host_paths, LinuxSyntaxNeverResolves)
{
    dir("sub");
    file("sub/f");
    enter("");
    for (std::string path : {host("sub/f"), std::string("sub/f"), dos("sub/f"),
                             std::string("./sub\\f"), std::string("sub\\./f")})
        EXPECT_NE(DosDelete(path.c_str()), NO_ERROR) << path;
    EXPECT_TRUE(exists("sub/f"));
    EXPECT_EQ(DosDelete("sub\\f"), NO_ERROR);
}

TEST_F(host_paths, DotComponentsAndRelativeForms)
{
    dir("a");
    dir("a/b");
    for (const char *f : {"x", "y", "z", "w"})
        file(f);
    enter("a/b");
    EXPECT_EQ(DosDelete("..\\..\\x"), NO_ERROR);
    EXPECT_EQ(DosDelete(".\\..\\.\\..\\y"), NO_ERROR);
    // ".." at the root stays there.
    std::string rest = dos("z").substr(3);
    EXPECT_EQ(DosDelete(("C:\\..\\..\\..\\" + rest).c_str()), NO_ERROR);
    // "C:" without "\" is relative to the working directory.
    EXPECT_EQ(DosDelete("C:..\\..\\w"), NO_ERROR);
    for (const char *f : {"x", "y", "z", "w"})
        EXPECT_FALSE(exists(f)) << f;
}

// "." and ".." are shortened by their text, before any directory is seen.
TEST(host_parse_path, DotComponentsAreShortenedByTheirText)
{
    struct Case {
        const char *path;
        bool absolute;
        const char *components;  // joined by "\"
    } cases[] = {
        {"A\\.\\B", false, "A\\B"},
        {"A\\B\\..\\C", false, "A\\C"},
        {"X\\Y\\Z\\..\\..\\Y", false, "X\\Y"},
        {".\\A\\.", false, "A"},
        {"A\\..", false, "."},
        {".", false, "."},
        {"C:.", false, "."},
        {"..\\..\\A", false, "..\\..\\A"},
        {"A\\..\\..\\B\\..", false, ".."},
        {"C:..\\A", false, "..\\A"},
        {"C:\\..\\A", true, "A"},
        {"\\A\\..\\..\\B", true, "B"},
        {"C:\\A\\..", true, ""},
        {"...\\.A\\A.", false, "...\\.A\\A."},
    };
    for (const Case &c : cases) {
        host::PathParts parts;
        ASSERT_EQ(host::parse_path(c.path, &parts), NO_ERROR) << c.path;
        std::string joined;
        for (size_t i = 0; i < parts.count; i++)
            joined += (i ? "\\" : "") + std::string(parts.text + parts.offset[i], parts.length[i]);
        EXPECT_EQ(parts.absolute, c.absolute) << c.path;
        EXPECT_EQ(joined, c.components) << c.path;
    }
    // The text is checked whole before it is shortened.
    for (const char *path : {"A\\..\\", "A\\\\..\\B", "A\\..\\\\B", "..\\"}) {
        host::PathParts parts;
        EXPECT_EQ(host::parse_path(path, &parts), ERROR_PATH_NOT_FOUND) << path;
    }
}

// Every use of a path typed with ".." names the directory its text names:
// what it spells on the way may be gone, or be a link.
TEST_F(host_paths, DotDotNamesWhatItsTextNames)
{
    dir("x");
    dir("x/y");
    file("x/y/f");
    dir("x/y/z");
    dir("elsewhere");
    dir("elsewhere/in");
    dir("elsewhere/y");
    file("elsewhere/y/f");
    link(host("elsewhere/in"), "x/link");
    ASSERT_EQ(DosDeleteDir(dos("x\\y\\z").c_str()), NO_ERROR);

    APIRET end;
    EXPECT_EQ(list_all(dos("x\\y\\z\\..\\..\\y\\*.*"), &end).size(), size_t(3)) << end;
    EXPECT_EQ(DosDelete(dos("x\\link\\..\\y\\f").c_str()), NO_ERROR);
    EXPECT_TRUE(exists("elsewhere/y/f"));  // where the kernel's ".." would lead
    EXPECT_FALSE(exists("x/y/f"));
    // A path ending in ".." names the directory before it, to be removed
    // like any other once it is empty.
    EXPECT_EQ(DosDeleteDir(dos("x\\y\\z\\..").c_str()), NO_ERROR);
    EXPECT_FALSE(exists("x/y"));
    EXPECT_EQ(DosDeleteDir(dos("x\\none\\..").c_str()), ERROR_ACCESS_DENIED);  // x holds link
    EXPECT_TRUE(exists("x/link"));
    EXPECT_TRUE(exists("elsewhere/in"));
}

TEST_F(host_paths, CaseIsIgnoredForAsciiLettersOnly)
{
    dir("Old");
    file("Old/Data.Txt");
    file("\xc3\xa4"
         "b");  // "äb"
    EXPECT_EQ(DosDelete(dos("OLD\\data.TXT").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(dos("oLD").c_str()), NO_ERROR);
    EXPECT_FALSE(exists("Old"));
    // "Ä" is not "ä": UTF-8 bytes compare as they are.
    EXPECT_EQ(DosDelete(dos("\xc3\x84"
                            "B")
                            .c_str()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(dos("\xc3\xa4"
                            "B")
                            .c_str()),
              NO_ERROR);
}

TEST_F(host_paths, NamesDifferingOnlyInCaseAreAmbiguous)
{
    file("x");
    file("X");
    dir("d");
    dir("D");
    file("d/f");
    // Even the exact spelling is refused: no guess.
    EXPECT_EQ(DosDelete(dos("x").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDelete(dos("d\\f").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDeleteDir(dos("D").c_str()), ERROR_PATH_NOT_FOUND);
    APIRET end;
    list_all(dos("d\\*.*"), &end);
    EXPECT_EQ(end, ERROR_PATH_NOT_FOUND);
    for (const char *f : {"x", "X", "d", "D", "d/f"})
        EXPECT_TRUE(exists(f)) << f;
}
