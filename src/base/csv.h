#pragma once
// Comma-separated values as RFC 4180 has them: fields quoted with '"' when
// they hold a comma, a quote or a line break, quotes inside doubled.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitekit::csv {

using Row = std::vector<std::string>;

// One field as it goes into a line: quoted only when it must be.
std::string field(std::string_view value);
// The fields joined by commas, ended by CRLF.
std::string line(const Row& fields);

// A field of text from outside (a device's name, a maker): control
// characters and bytes that are not UTF-8 written as \xNN, as on the
// terminal, and a leading ' when a spreadsheet would take the text for a
// formula (its first character after any white space, ASCII or Unicode, is
// =, +, -, @, TAB or CR, or a full-width or small form of one of the four)
// or when it starts with a ' of its own.
std::string textField(std::string_view value);
// value without the ' that textField puts in front.
std::string_view withoutFormulaGuard(std::string_view value);

// Calls onRecord with the fields of every record of text, in order; the
// views are valid during the call only. Rules as for parse.
void forEachRecord(std::string_view text,
                   const std::function<void(const std::vector<std::string_view>&)>& onRecord);

// Every record of text, in order. A quoted field may hold commas, doubled
// quotes and line breaks; lines end in LF or CRLF; a last line needs no
// line end. Nothing is refused: a stray quote inside an unquoted field is
// kept as it is, and an unclosed quote runs to the end of the text. Empty
// lines give no record.
std::vector<Row> parse(std::string_view text);

// The fields of one line (no line end in it), strictly: a quoted field must
// be closed and followed by a comma or the end, and an unquoted field holds
// no quote. The error says what is wrong and at which column (from 1).
Result<Row> splitLine(std::string_view line);

}  // namespace sitekit::csv
