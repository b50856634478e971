#include "console/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/ranges.h>

namespace sitekit::console {

const Format FmtInstr{{36}};
const Format FmtOk{{32}};
const Format FmtWarn{{91}};
const Format FmtFail{{31, 1}};
const Format FmtBold{{1}};
const Format FmtBanner{{36, 1}};
const Format FmtDim{{2}};

namespace {
std::atomic<bool> colours{false};
std::atomic<bool> terminalOut{false};
std::atomic<int> outFd{STDOUT_FILENO};
std::mutex outMu;
}  // namespace

void initColours(int fd) {
  // At start-up, before any other task runs.
  const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe)
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  terminalOut = ::isatty(fd) == 1;
  colours = !dumb && terminalOut;
}

void setColours(bool on) { colours = on; }
bool coloursOn() { return colours; }
bool redrawOn() { return colours; }
bool outputIsTerminal() { return terminalOut; }

std::string paint(const Format& f, std::string_view text) {
  if (!colours) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", fmt::join(f.attrs, ";"), text);
}

namespace {
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void print(std::string_view text) {
  std::lock_guard lock(outMu);
  writeAll(outFd, text);
}

void printReport(std::string_view text) {
  std::lock_guard lock(outMu);
  writeAll(STDOUT_FILENO, text);
}

void print(const Format& f, std::string_view text) { print(paint(f, text)); }

void printLine(const Format& f, std::string_view text) {
  print(paint(f, std::string(text) + "\n"));
}

void setOutputFd(int fd) { outFd = fd < 0 ? STDOUT_FILENO : fd; }
int outputFd() { return outFd; }

}  // namespace sitekit::console
