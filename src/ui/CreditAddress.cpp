#include "ui/CreditAddress.h"

namespace ui {

namespace {
// The key has its high bit set, so no ASCII byte scrambles to 0.
constexpr unsigned char kScrambled[] = {
    0xCD, 0xD1, 0xD1, 0xD5, 0x9F, 0x8A, 0x8A, 0xD2, 0xD2, 0xD2, 0x8B, 0xDF, 0xC0, 0xC9, 0xD3,
    0xC4, 0xCB, 0xCA, 0x8B, 0xC0, 0xDD, 0xC4, 0xC8, 0xD5, 0xC9, 0xC0, 0x8A, 0xDD, 0x8A,
};
}  // namespace

std::string_view ScrambledCreditAddress()
{
    return {reinterpret_cast<const char*>(kScrambled), sizeof kScrambled};
}

std::string UnscrambleText(std::string_view text, unsigned char key)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
    return out;
}

}  // namespace ui
