#include "base/csv.h"

#include <algorithm>
#include <deque>

#include "base/text.h"

namespace sitekit::csv {
namespace {
// The first characters that make a spreadsheet read a cell as a formula.
constexpr std::string_view formulaStarts = "=+-@\t\r";

// True when a spreadsheet may take value for a formula: its first character
// after any white space (a spreadsheet skips it) is a formula's first
// character, or its full-width (U+FF1D, U+FF0B, U+FF0D, U+FF20) or small
// (U+FE66, U+FE62, U+FE63, U+FE6B) form, or the minus sign U+2212, which
// some spreadsheets fold to ASCII before they look.
bool formulaLike(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t n = whiteSpaceAt(value, i);
    if (n == 0) break;
    i += n;
  }
  if (i == value.size()) return false;
  if (formulaStarts.find(value[i]) != std::string_view::npos) return true;
  char32_t cp = 0;
  if (decodeUtf8(value, i, cp) == 0) return false;
  switch (cp) {
    case 0xFF1D: case 0xFF0B: case 0xFF0D: case 0xFF20:
    case 0xFE66: case 0xFE62: case 0xFE63: case 0xFE6B:
    case 0x2212:
      return true;
    default:
      return false;
  }
}

// True when textField puts a ' before value: a formula, or a ' of its own.
bool guarded(std::string_view value) {
  return !value.empty() && (value.front() == '\'' || formulaLike(value));
}
}  // namespace

std::string field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string line(const Row& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    out += field(fields[i]);
  }
  return out + "\r\n";
}

std::string textField(std::string_view value) {
  std::string out = terminalSafe(value);
  // A ' of the text's own is guarded too, so that withoutFormulaGuard gives
  // back exactly what was written.
  if (guarded(out)) out.insert(0, 1, '\'');
  return out;
}

std::string_view withoutFormulaGuard(std::string_view value) {
  if (!value.empty() && value.front() == '\'' && guarded(value.substr(1))) value.remove_prefix(1);
  return value;
}

namespace {
// Where the unquoted text from i ends: at a comma, at a line end (LF, or
// CRLF) or at the end.
std::size_t nextBreak(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] != ',' && text[i] != '\n') ++i;
  return i;
}

std::size_t fieldEnd(std::string_view text, std::size_t i) {
  std::size_t stop = nextBreak(text, i);
  if (stop < text.size() && text[stop] == '\n' && stop > i && text[stop - 1] == '\r') --stop;
  return stop;
}
}  // namespace

void forEachRecord(std::string_view text,
                   const std::function<void(const std::vector<std::string_view>&)>& onRecord) {
  std::vector<std::string_view> fields;
  std::deque<std::string> built;  // fields that are no slice of text (stable addresses)
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    fields.clear();
    built.clear();
    bool endOfRecord = false;
    while (!endOfRecord) {
      std::string_view f;
      if (i < n && text[i] == '"') {
        // A quoted part: up to the quote that is not doubled, or the end.
        std::string* own = nullptr;
        std::size_t from = ++i;
        for (;;) {
          std::size_t q = text.find('"', i);
          if (q == std::string_view::npos) q = n;
          if (q + 1 < n && text[q + 1] == '"') {
            if (own == nullptr) own = &built.emplace_back();
            own->append(text.substr(from, q + 1 - from));
            i = from = q + 2;
            continue;
          }
          f = text.substr(from, q - from);
          if (own != nullptr) f = own->append(f);
          i = std::min(q + 1, n);
          break;
        }
        // Text after the closing quote belongs to the same field.
        std::size_t stop = fieldEnd(text, i);
        if (stop > i) {
          std::string& joined = built.emplace_back(f);
          joined.append(text.substr(i, stop - i));
          f = joined;
        }
      } else {
        f = text.substr(i, fieldEnd(text, i) - i);
      }
      i = nextBreak(text, i);
      endOfRecord = i >= n || text[i] == '\n';
      fields.push_back(f);
      ++i;  // past the comma or line feed
    }
    if (fields.size() == 1 && fields.front().empty()) continue;  // an empty line
    onRecord(fields);
  }
}

std::vector<Row> parse(std::string_view text) {
  std::vector<Row> rows;
  forEachRecord(text, [&](const std::vector<std::string_view>& fields) {
    rows.emplace_back(fields.begin(), fields.end());
  });
  return rows;
}

Result<Row> splitLine(std::string_view line) {
  Row fields;
  std::size_t i = 0;
  for (;;) {
    std::string f;
    if (i < line.size() && line[i] == '"') {
      std::size_t open = i++;
      for (;;) {
        if (i >= line.size()) return makeError("quote at column {} is never closed", open + 1);
        if (line[i] != '"') {
          f += line[i++];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          f += '"';
          i += 2;
        } else {
          ++i;
          break;
        }
      }
      if (i < line.size() && line[i] != ',') {
        return makeError("text after the closing quote at column {}", i + 1);
      }
    } else {
      std::size_t stop = std::min(line.find(',', i), line.size());
      f.assign(line.substr(i, stop - i));
      if (std::size_t q = f.find('"'); q != std::string::npos) {
        return makeError("quote inside an unquoted field at column {}", i + q + 1);
      }
      i = stop;
    }
    fields.push_back(std::move(f));
    if (i >= line.size()) return fields;
    ++i;  // past the comma
  }
}

}  // namespace sitekit::csv
