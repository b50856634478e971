/*
 * Splits a complete HTTP message held in memory into start line, header fields and body. Both
 * readers move one view, rest, through the buffer: nextLine cuts off the start line, readFields
 * the header up to its empty line, and what then remains is the body, with no length field
 * consulted. The first malformed part ends the reading with an error. Results are copied into
 * strings, so they don't depend on the buffer afterwards.
 */
#include "net/http_message.h"

#include <fmt/format.h>

#include "base/text.h"

#include <cstring>

namespace sitekit::net {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts the next line (ending in LF, an optional CR before it dropped) off rest.
std::optional<std::string_view> nextLine(std::string_view& rest) {
  // A line counts only once its LF is there; without one, rest stays untouched and the callers
  // report the message as malformed.
  std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/" 1*3DIGIT "." 1*3DIGIT; returns the number of bytes read, or 0.
std::size_t versionLength(std::string_view s) {
  if (s.substr(0, 5) != "HTTP/") return 0;
  std::size_t i = 5;
  for (int part = 0; part < 2; ++part) {
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 3) ++i;
    if (i == start) return 0;
    if (part == 0) {
      if (i >= s.size() || s[i] != '.') return 0;
      ++i;
    }
  }
  // At most three digits are read per part, so "HTTP/1.1234" gives 10 of its 11 bytes; both
  // callers therefore check what follows the version.
  return i;
}

Result<int> parseStatusLine(std::string_view line) {
  auto malformed = [&] { return makeError("malformed HTTP response \"{}\"", line); };
  std::size_t v = versionLength(line);
  if (v == 0 || v >= line.size() || line[v] != ' ') return malformed();
  std::string_view rest = line.substr(v + 1);
  // The size test comes first to guard the indexes. "200" alone passes, "2000" does not, as a
  // fourth character must be a space.
  if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]) ||
      (rest.size() > 3 && rest[3] != ' ')) {
    return makeError("malformed HTTP status code \"{}\"", rest.substr(0, rest.find(' ')));
  }
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) return true;
  // strchr also finds the zero that ends the set, so NUL has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> findHeader(const HeaderFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (equalsNoCase(n, name)) return v;
  }
  return std::nullopt;
}

std::string HttpResponse::dump() const {
  // Lines end in a bare LF here, whatever the message had, so the text is no byte copy of it.
  std::string out = statusLine + "\n";
  for (const auto& [n, v] : headers) out += fmt::format("{}: {}\n", n, v);
  out += "\n";
  out += body;
  return out;
}

namespace {

// Header fields up to the empty line that closes them, cut off rest; what
// names the message in errors ("response", "request").
Result<HeaderFields> readFields(std::string_view& rest, const char* what) {
  // On success rest starts at the first byte after the empty line, which the callers take as the
  // body.
  HeaderFields fields;
  for (;;) {
    auto line = nextLine(rest);
    if (!line) return makeError("malformed HTTP {}: header not closed by an empty line", what);
    if (line->empty()) return fields;
    if (line->front() == ' ' || line->front() == '\t') {
      // obs-fold (RFC 7230 3.2.4): the line continues the previous field.
      if (fields.empty()) return makeError("malformed HTTP header line \"{}\"", *line);
      // The line break and the blanks around it shrink to one space: "X: a" continued by a line of
      // three blanks and "b" has the value "a b".
      std::string& v = fields.back().second;
      v += ' ';
      v += trimBlanks(*line);
      continue;
    }
    // Only the first colon splits, so "Host: a:80" keeps "a:80" as its value.
    std::size_t colon = line->find(':');
    std::string_view name = line->substr(0, colon);
    if (colon == std::string_view::npos || name.empty()) {
      return makeError("malformed HTTP header line \"{}\"", *line);
    }
    // A blank is no token character, so "Name : v" is refused for the space before its colon.
    for (char c : name) {
      if (!isTokenChar(c)) return makeError("malformed HTTP header name \"{}\"", name);
    }
    fields.emplace_back(std::string(name), std::string(trimBlanks(line->substr(colon + 1))));
  }
}

std::string_view asText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

Result<HttpResponse> readHttpResponse(std::span<const std::uint8_t> data) {
  std::string_view rest = asText(data);
  HttpResponse r;
  auto status = nextLine(rest);
  if (!status) return makeError("malformed HTTP response: no status line");
  Result<int> code = parseStatusLine(*status);
  if (!code) return code.error();
  r.statusLine = std::string(*status);
  r.status = *code;
  auto fields = readFields(rest, "response");
  SITEKIT_TRY(fields);
  r.headers = std::move(*fields);
  r.body = std::string(rest);
  return r;
}

Result<HttpRequest> readHttpRequest(std::span<const std::uint8_t> data) {
  std::string_view rest = asText(data);
  auto line = nextLine(rest);
  if (!line) return makeError("malformed HTTP request: no request line");
  // method SP request-target SP HTTP-version (RFC 7230 3.1.1)
  std::size_t sp1 = line->find(' ');
  // A missing first space is handed on as npos, so the one test below covers both. In "NOTIFY *
  // HTTP/1.1" sp1 is 6 and sp2 is 8, which leaves the single byte at 7 as the target.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line->find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1) {
    return makeError("malformed HTTP request line \"{}\"", *line);
  }
  std::string_view method = line->substr(0, sp1);
  std::string_view version = line->substr(sp2 + 1);
  for (char c : method) {
    if (!isTokenChar(c)) return makeError("malformed HTTP request line \"{}\"", *line);
  }
  if (versionLength(version) != version.size()) {
    return makeError("malformed HTTP request line \"{}\"", *line);
  }
  HttpRequest r;
  r.method = std::string(method);
  r.target = std::string(line->substr(sp1 + 1, sp2 - sp1 - 1));
  auto fields = readFields(rest, "request");
  SITEKIT_TRY(fields);
  r.headers = std::move(*fields);
  r.body = std::string(rest);
  return r;
}

}  // namespace sitekit::net
