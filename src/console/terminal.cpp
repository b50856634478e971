#include "console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "base/text.h"

namespace sitekit::console {
namespace {

// How long a lone ESC waits for the rest of an escape sequence: terminals
// send a sequence in one burst, a human can't type the next key this fast.
constexpr int escapeWaitMs = 50;

Key key(KeyKind kind) { return Key{kind, {}}; }

// A signal that ends the process while a prompt holds the terminal in raw
// mode would leave the installer's shell without echo or line editing, and
// one that ends it during a live screen would leave the shell on the
// alternate screen without a cursor: no destructor runs. While either lasts,
// SIGTERM and SIGHUP first put the terminal back and then end the process
// as they would have. tcsetattr(), write(), signal() and raise() are
// async-signal-safe (POSIX.1-2017 2.4.3).
constexpr std::array stopSignals{SIGTERM, SIGHUP};
termios modeToRestore{};
volatile std::sig_atomic_t rawModeActive = 0;
volatile std::sig_atomic_t cursorHidden = 0;
volatile std::sig_atomic_t alternateScreen = 0;

void restoreTerminalAndResend(int sig) {
  if (rawModeActive != 0) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &modeToRestore);
  if (alternateScreen != 0) {
    (void)::write(STDOUT_FILENO, leaveScreenSeq.data(), leaveScreenSeq.size());
  } else if (cursorHidden != 0) {
    (void)::write(STDOUT_FILENO, showCursorSeq.data(), showCursorSeq.size());
  }
  (void)std::signal(sig, SIG_DFL);
  (void)std::raise(sig);  // delivered when the handler returns: sig is blocked in it
}

// The key of a CSI sequence (ESC [ params final, ECMA-48 5.4).
Key csiKey(std::string_view params, char final) {
  switch (final) {
    case 'A': return key(KeyKind::up);
    case 'B': return key(KeyKind::down);
    case 'C': return key(KeyKind::right);
    case 'D': return key(KeyKind::left);
    case 'H': return key(KeyKind::home);
    case 'F': return key(KeyKind::end);
    case '~':
      if (params == "1" || params == "7") return key(KeyKind::home);
      if (params == "4" || params == "8") return key(KeyKind::end);
      if (params == "3") return key(KeyKind::del);
      return key(KeyKind::other);
    default: return key(KeyKind::other);
  }
}

std::optional<Key> decodeEscape(std::string_view buf, std::size_t& used, bool moreMayFollow) {
  if (buf.size() < 2) {
    if (moreMayFollow) return std::nullopt;
    used = 1;
    return key(KeyKind::other);
  }
  if (buf[1] == 'O') {  // SS3: cursor keys in application mode
    if (buf.size() < 3) {
      if (moreMayFollow) return std::nullopt;
      used = 2;
      return key(KeyKind::other);
    }
    used = 3;
    return csiKey({}, buf[2]);
  }
  if (buf[1] != '[') {  // Alt+key and the like
    used = 1;
    return key(KeyKind::other);
  }
  // Parameter and intermediate bytes 0x20-0x3F, then a final byte 0x40-0x7E.
  std::size_t i = 2;
  while (i < buf.size() && buf[i] >= 0x20 && buf[i] <= 0x3F) ++i;
  if (i == buf.size()) {
    if (moreMayFollow) return std::nullopt;
    used = i;
    return key(KeyKind::other);
  }
  used = i + 1;
  if (buf[i] < 0x40 || buf[i] > 0x7E) return key(KeyKind::other);
  return csiKey(buf.substr(2, i - 2), buf[i]);
}

}  // namespace

std::optional<Key> decodeKey(std::string_view buf, std::size_t& used, bool moreMayFollow) {
  used = 0;
  if (buf.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(buf[0]);
  used = 1;
  switch (c) {
    case 0x01: return key(KeyKind::home);       // Ctrl+A
    case 0x02: return key(KeyKind::left);       // Ctrl+B
    case 0x03: return key(KeyKind::interrupt);  // Ctrl+C
    case 0x04: return key(KeyKind::endOfFile);  // Ctrl+D
    case 0x05: return key(KeyKind::end);        // Ctrl+E
    case 0x06: return key(KeyKind::right);      // Ctrl+F
    case 0x08:
    case 0x7F: return key(KeyKind::backspace);
    case 0x0E: return key(KeyKind::down);  // Ctrl+N
    case 0x10: return key(KeyKind::up);    // Ctrl+P
    case '\r':
    case '\n': return key(KeyKind::enter);
    case 0x1B: {
      auto k = decodeEscape(buf, used, moreMayFollow);
      if (!k) used = 0;
      return k;
    }
    default: break;
  }
  if (c < 0x20) return key(KeyKind::other);
  if (c < 0x80) return Key{KeyKind::character, std::string(1, static_cast<char>(c))};

  char32_t cp = 0;
  std::size_t len = decodeUtf8(buf, 0, cp);
  if (len == 0) {
    // Cut short at the end of what was read so far? Then wait for the rest.
    std::size_t want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool cut = want > buf.size();
    for (std::size_t k = 1; cut && k < buf.size(); ++k) {
      cut = (static_cast<unsigned char>(buf[k]) & 0xC0) == 0x80;
    }
    if (cut && moreMayFollow) {
      used = 0;
      return std::nullopt;
    }
    return key(KeyKind::other);  // one stray byte
  }
  used = len;
  if (cp <= 0x9F) return key(KeyKind::other);  // C1 controls
  return Key{KeyKind::character, std::string(buf.substr(0, len))};
}

TermSize terminalSize() {
  winsize ws{};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return TermSize{ws.ws_col, ws.ws_row};
    }
  }
  return {};
}

void noteCursorHidden(bool hidden) { cursorHidden = hidden ? 1 : 0; }
void noteAlternateScreen(bool on) { alternateScreen = on ? 1 : 0; }

StopSignalRestore::StopSignalRestore() {
  struct sigaction restore {};
  restore.sa_handler = restoreTerminalAndResend;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < stopSignals.size(); ++i) {
    // A signal the process ignores (nohup, a test driver) stays ignored.
    struct sigaction old {};
    handled_[i] = ::sigaction(stopSignals[i], nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
                  ::sigaction(stopSignals[i], &restore, &previous_[i]) == 0;
  }
}

StopSignalRestore::~StopSignalRestore() {
  for (std::size_t i = 0; i < stopSignals.size(); ++i) {
    if (handled_[i]) ::sigaction(stopSignals[i], &previous_[i], nullptr);
  }
}

RawTerminal::~RawTerminal() {
  if (!saved_) return;
  // TCSADRAIN: what was drawn in raw mode is sent first; keys typed ahead
  // stay queued for whatever reads next.
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &*saved_);
  restore_.reset();
  rawModeActive = 0;
}

Status RawTerminal::enter() {
  if (::isatty(STDIN_FILENO) != 1) return Error("standard input is not a terminal");
  termios mode{};
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) {
    return makeError("reading the terminal mode: {}", std::generic_category().message(errno));
  }
  termios raw = mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    return makeError("setting the terminal mode: {}", std::generic_category().message(errno));
  }
  saved_ = mode;
  modeToRestore = mode;
  rawModeActive = 1;
  restore_.emplace();
  return {};
}

Status RawTerminal::fill(int timeoutMs, bool& gotMore) {
  gotMore = false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return {};
    return makeError("waiting for the terminal: {}", std::generic_category().message(errno));
  }
  if (n == 0) return {};
  char chunk[256];
  ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return {};
    return makeError("reading the terminal: {}", std::generic_category().message(errno));
  }
  if (got == 0) return Error("the terminal was closed");
  buf_.append(chunk, static_cast<std::size_t>(got));
  gotMore = true;
  return {};
}

Result<Key> RawTerminal::readKey() {
  if (!saved_) return Error("the terminal is not in raw mode");
  bool waited = false;  // a cut sequence had its chance to complete
  for (;;) {
    std::size_t used = 0;
    if (auto k = decodeKey(buf_, used, !waited)) {
      buf_.erase(0, used);
      return *k;
    }
    bool gotMore = false;
    Status st = fill(buf_.empty() ? -1 : escapeWaitMs, gotMore);
    if (!st) return st.error();
    waited = !buf_.empty() && !gotMore;
  }
}

}  // namespace sitekit::console
