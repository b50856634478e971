// The list prompt: arrows move, typed text filters, Enter chooses.
#include <algorithm>

#include <re2/re2.h>

#include "base/text.h"
#include "console/live_block.h"
#include "console/prompt.h"
#include "console/prompt_look.h"
#include "console/terminal.h"

namespace sitekit::console {
namespace {

// The entries that pass the filter, the highlighted one and the window of
// entries on screen.
class SelectList {
 public:
  explicit SelectList(const std::vector<std::string>& options) : options_(options) { refilter(); }

  const std::string& filter() const { return filter_; }
  const std::vector<std::size_t>& matches() const { return matches_; }
  std::size_t highlighted() const { return highlighted_; }
  std::size_t top() const { return top_; }

  void type(const std::string& text) {
    filter_ += text;
    refilter();
  }
  void erase() {
    if (filter_.empty()) return;
    filter_.resize(utf8Prefix(filter_, filter_.size() - 1).size());  // the last code point
    refilter();
  }
  // Moves the highlight by one, wrapping at both ends, keeping it inside a
  // window of visible entries.
  void move(bool down, std::size_t visible) {
    if (matches_.empty()) return;
    std::size_t n = matches_.size();
    highlighted_ = down ? (highlighted_ + 1) % n : (highlighted_ + n - 1) % n;
    fit(visible);
  }
  void fit(std::size_t visible) {
    std::size_t n = matches_.size();
    top_ = std::min(top_, n > visible ? n - visible : 0);  // no empty rows after a resize
    if (highlighted_ < top_) top_ = highlighted_;
    if (highlighted_ >= top_ + visible) top_ = highlighted_ + 1 - visible;
  }

 private:
  // Case-insensitive substring match with Unicode simple case folding.
  void refilter() {
    matches_.clear();
    highlighted_ = top_ = 0;
    RE2::Options opts;
    opts.set_literal(true);
    opts.set_case_sensitive(false);
    opts.set_log_errors(false);
    RE2 re(filter_, opts);
    for (std::size_t i = 0; i < options_.size(); ++i) {
      if (filter_.empty() || RE2::PartialMatch(options_[i], re)) matches_.push_back(i);
    }
  }

  const std::vector<std::string>& options_;
  std::string filter_;
  std::vector<std::size_t> matches_;
  std::size_t highlighted_ = 0;
  std::size_t top_ = 0;
};

std::vector<Line> render(const std::string& label, const std::vector<std::string>& options,
                         const SelectList& list, std::size_t visible, std::size_t& cursorCol) {
  std::vector<Line> lines;
  Line q = look::questionLine(label);
  q.add(" ").add(list.filter());
  cursorCol = q.width();
  q.add(" ").add(look::hint, look::selectHint);
  lines.push_back(std::move(q));

  const auto& m = list.matches();
  std::size_t end = std::min(m.size(), list.top() + visible);
  for (std::size_t i = list.top(); i < end; ++i) {
    Line l;
    std::string entry = terminalSafe(options[m[i]]);
    if (i == list.highlighted()) {
      l.add(look::marker, look::promptIcons.selected).add(" ").add(entry);
    } else {
      l.add("  ").add(entry);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace

Status Select(const std::string& label, const std::vector<std::string>& options,
              std::string& response) {
  if (options.empty()) return Error("no options to select from");
  RawTerminal term;
  SITEKIT_TRY(term.enter());
  LiveBlock block(true);

  SelectList list(options);
  for (;;) {
    TermSize size = terminalSize();
    // Leave a row for the question, so the block fits a small window.
    std::size_t visible = std::clamp<std::size_t>(size.rows - 1, 1, look::maxVisible);
    list.fit(visible);
    if (!term.pending()) {
      std::size_t col = 0;
      auto lines = render(label, options, list, visible, col);
      block.draw(lines, 0, col, size.cols);
    }

    auto key = term.readKey();
    if (!key) return key.error();
    switch (key->kind) {
      case KeyKind::interrupt: return Error("interrupt");
      case KeyKind::endOfFile: return Error("end of input");
      case KeyKind::up:
      case KeyKind::down: list.move(key->kind == KeyKind::down, visible); break;
      case KeyKind::character: list.type(key->text); break;
      case KeyKind::backspace: list.erase(); break;
      case KeyKind::enter:
        if (list.matches().empty()) break;
        response = options[list.matches()[list.highlighted()]];
        block.finish(look::answeredLine(label, terminalSafe(response)));
        return {};
      default: break;
    }
  }
}

}  // namespace sitekit::console
