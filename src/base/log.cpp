#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/text.h"

namespace sitekit::log {
namespace {

// Seconds are counted on the monotonic clock: the wall clock may jump, and
// this program tests NTP.
std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
std::atomic<bool> discarding{false};
std::mutex mu;
std::function<void(std::string_view)> sinkFn;  // guarded by mu

struct LevelStyle {
  int colour;
  const char* name;
};

LevelStyle style(Level level) {
  switch (level) {
    case Level::error: return {31, "ERRO"};
    case Level::warning: return {33, "WARN"};
    case Level::info: return {36, "INFO"};
    case Level::debug: return {37, "DEBU"};
    case Level::trace: break;
  }
  return {37, "TRAC"};
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void configureLogging() {
  startTime = std::chrono::steady_clock::now();
  discard(false);
  setSink(nullptr);
}

void discard(bool on) { discarding.store(on, std::memory_order_relaxed); }

bool enabled(Level) { return !discarding.load(std::memory_order_relaxed); }

void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(mu);
  sinkFn = std::move(sink);
}

std::string formatLine(Level level, long seconds, std::string_view file, int line,
                       std::string_view msg) {
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  LevelStyle st = style(level);
  std::string text = padRight(terminalSafe(msg, /*keepLineBreaks=*/true), 44);
  return fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] {}:{} {} \n", st.colour, st.name, seconds, file,
                     line, text);
}

void write(Level level, const char* file, int line, std::string_view msg) {
  if (!enabled(level)) return;
  auto elapsed = std::chrono::steady_clock::now() - startTime;
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  std::string text = formatLine(level, seconds, file, line, msg);
  std::lock_guard lock(mu);
  if (sinkFn) {
    sinkFn(text);
  } else {
    writeAll(STDERR_FILENO, text);
  }
}

}  // namespace sitekit::log
