#pragma once
// How the prompts look: icons, colours and fixed texts.
#include <string_view>

#include "console/live_block.h"
#include "console/output.h"

namespace sitekit::console::look {

inline const Format question{{1, 92}};  // bold bright green
inline const Format label{{1}};
inline const Format answer{{36}};
inline const Format hint{{36}};
inline const Format marker{{1, 36}};  // bold cyan
inline const Format error{{31}};

// The icons given to every prompt.
struct Icons {
  std::string_view question = "?";
  std::string_view selected = "»";
  std::string_view error = "x";
};
inline constexpr Icons promptIcons{};

inline constexpr std::string_view selectHint =
    "[Use arrow ↓ ↑ keys to move and the enter key to select]";
// Entries of a list shown at once; more scroll.
inline constexpr std::size_t maxVisible = 7;

// "?", a space and the label: how every question line begins.
inline Line questionLine(std::string_view text) {
  Line l;
  l.add(question, promptIcons.question).add(" ").add(label, text);
  return l;
}

// The line that closes an answered prompt: the question and the answer.
inline Line answeredLine(std::string_view labelText, std::string_view answerText) {
  Line l = questionLine(labelText);
  l.add(" ").add(answer, answerText);
  return l;
}

}  // namespace sitekit::console::look
