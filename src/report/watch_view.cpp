#include "report/watch_view.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/display_width.h"
#include "report/devices.h"
#include "report/document.h"
#include "report/site_check.h"
#include "report/table.h"

namespace sitekit::report {
namespace {

using console::Line;

// "gone HH:MM:SS": the widest text of the First seen column.
constexpr std::size_t firstSeenWidth = 13;

// HH:MM:SS of t in the local time zone.
std::string clockText(model::WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A piece of a line, in a format or plain (nullptr).
struct Piece {
  const console::Format* format = nullptr;
  std::string_view text;
};

// The pieces as one line of at most cols columns: a line longer than the
// terminal would wrap, and a wrapped line scrolls the whole screen.
Line fitted(std::initializer_list<Piece> pieces, std::size_t cols) {
  Line line;
  for (const Piece& p : pieces) {
    std::string_view cut = widthPrefix(p.text, cols);
    cols -= displayWidth(cut);
    if (p.format != nullptr) {
      line.add(*p.format, cut);
    } else {
      line.add(cut);
    }
  }
  return line;
}

std::string statusText(const WatchStatus& s, std::size_t shown, const Options& opts,
                       const std::optional<SiteCheck>& check) {
  std::string out = fmt::format("Watching: {} device{}, search {}", shown, shown == 1 ? "" : "s",
                                s.searches);
  out += s.searching ? std::string(" running") : fmt::format(", next in {} s", s.nextSearch.count());
  if (check) {
    out += fmt::format(", found {} of {} expected", check->found + check->moved,
                       opts.expected->devices.size());
  }
  return out;
}

// The frame's lines; counted[i]: line i shows a device or an expected one.
struct Frame {
  std::vector<Line> lines;
  std::vector<bool> counted;
  void add(Line l, bool isRow = false) {
    lines.push_back(std::move(l));
    counted.push_back(isRow);
  }
};

// At most rows lines: the first ones, the last of them "… N more" for the
// devices and expected lines cut off (blank lines alone go unmentioned).
std::vector<Line> firstRows(Frame f, std::size_t rows, std::size_t cols) {
  auto rowsFrom = [&f](std::size_t from) {
    std::size_t n = 0;
    for (std::size_t i = from; i < f.counted.size(); ++i) n += f.counted[i] ? 1 : 0;
    return n;
  };
  if (f.lines.size() <= rows || rows <= 1 || rowsFrom(rows) == 0) {
    f.lines.resize(std::min(f.lines.size(), rows));
    return std::move(f.lines);
  }
  std::string more = fmt::format("… {} more", rowsFrom(rows - 1));
  f.lines.resize(rows - 1);
  f.lines.push_back(fitted({{nullptr, more}}, cols));
  return std::move(f.lines);
}

}  // namespace

std::vector<Line> watchFrame(const std::vector<model::WatchRow>& rows, const WatchStatus& status,
                             const Options& opts, console::TermSize size, model::SteadyTime now) {
  std::vector<model::Device> all;
  std::vector<model::Device> present;
  all.reserve(rows.size());
  for (const auto& r : rows) {
    all.push_back(r.device);
    if (!r.goneAt) present.push_back(r.device);
  }
  const TableLayout layout = tableLayout(all, opts.all);
  std::size_t shown = 0;
  for (const auto& group : layout.groups) {
    for (const auto& row : group) shown += rows[row.index].goneAt ? 0 : 1;
  }
  std::optional<SiteCheck> check;
  if (opts.expected) check = checkSite(present, *opts.expected);

  const std::size_t cols = size.cols;
  Frame f;
  f.add(fitted({{nullptr, statusText(status, shown, opts, check)}}, cols));
  f.add(Line());
  f.add(fitted({{&console::FmtBold, headingText() + " First seen"}}, cols));
  f.add(fitted({{nullptr, std::string(ruleWidth + 1 + firstSeenWidth, '-')}}, cols));
  for (const auto& group : layout.groups) {
    for (const auto& row : group) {
      const model::WatchRow& r = rows[row.index];
      std::string seen = r.goneAt ? "gone " + clockText(*r.goneAt) : clockText(r.firstSeen);
      const console::Format* look = r.goneAt                       ? &console::FmtDim
                                    : now - r.foundAt < newRowTime ? &console::FmtBold
                                                                   : nullptr;
      f.add(fitted({{look, deviceRowText(row.shown) + " " + seen}}, cols), true);
    }
    f.add(Line());
  }
  if (check) {
    for (const auto& v : check->verdicts) {
      if (v.verdict != Verdict::missing) continue;
      VerdictRow vr = verdictRow(v);
      f.add(fitted({{vr.format, vr.verdict}, {nullptr, vr.rest}}, cols), true);
    }
  }
  return firstRows(std::move(f), size.rows, cols);
}

std::string watchEventLine(const model::WatchEvent& e, bool details) {
  Json line;
  line["event"] = model::watchEventName(e.kind);
  line["time"] = isoTimeMillis(e.time);
  line["device"] = deviceJson(e.device, details);
  return documentLine(line);
}

std::string watchSearchLine(int n, model::WallTime t) {
  Json line;
  line["event"] = "search";
  line["time"] = isoTimeMillis(t);
  line["n"] = n;
  return documentLine(line);
}

}  // namespace sitekit::report
