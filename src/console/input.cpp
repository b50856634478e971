// The text prompt: one editable line, validated on Enter.
#include <optional>

#include "base/text.h"
#include "console/live_block.h"
#include "console/output.h"
#include "console/prompt.h"
#include "console/prompt_look.h"
#include "console/terminal.h"

namespace sitekit::console {
namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A line of UTF-8 text with a cursor that moves by code points.
class LineEditor {
 public:
  const std::string& text() const { return text_; }
  std::size_t cursorColumn() const { return codePointCount(std::string_view(text_).substr(0, pos_)); }

  // Applies an editing key; false for keys that don't edit.
  bool apply(const Key& k) {
    switch (k.kind) {
      case KeyKind::character:
        text_.insert(pos_, k.text);
        pos_ += k.text.size();
        return true;
      case KeyKind::backspace:
        if (pos_ > 0) {
          std::size_t from = previous(pos_);
          text_.erase(from, pos_ - from);
          pos_ = from;
        }
        return true;
      case KeyKind::del:
        if (pos_ < text_.size()) text_.erase(pos_, next(pos_) - pos_);
        return true;
      case KeyKind::left: pos_ = pos_ > 0 ? previous(pos_) : 0; return true;
      case KeyKind::right: pos_ = pos_ < text_.size() ? next(pos_) : pos_; return true;
      case KeyKind::home: pos_ = 0; return true;
      case KeyKind::end: pos_ = text_.size(); return true;
      default: return false;
    }
  }

  void clear() {
    text_.clear();
    pos_ = 0;
  }

 private:
  std::size_t previous(std::size_t i) const { return utf8Prefix(text_, i - 1).size(); }
  std::size_t next(std::size_t i) const {
    do ++i; while (i < text_.size() && isContinuation(text_[i]));
    return i;
  }

  std::string text_;
  std::size_t pos_ = 0;  // byte offset, always at a code point's start
};

Result<std::string> askText(const std::string& label, const std::string& defaultVal,
                            const Validator& validator) {
  RawTerminal term;
  SITEKIT_TRY(term.enter());
  LiveBlock block(false);

  LineEditor editor;
  std::optional<Line> errorLine;  // the last rejection, shown above the question
  for (;;) {
    if (!term.pending()) {
      std::vector<Line> lines;
      if (errorLine) lines.push_back(*errorLine);
      Line q = look::questionLine(label);
      q.add(" ");
      if (!defaultVal.empty()) q.add("(" + defaultVal + ") ");
      std::size_t col = q.width() + editor.cursorColumn();
      q.add(editor.text());
      lines.push_back(std::move(q));
      block.draw(lines, lines.size() - 1, col, terminalSize().cols);
    }

    auto key = term.readKey();
    if (!key) return key.error();
    switch (key->kind) {
      case KeyKind::interrupt: return Error("interrupt");
      case KeyKind::endOfFile:
        if (editor.text().empty()) return Error("end of input");
        break;
      case KeyKind::enter: {
        std::string answer = editor.text().empty() ? defaultVal : editor.text();
        Status st = validator ? validator(answer) : Status{};
        if (st) {
          block.finish(look::answeredLine(label, answer));
          return answer;
        }
        errorLine = Line{};
        errorLine->add(look::error, fmt::format("{} {}, try again", look::promptIcons.error,
                                                st.error().text()));
        editor.clear();
        break;
      }
      default: editor.apply(*key); break;
    }
  }
}

}  // namespace

Result<std::string> Input(const std::string& label, const std::string& defaultVal, bool optional,
                          const Validator& validator) {
  std::string shown = label;
  Validator check = validator;
  if (optional && defaultVal.empty()) {
    shown += " (optional)";
    check = optionalValidator(validator);
  }
  auto answer = askText(shown, defaultVal, check);
  if (!answer) return answer.error();
  print("\n");
  return answer;
}

}  // namespace sitekit::console
