#include "base/csv.h"

namespace sitekit::csv {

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

std::vector<Row> parse(std::string_view text) {
  std::vector<Row> rows;
  Row row;
  std::string cur;
  bool quoted = false;    // inside a quoted field
  bool anything = false;  // the current record has a character or a comma
  auto endField = [&] {
    row.push_back(std::move(cur));
    cur.clear();
  };
  auto endRecord = [&] {
    if (anything) {
      endField();
      rows.push_back(std::move(row));
    }
    row.clear();
    cur.clear();
    anything = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        cur += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        // Opens a quoted part only at the start of a field.
        if (cur.empty()) {
          quoted = true;
        } else {
          cur += c;
        }
        anything = true;
        break;
      case ',':
        endField();
        anything = true;
        break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') break;  // the LF ends it
        cur += c;
        anything = true;
        break;
      case '\n':
        endRecord();
        break;
      default:
        cur += c;
        anything = true;
    }
  }
  endRecord();
  return rows;
}

}  // namespace sitekit::csv
