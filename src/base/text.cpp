#include "base/text.h"

#include <cstdint>

#include <fmt/format.h>

namespace sitekit {

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  std::uint8_t c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1Fu, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0Fu, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// The Unicode bidirectional formatting characters (UAX #9): marks,
// embeddings, overrides and isolates, which reorder how the text around
// them is shown.
bool bidiFormatting(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// The bytes of s that are not well-formed UTF-8 as \xNN; with controls,
// every control character too (\xNN), except line feeds and tabs when
// keepLineBreaks, and every bidirectional formatting character (\uNNNN).
std::string escaped(std::string_view s, bool controls, bool keepLineBreaks) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(s[i]));
      ++i;
      continue;
    }
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (controls && control && !(keepLineBreaks && (cp == '\n' || cp == '\t'))) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(cp));
    } else if (controls && bidiFormatting(cp)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string terminalSafe(std::string_view s, bool keepLineBreaks) {
  return escaped(s, true, keepLineBreaks);
}

std::string wellFormedUtf8(std::string_view s) {
  return escaped(s, false, false);
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return n;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = codePointCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = maxBytes;
  // Back off over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

namespace {
// Unicode's White_Space characters beyond ASCII's, and the invisible ones
// that a reader takes for nothing (zero-width spaces, word joiner, BOM).
bool unicodeBlank(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200D) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x2060 ||
         cp == 0x3000 || cp == 0xFEFF || cp == 0x180E;
}
}  // namespace

std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
  if (s[i] == ' ' || s[i] == '\t') return 1;
  char32_t cp = 0;
  std::size_t len = decodeUtf8(s, i, cp);
  return len > 1 && unicodeBlank(cp) ? len : 0;
}

std::string_view trimWhiteSpace(std::string_view s) {
  std::size_t from = 0;
  while (from < s.size()) {
    std::size_t n = whiteSpaceAt(s, from);
    if (n == 0) break;
    from += n;
  }
  // The end of the last character that is not white space.
  std::size_t to = from;
  for (std::size_t i = from; i < s.size();) {
    std::size_t n = whiteSpaceAt(s, i);
    if (n == 0) {
      char32_t cp = 0;
      std::size_t len = decodeUtf8(s, i, cp);
      n = len == 0 ? 1 : len;
      to = i + n;
    }
    i += n;
  }
  return s.substr(from, to - from);
}

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace sitekit
