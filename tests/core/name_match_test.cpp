#include <string>

#include "core_fixture.h"
#include "removal/removal.h"

namespace {

struct PartCase {
    const char *pattern;
    const char *part;
    bool matches;
};

class PartMatches : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartMatches, FollowsTheStarAndQuestionMarkRules)
{
    EXPECT_EQ(part_matches(GetParam().part, GetParam().pattern), GetParam().matches)
        << GetParam().pattern << " against " << GetParam().part;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartMatches,
    ::testing::Values(
        PartCase{"*", "ANYTHING", true}, PartCase{"AB*", "AB", true}, PartCase{"AB*", "ABCD", true},
        PartCase{"AB*X", "ABQ", true}, PartCase{"A?C", "ABC", true}, PartCase{"A?C", "AC", false},
        PartCase{"A?", "A", false}, PartCase{"*A", "BA", false}, PartCase{"*A", "*A", true},
        PartCase{"ABC", "ABCD", false}, PartCase{"ABCD", "ABC", false}, PartCase{"A", "A", true},
        PartCase{"?", "Z", true}, PartCase{"A*", "B", false},
        // "?" takes one character of UTF-8, whatever its length; any
        // other character must be the same character.
        PartCase{"CAF?", "CAF\xc3\xa9", true}, PartCase{"CAF??", "CAF\xc3\xa9", false},
        PartCase{"X?", "X\xf0\x9f\x98\x80", true}, PartCase{"X????", "X\xf0\x9f\x98\x80", false},
        PartCase{"?", "\xe2\x82\xac", true},
        PartCase{"\xc3\xa9?\xc3\xa9", "\xc3\xa9\xe2\x82\xac\xc3\xa9", true},
        PartCase{"\xc3\xa9*", "\xc3\xa9T\xc3\xa9", true}, PartCase{"?*", "\xf0\x9f\x98\x80", true},
        PartCase{"?Z*", "\xf0\x9f\x98\x80Y", false},
        // A malformed sequence counts byte by byte, in the name and
        // in the pattern: a lead byte alone is no "é".
        PartCase{"A??", "A\xff\xfe", true}, PartCase{"A?", "A\xff\xfe", false},
        PartCase{"??", "\xe2\x82", true}, PartCase{"??", "\xc0\xaf", true},
        PartCase{"\xc3?", "\xc3\xa9", false}, PartCase{"?", "\xc3\xa9", true},
        PartCase{"\xc3", "\xc3\xa9", false},
        // An unpaired surrogate's three-byte form is one character only
        // where the host writes one so (Windows); elsewhere it is
        // malformed.
        PartCase{"?", "\xed\xa0\x80", NAMES_HOLD_LONE_SURROGATES},
        PartCase{"???", "\xed\xa0\x80", !NAMES_HOLD_LONE_SURROGATES}));

struct NameCase {
    std::string pattern;
    std::string name;
    bool matches;
};

class NameMatches : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameMatches, ComparesNameAndExtension)
{
    EXPECT_EQ(name_matches(GetParam().name.c_str(), GetParam().pattern.c_str()), GetParam().matches)
        << GetParam().pattern << " against " << GetParam().name;
}

const std::string LONG(253, 'L');

std::string repeated(const std::string &text, size_t count)
{
    std::string out;
    while (count-- > 0)
        out += text;
    return out;
}
const std::string E84 = repeated("\xc3\xa9", 84);

INSTANTIATE_TEST_SUITE_P(
    Table, NameMatches,
    ::testing::Values(
        NameCase{"*.bak", "OLD.BAK", true}, NameCase{"*.bak", "old.Bak", true},
        NameCase{"*.BAK", "old.bakx", false}, NameCase{"*.*", "A.B", true},
        NameCase{"*.*", "README", false}, NameCase{"README", "README", false},
        NameCase{"*", "ANY.TXT", false}, NameCase{"*.TAR", "ARCHIVE.TAR.GZ", true},
        NameCase{"*.GZ", "ARCHIVE.TAR.GZ", false}, NameCase{"*.*", ".PROFILE", false},
        NameCase{"...", "A.B", false}, NameCase{"..", "..", false},
        NameCase{"*.*", "..A..B..", true}, NameCase{"a?c.t*", "ABC.TXT", true},
        NameCase{"a?c.t*", "AC.TXT", false},
        // Upper-casing touches a to z only: other bytes compare as they are.
        NameCase{"\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9T\xc3\xa9.TXT", true},
        NameCase{"\xc3\xa9.txt", "\xc3\x89.txt", false},
        NameCase{"caf?.txt", "caf\xc3\xa9.TXT", true},
        NameCase{"caf??.txt", "caf\xc3\xa9.txt", false},
        NameCase{"x?.txt", "x\xf0\x9f\x98\x80.txt", true},
        NameCase{"?t?.t?t", "\xc3\xa9T\xc3\xa9.TXT", true}, NameCase{"*.?", "A.\xc3\xa9", true},
        // A part of 84 two-byte characters, 168 bytes of the 253.
        NameCase{std::string(84, '?') + ".X", E84 + ".x", true},
        NameCase{std::string(85, '?') + ".X", E84 + ".x", false},
        // Long parts are compared in full, and a pattern is never a path.
        NameCase{LONG + ".X", LONG + ".x", true}, NameCase{LONG + "Q.X", LONG + ".X", false},
        NameCase{LONG + ".X", LONG.substr(1) + "Q.X", false},
        NameCase{std::string(300, 'L') + ".X", LONG + ".X", false},
        NameCase{"L*" + std::string(10000, 'Z') + ".X", LONG + ".X", true},
        NameCase{std::string(10000, '*') + ".*", "A.B", false}, NameCase{"..\\x.*", "X.Y", false},
        NameCase{"C:\\*.*", "C:\\A.B", true}, NameCase{"a\\b.c", "A\\B.C", true}));

TEST(SplitName, DropsEmptyPiecesAndKeepsTwo)
{
    NamePart name, extension;

    ASSERT_TRUE(split_name("..ARCHIVE...TAR.GZ.", &name, &extension));
    EXPECT_EQ(std::string(name.start, name.length), "ARCHIVE");
    EXPECT_EQ(std::string(extension.start, extension.length), "TAR");
    EXPECT_FALSE(split_name(".PROFILE", &name, &extension));
    EXPECT_FALSE(split_name("....", &name, &extension));
    EXPECT_FALSE(split_name("", &name, &extension));
}

}  // namespace
