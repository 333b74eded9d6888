/*
 * Checks that ParseId3v2Header accepts a ten-byte ID3v2 header only when it starts with "ID3", has
 * no 0xFF version or revision byte and has four size bytes with clear high bits. It also checks
 * the reported total: ten header bytes plus the size, plus ten more when flag 0x10 is set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tags/Id3v2Header.h"

using namespace tags;

namespace {

struct HeaderCase {
    const char* name;
    std::vector<unsigned char> bytes;
    bool valid;
    std::uint64_t totalBytes;  // when valid
};

// Size bytes carry seven bits each, so 0x02 0x01 gives 2*128+1 = 257, and four 0x7F bytes give
// 0x0FFFFFFF.
const HeaderCase kCases[] = {
    {"V24", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x02, 0x01}, true, 10 + 257},
    {"V23WithFooterFlag", {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 0x20}, true, 10 + 32 + 10},
    {"LargestSize", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, true, 10 + 0x0FFFFFFFu},
    {"NotId3", {'T', 'A', 'G', 4, 0, 0, 0, 0, 0, 1}, false, 0},
    {"VersionFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 1}, false, 0},
    {"RevisionFF", {'I', 'D', '3', 4, 0xFF, 0, 0, 0, 0, 1}, false, 0},
    {"SizeByteWithHighBit", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, false, 0},
    {"Short", {'I', 'D', '3', 4, 0, 0, 0, 0, 0}, false, 0},
};

class Id3v2HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Id3v2HeaderTest, ReadsTheTagsSizeOrRefusesTheBytes)
{
    const HeaderCase& c = GetParam();
    const auto header = ParseId3v2Header(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(header.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(header->TotalBytes(), c.totalBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, Id3v2HeaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& row) { return std::string(row.param.name); });

TEST(SyncSafeTest, APlainSizeStandsWhereABytesHighBitIsSet)
{
    const unsigned char syncSafe[] = {0, 0, 0x02, 0x01};
    // A byte with its high bit set cannot be sync-safe, so these read as plain 0x0180 = 384, while
    // the header parser refuses such a size outright.
    const unsigned char plain[] = {0, 0, 0x01, 0x80};
    EXPECT_EQ(SyncSafeOrPlain32(syncSafe), 257u);
    EXPECT_EQ(SyncSafeOrPlain32(plain), 384u);
}

}  // namespace
