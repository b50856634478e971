#pragma once
// How many terminal columns text takes, counted so that a line cut to a
// width never wraps: a character is never counted narrower than a terminal
// may show it.
#include <cstddef>
#include <string_view>

namespace sitekit {

// Columns of code point cp: 2 for East Asian wide and fullwidth characters
// and the emoji blocks, else 1 (combining and zero-width characters too,
// which a terminal may show as a column of their own).
std::size_t columnsOf(char32_t cp);

// Columns of s (a byte that is not well-formed UTF-8 counts one).
std::size_t displayWidth(std::string_view s);

// The longest prefix of s that fits in cols columns, never cut inside a
// character.
std::string_view widthPrefix(std::string_view s, std::size_t cols);

}  // namespace sitekit
