#pragma once
// The interactive terminal under the prompts: raw mode on standard input,
// keys decoded from the bytes a terminal sends, the window size.
#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitekit::console {

enum class KeyKind {
  character,  // a printable code point, in Key::text as UTF-8
  enter,
  backspace,
  del,
  left,
  right,
  up,
  down,
  home,
  end,
  interrupt,  // Ctrl+C
  endOfFile,  // Ctrl+D
  other,      // anything else: ignored by the prompts
};

struct Key {
  KeyKind kind = KeyKind::other;
  std::string text;
  bool operator==(const Key&) const = default;
};

// Decodes the key at the start of buf and sets used to its length in bytes.
// Returns nullopt (used 0) when buf is empty, or when it ends inside an
// escape sequence or a UTF-8 character and more bytes may follow
// (moreMayFollow); otherwise always a key, KeyKind::other for unknown input.
std::optional<Key> decodeKey(std::string_view buf, std::size_t& used, bool moreMayFollow);

struct TermSize {
  std::size_t cols = 80;
  std::size_t rows = 24;
};
// The window size of the terminal on standard output (else standard input);
// 80 by 24 when neither tells.
TermSize terminalSize();

// Cursor visibility (DECTCEM): the list prompts hide the cursor while drawn.
inline constexpr std::string_view hideCursorSeq = "\x1b[?25l";
inline constexpr std::string_view showCursorSeq = "\x1b[?25h";
// The alternate screen (xterm's private mode 1049, which saves the normal
// screen and the cursor and restores them on leaving) with the cursor
// hidden, and back.
inline constexpr std::string_view enterScreenSeq = "\x1b[?1049h\x1b[?25l";
inline constexpr std::string_view leaveScreenSeq = "\x1b[?25h\x1b[?1049l";
// Whether the prompt on screen has hidden the cursor, so that a stop signal
// during raw mode shows it again.
void noteCursorHidden(bool hidden);
// Whether a live screen holds the alternate screen, so that a stop signal
// leaves it (and shows the cursor).
void noteAlternateScreen(bool on);

// While it lives, SIGTERM and SIGHUP first put the terminal back as noted
// (raw mode, hidden cursor, alternate screen) and then end the process as
// they would have; a signal the process ignores stays ignored. Destruction
// puts back the handlers it replaced.
class StopSignalRestore {
 public:
  StopSignalRestore();
  ~StopSignalRestore();
  StopSignalRestore(const StopSignalRestore&) = delete;
  StopSignalRestore& operator=(const StopSignalRestore&) = delete;

 private:
  // SIGTERM and SIGHUP: whether our handler is installed, and what it replaced.
  std::array<bool, 2> handled_{};
  std::array<struct sigaction, 2> previous_{};
};

// Standard input in raw mode (no echo, no line editing, Ctrl+C as a key)
// while the object lives; the saved mode is restored on destruction, or by
// SIGTERM or SIGHUP before they end the process. One at a time.
class RawTerminal {
 public:
  RawTerminal() = default;
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Fails when standard input is not a terminal or its mode can't be set.
  Status enter();
  // The next key; fails when the terminal closes or can't be read.
  Result<Key> readKey();
  // True when bytes already read wait to be decoded (a paste in progress):
  // drawing can wait until they are handled.
  bool pending() const { return !buf_.empty(); }

 private:
  Status fill(int timeoutMs, bool& gotMore);

  std::optional<termios> saved_;
  std::string buf_;
  std::optional<StopSignalRestore> restore_;
};

}  // namespace sitekit::console
