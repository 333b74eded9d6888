// The undo record's text: what is written reads back the same, and text
// that is not a record is not taken for one.

#include <gtest/gtest.h>

#include "gain/UndoRecord.h"

using namespace gain;

namespace {

TEST(UndoRecord, ReadsBackAsWritten)
{
    UndoRecord r;
    // A negative step count and a field count above 65535 check sign and width in the text.
    r.steps = -7;
    r.fields = 92800;
    r.audioCrc = 0xb0e9;
    // Kept values 255 and 0 hit both ends of a byte, and index 90000 tests a wide index.
    r.kept = {{3, 255}, {4, 0}, {90000, 2}};
    std::array<unsigned char, 36> tag{};
    // The bytes run 0, 7, …, 245, all distinct and below 256, so a swapped or dropped byte shows.
    for (std::size_t i = 0; i < tag.size(); ++i)
        tag[i] = static_cast<unsigned char>(i * 7);
    r.lameTag = tag;
    const std::string text = FormatUndoRecord(r);
    const auto back = ParseUndoRecord(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->steps, r.steps);
    EXPECT_EQ(back->fields, r.fields);
    EXPECT_EQ(back->audioCrc, r.audioCrc);
    EXPECT_EQ(back->kept, r.kept);
    EXPECT_EQ(back->lameTag, r.lameTag);

    // A record with no kept entries and no lame tag must read back with both absent.
    UndoRecord bare;
    bare.steps = 2;
    bare.fields = 10;
    const auto plain = ParseUndoRecord(FormatUndoRecord(bare));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->kept.empty());
    EXPECT_FALSE(plain->lameTag);
}

TEST(UndoRecord, RefusesTextThatIsNoRecord)
{
    // Each text breaks one rule: missing fields, a non-number, non-hex CRC, an index equal to the
    // field count, indices out of order, a value over 255, a pair without a value, or a lame tag
    // too short.
    for (const char* text : {"", "steps=+3", "steps=+3 fields=10", "steps=x fields=10 crc=0000",
                             "steps=+3 fields=10 crc=zz", "steps=+3 fields=10 crc=0000 kept=10:3",
                             "steps=+3 fields=10 crc=0000 kept=1:3,0:4", "steps=+3 fields=10 crc=0000 kept=1:256",
                             "steps=+3 fields=10 crc=0000 kept=1", "steps=+3 fields=10 crc=0000 lame=00"})
        EXPECT_FALSE(ParseUndoRecord(text)) << text;
}

TEST(LegacyUndo, ReadsTheOldToolsRecord)
{
    // Two signed three-digit steps and a flag, N or W, that sets wrap.
    const auto a = ParseLegacyUndo("+003,+003,N");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->left, 3);
    EXPECT_EQ(a->right, 3);
    EXPECT_FALSE(a->wrap);
    const auto b = ParseLegacyUndo("-002,+001,W");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->left, -2);
    EXPECT_EQ(b->right, 1);
    EXPECT_TRUE(b->wrap);
    // A missing or unknown flag, non-numbers, and +999 are refused.
    for (const char* text : {"", "+003,+003", "+003,+003,X", "a,b,N", "+999,+003,N"})
        EXPECT_FALSE(ParseLegacyUndo(text)) << text;
}

}  // namespace
