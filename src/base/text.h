#pragma once
// Text helpers for what reaches the terminal: device text made harmless,
// widths counted in code points, cuts on character boundaries.
#include <cstddef>
#include <string>
#include <string_view>

namespace sitekit {

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlongs,
// no surrogates, nothing above U+10FFFF), with its code point in cp; 0 when
// the bytes there are not well-formed. i must be < s.size().
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// s with every control character (C0, DEL, C1) and every byte that is not
// well-formed UTF-8 written as a visible \xNN escape, so that no device can
// move the cursor, clear the screen or retitle the terminal, and every
// bidirectional formatting character (marks, embeddings, overrides,
// isolates) as \uNNNN, so that none can reorder what is shown around it.
// With keepLineBreaks, line feeds and tabs pass (for multi-line log dumps).
std::string terminalSafe(std::string_view s, bool keepLineBreaks = false);

// s with every byte that is not well-formed UTF-8 written as terminalSafe
// writes it (\xNN), and everything else as it is: text a document can hold.
std::string wellFormedUtf8(std::string_view s);

// Number of Unicode code points in s (bytes that do not start a well-formed
// sequence count one each).
std::size_t codePointCount(std::string_view s);

// s padded with spaces on the right to width code points; never cut.
std::string padRight(std::string_view s, std::size_t width);

// The longest prefix of s of at most maxBytes bytes that does not end inside
// a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes);

// The length in bytes of the white space character at s[i] (ASCII space
// and tab, or one of Unicode's: NBSP, the en, em and thin spaces, the
// ideographic space...; zero-width spaces and the BOM too, which hide the
// same way); 0 when there is none. i must be < s.size().
std::size_t whiteSpaceAt(std::string_view s, std::size_t i);

// s without the white space (whiteSpaceAt) at either end.
std::string_view trimWhiteSpace(std::string_view s);

// True when a and b are equal with ASCII letters compared without case.
bool equalsNoCase(std::string_view a, std::string_view b);

// s with its ASCII letters in lower case (a key that equalsNoCase agrees with).
std::string lowerAscii(std::string_view s);

}  // namespace sitekit
