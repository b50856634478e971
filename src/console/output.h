#pragma once
// Standard output, shared by the spinner, the discoverers and the main task.
// Every print is one write(2) under one lock, so lines never interleave, and
// colours are decided once at start-up.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace sitekit::console {

// A colour format: terminal attribute numbers (SGR codes).
struct Format {
  std::vector<int> attrs;
};

extern const Format FmtInstr;  // 36: instructions and the spinner
extern const Format FmtOk;     // 32: "OK" results
extern const Format FmtWarn;   // 91: warnings
extern const Format FmtFail;   // 31;1: failures
extern const Format FmtBold;   // 1: the device table's header
extern const Format FmtBanner; // 36;1
extern const Format FmtDim;    // 2: what is no longer there (a gone row)

// Decides the colour switch: off when TERM is "dumb" or fd (standard output
// unless the text goes elsewhere) is not a terminal. Called at start-up,
// before any task starts.
void initColours(int fd = 1);
// Overrides the switch (tests).
void setColours(bool on);
bool coloursOn();
// Whether prompts may redraw (cursor movement, erasing): on the same
// condition as the colours, a terminal whose TERM is not "dumb".
bool redrawOn();
// Whether standard output is a terminal (decided with the colours).
bool outputIsTerminal();

// text wrapped in the format's escape sequences when colours are on.
std::string paint(const Format& f, std::string_view text);

// Writes text to standard output as one write.
void print(std::string_view text);
// Writes text in the format.
void print(const Format& f, std::string_view text);
// Writes text and a newline, the newline inside the colour.
void printLine(const Format& f, std::string_view text);

// Redirects standard output writes to fd (tests, reports); -1 restores fd 1.
void setOutputFd(int fd);
// The fd that print writes to.
int outputFd();

// Writes text to fd 1 whatever setOutputFd says (a report's document).
void printReport(std::string_view text);

}  // namespace sitekit::console
