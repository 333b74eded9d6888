#pragma once

#include <string>
#include <string_view>

namespace ui {

// The maker's page behind the credit label. It is kept only in scrambled
// form, every byte XORed with kCreditKey, so the address is not sitting in
// the binary as plain text; it is unscrambled just before it is opened.
inline constexpr unsigned char kCreditKey = 0xA5;

// The scrambled address: 29 bytes.
std::string_view ScrambledCreditAddress();

// Each byte of `text` XORed with `key`; any length.
std::string UnscrambleText(std::string_view text, unsigned char key = kCreditKey);

}  // namespace ui
