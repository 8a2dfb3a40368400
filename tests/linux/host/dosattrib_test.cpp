/*
 * Checks how DOS marks are read from a stored value and how one mark is cleared in place. The
 * value is hex text, a versioned binary record, a record with text in front, or a four-byte NTFS
 * word. Table rows become named test cases: decode rows compare the return value and the marks,
 * clear rows compare every byte of the value after bit 0x01 is cleared. Several byte constants
 * feed both the decode and the clear table, so editing one changes expectations in both.
 * Everything runs on byte vectors in memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dosattrib.h"
#include "stored_values.h"

namespace {

// The word starts at offset 12. BinaryV5 patches it there, and TruncatedBinary keeps 14 bytes so
// that only half of the word is left.
const Bytes V5_HIDDEN = v5(0x02);
// Older forms with the hex text in front: version 1 (word right after the
// versions) and version 3 (flags first).
const Bytes V1_WITH_TEXT = {'0', 'x', '2', '1', 0, 0, 1, 0, 1, 0, 0, 0, 0x21, 0, 0, 0};
// Text and word disagree on purpose: the text says 0x20, the word at offset 16 says 0x25. Decoding
// must give 0x25, which shows that a readable record wins over its text.
const Bytes V3_WITH_TEXT = {'0', 'x', '2',  '0', 0, 0, 3, 0, 3, 0, 0, 0, 0xFF, 0xFF,
                            0,   0,   0x25, 0,   0, 0, 9, 9, 9, 9, 9, 9, 9,    9};
// Records this reader cannot take, behind a text that it can.
const Bytes V9_WITH_TEXT = {'0', 'x', '2', '3', 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The word would start at offset 16, but only its first byte, 0x20, is present. The expected
// result is 0x23 from the text, so a reader that took the stray byte would be caught.
const Bytes CUT_WITH_TEXT = {'0', 'x', '2', '3', 0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0, 0x20};

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecodeCase {
    // Becomes the suffix of the test name, so it must be unique within its table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    Bytes value;
    bool decodes;
    // Compared only when decodes is true; the failing rows put 0 here as a filler.
    uint32_t marks;
};

class DosAttribDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DosAttribDecode, ReadsTheMarks)
{
    const DecodeCase &c = GetParam();
    // Starts at a value no row expects, so a decoder that reports success without writing the
    // marks fails.
    uint32_t marks = 0xDEAD;
    EXPECT_EQ(dosattrib_decode(c.value.data(), c.value.size(), &marks), c.decodes);
    if (c.decodes) {
        EXPECT_EQ(marks, c.marks);
    }
}

// Only the bits in 0x27 come through: 0x8ff gives 0x27, and 0x30 gives 0x20 because the directory
// bit 0x10 is dropped while archive stays. Digits are hex with or without a prefix, and nine of
// them are refused. A record with an unknown version or a cut word falls back to the text in
// front, and the value fails when that text is unreadable too. Bytes after a complete record are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Forms, DosAttribDecode,
    ::testing::Values(
        DecodeCase{"BinaryV5", V5_HIDDEN, true, 0x02},
        DecodeCase{"BinaryV1WithText", V1_WITH_TEXT, true, 0x21},
        DecodeCase{"BinaryV3WithText", V3_WITH_TEXT, true, 0x25},
        DecodeCase{"TextWithNul", text("0x21", true), true, 0x21},
        DecodeCase{"TextWithoutNul", text("0x2", false), true, 0x02},
        DecodeCase{"TextWithoutPrefix", text("27", true), true, 0x27},
        DecodeCase{"DirectoryWord", text("0x10", true), true, 0x00},
        DecodeCase{"ArchivedDirectoryWord", text("0x30", true), true, 0x20},
        DecodeCase{"OtherBitsDropped", text("0x8ff", false), true, 0x27},
        DecodeCase{"Garbage", text("hidden", true), false, 0},
        DecodeCase{"EmptyText", text("", true), false, 0}, DecodeCase{"Empty", Bytes{}, false, 0},
        DecodeCase{"TooManyDigits", text("0x000000021", false), false, 0},
        DecodeCase{"TruncatedBinary", Bytes(V5_HIDDEN.begin(), V5_HIDDEN.begin() + 14), false, 0},
        DecodeCase{"VersionsDiffer", Bytes{0, 0, 5, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, false,
                   0},
        DecodeCase{"UnknownVersion", Bytes{0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, false,
                   0},
        DecodeCase{"UnknownVersionBehindText", V9_WITH_TEXT, true, 0x23},
        DecodeCase{"TruncatedBehindText", CUT_WITH_TEXT, true, 0x23},
        DecodeCase{"BadRecordBehindJunk", concat(text("0xq3", true), {9, 0, 9, 0}), false, 0},
        DecodeCase{"TextPaddedWithNuls", concat(text("0x22", true), {0}), true, 0x22},
        DecodeCase{"LongValue", concat(v5(0x02), Bytes(1000, 0xAB)), true, 0x02}),
    [](const ::testing::TestParamInfo<DecodeCase> &p) { return p.param.name; });

struct ClearCase {
    const char *name;
    Bytes before;
    Bytes after;
};

class DosAttribClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(DosAttribClear, KeepsTheForm)
{
    const ClearCase &c = GetParam();
    Bytes value = c.before;
    // Clearing works on the caller's buffer and has no way to change its length, so each after
    // value is as long as its before.
    ASSERT_TRUE(dosattrib_clear(value.data(), value.size(), 0x01));
    EXPECT_EQ(value, c.after);
}

// Takes its bytes by value, so the shared constants stay as they are and calls can be nested. The
// index is not checked and must lie inside the value.
Bytes patched(Bytes b, size_t at, uint8_t byte)
{
    b[at] = byte;
    return b;
}

// Success means that the value was understood, not that it changed: 0x2 has no bit 0x01 and comes
// back as it was. Bits that decoding would drop must survive, as in 0xaf, which becomes 0xae. For
// version 1 both places change, '1' to '0' at offset 3 and 0x21 to 0x20 at offset 12; for version
// 3 the text 0x20 lacks the bit, so only offset 16 changes.
INSTANTIATE_TEST_SUITE_P(
    Forms, DosAttribClear,
    ::testing::Values(
        ClearCase{"TextWithNul", text("0x21", true), text("0x20", true)},
        ClearCase{"TextWithoutNul", text("0x1", false), text("0x0", false)},
        ClearCase{"TextWithoutPrefix", text("21", true), text("20", true)},
        ClearCase{"NothingToClear", text("0x2", true), text("0x2", true)},
        // Prefix, width and the case of the digits stay.
        ClearCase{"UpperPrefix", text("0X21", true), text("0X20", true)},
        ClearCase{"FullWidth", text("0x00000021", false), text("0x00000020", false)},
        ClearCase{"UpperDigits", text("0x2B", true), text("0x2A", true)},
        ClearCase{"LowerDigits", text("0xaf", false), text("0xae", false)},
        // The binary word changes, and the text in front where it carries
        // the bit; flags, version and times stay.
        ClearCase{"BinaryV1", V1_WITH_TEXT, patched(patched(V1_WITH_TEXT, 3, '0'), 12, 0x20)},
        ClearCase{"BinaryV3", V3_WITH_TEXT, patched(V3_WITH_TEXT, 16, 0x24)},
        ClearCase{"BinaryV5", patched(V5_HIDDEN, 12, 0x03), V5_HIDDEN},
        ClearCase{"TextBeforeAnUnknownRecord", V9_WITH_TEXT, patched(V9_WITH_TEXT, 3, '2')}),
    [](const ::testing::TestParamInfo<ClearCase> &p) { return p.param.name; });

TEST(DosAttribClearRefuses, WhatDoesNotDecode)
{
    Bytes value = text("junk", true);
    EXPECT_FALSE(dosattrib_clear(value.data(), value.size(), 0x01));
    // A refused value must be left untouched, not half rewritten.
    EXPECT_EQ(value, text("junk", true));
}

// The NTFS word, as ntfs-3g reports it: 0x20 for a new file, 0x30 for a
// new directory, 0x80 for a file with no attribute, 0x36 for the root.
struct WordCase {
    const char *name;
    Bytes value;
    // Changes the result for the same bits: archive (0x20) counts for a file but is dropped for a
    // directory, so 0x36 on a directory gives 0x06.
    bool directory;
    bool decodes;
    uint32_t marks;
};

class NtfsWordDecode : public ::testing::TestWithParam<WordCase> {};

TEST_P(NtfsWordDecode, MapsOnlyTheDosBits)
{
    const WordCase &c = GetParam();
    uint32_t marks = 0xDEAD;
    EXPECT_EQ(ntfs_word_decode(c.value.data(), c.value.size(), c.directory, &marks), c.decodes);
    if (c.decodes) {
        EXPECT_EQ(marks, c.marks);
    }
}

// The word is read with its lowest byte last, so {0x10, 0, 0x29, 0x21} gives 0x21 and the higher
// bytes are ignored. The length must be exactly four: three, five and zero bytes are refused.
INSTANTIATE_TEST_SUITE_P(
    Words, NtfsWordDecode,
    ::testing::Values(WordCase{"NewFile", {0, 0, 0, 0x20}, false, true, 0x20},
                      WordCase{"Normal", {0, 0, 0, 0x80}, false, true, 0},
                      WordCase{"Hidden", {0, 0, 0, 0x22}, false, true, 0x22},
                      WordCase{"SystemReadOnly", {0, 0, 0, 0x25}, false, true, 0x25},
                      WordCase{"WindowsBitsDropped", {0x10, 0, 0x29, 0x21}, false, true, 0x21},
                      WordCase{"NewDirectory", {0, 0, 0, 0x30}, true, true, 0},
                      WordCase{"IndexedDirectory", {0x10, 0, 0, 0x10}, true, true, 0},
                      WordCase{"HiddenDirectory", {0, 0, 0, 0x32}, true, true, 0x02},
                      WordCase{"ReadOnlyDirectory", {0, 0, 0, 0x11}, true, true, 0x01},
                      WordCase{"Root", {0, 0, 0, 0x36}, true, true, 0x06},
                      // Little-endian, as ntfs3's system.ntfs_attrib, reads as no mark.
                      WordCase{"OtherOrder", {0x22, 0, 0, 0}, false, true, 0},
                      WordCase{"Short", {0, 0, 0x20}, false, false, 0},
                      WordCase{"Long", {0, 0, 0, 0x20, 0}, false, false, 0},
                      WordCase{"Empty", {}, false, false, 0}),
    [](const ::testing::TestParamInfo<WordCase> &p) { return p.param.name; });

TEST(NtfsWordClear, ClearsTheBitAlone)
{
    Bytes value = {0x10, 0, 0x29, 0x27};
    ASSERT_TRUE(ntfs_word_clear(value.data(), value.size(), 0x01));
    EXPECT_EQ(value, (Bytes{0x10, 0, 0x29, 0x26}));
    // Clearing a bit that is already clear succeeds and changes nothing.
    ASSERT_TRUE(ntfs_word_clear(value.data(), value.size(), 0x01));
    EXPECT_EQ(value, (Bytes{0x10, 0, 0x29, 0x26}));
    Bytes short_value = {0, 0, 0x21};
    EXPECT_FALSE(ntfs_word_clear(short_value.data(), short_value.size(), 0x01));
    EXPECT_EQ(short_value, (Bytes{0, 0, 0x21}));
}

}  // namespace
