// The prompts driven through a pseudo-terminal, as a user at a keyboard.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "pty_session.h"
#include "run_process.h"

namespace sitekit::testing {
namespace {

// Escape sequences a keyboard sends for the arrow keys in normal cursor mode. The application-mode
// form, ESC O B, is spelled out in the one case that needs it.
const std::string kDown = "\x1b[B";
const std::string kUp = "\x1b[A";
const std::string kLeft = "\x1b[D";
// The tests wait for this text as the sign that the list prompt is drawn. Its arrows take several
// bytes each, so its byte length is not its width in columns.
const std::string kHint = "[Use arrow ↓ ↑ keys to move and the enter key to select]";

// The prompt driver's command line: the program, then args.
std::vector<std::string> driver(std::vector<std::string> args) {
  args.insert(args.begin(), testProgram("prompt_driver"));
  return args;
}

std::vector<std::string> selectArgs(const std::string& label, std::vector<std::string> options) {
  options.insert(options.begin(), {"select", label});
  return options;
}

// An empty def is still passed as a word of its own, so validator keeps its place on the command
// line.
std::vector<std::string> inputArgs(const std::string& label, const std::string& def, bool optional,
                                   const std::string& validator) {
  return {"input", label, def, optional ? "1" : "0", validator};
}

// What the prompt drew last: the output after its last clearing of the block.
std::string lastDrawing(const std::string& out) {
  // ESC [ J is three bytes long, hence at + 3. Before any clearing the whole output counts as the
  // drawing, so this also works on a first drawing.
  auto at = out.rfind("\x1b[J");
  return at == std::string::npos ? out : out.substr(at + 3);
}

// Waits until the last drawing, without colours, is want.
::testing::AssertionResult drawsPlain(PtySession& s, const std::string& want) {
  // Only colours are stripped, so want must include the closing cursor movements. A drawing that
  // has arrived in part is not equal yet and the wait goes on.
  if (s.waitUntil([&](const std::string& out) { return stripColours(lastDrawing(out)) == want; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "last drawing: " << terminalSafe(lastDrawing(s.output()));
}

// With all three flags off, keys arrive one by one, unechoed, and Ctrl+C is the byte 0x03 instead
// of a signal. A false result means only that at least one flag is on; expectSameMode checks a
// real restore.
bool isRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

void expectSameMode(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
}

TEST(PromptSelect, LookArrowsAndCollapsedAnswer) {
  PtySession s(driver(selectArgs("Select operation", {"Test network", "Discover devices"})));
  // The two spaces before the hint enclose the filter text, which is still empty here.
  ASSERT_TRUE(s.waitFor("\x1b[1;92m?\x1b[0m \x1b[1mSelect operation\x1b[0m  \x1b[36m" + kHint +
                        "\x1b[0m\r\n\x1b[1;36m»\x1b[0m Test network\r\n  Discover devices"))
      << terminalSafe(s.output());
  EXPECT_TRUE(isRaw(s.mode()));

  s.send(kDown);
  ASSERT_TRUE(s.waitFor("  Test network\r\n\x1b[1;36m»\x1b[0m Discover devices"));
  s.send("\r");
  ASSERT_TRUE(s.waitFor("RESULT ok [Discover devices]"));
  EXPECT_EQ(s.waitExit(), 0);
  // The list and hint are gone from the collapsed block, and ESC [ ?25h shows the cursor again
  // before the driver prints its result.
  EXPECT_EQ(lastDrawing(s.output()),
            "\x1b[1;92m?\x1b[0m \x1b[1mSelect operation\x1b[0m \x1b[36mDiscover devices\x1b[0m\r\n"
            "\x1b[?25hRESULT ok [Discover devices]\r\n");
  EXPECT_FALSE(isRaw(s.mode()));
}

TEST(Prompts, DumbTerminalGetsPlainLines) {
  // No colours and no cursor movement: the question once, then the answer.
  PtySession s(driver(selectArgs("Pick", {"a", "b"})), "dumb");
  ASSERT_TRUE(s.waitFor(kHint + "\r\n» a\r\n  b\r\n"));
  s.send(kDown + "\r");
  EXPECT_EQ(s.waitExit(), 0);
  // The whole output is compared, not the last drawing: moving down to b must print nothing, so
  // the marker stays at a and only the answer line names b.
  EXPECT_EQ(s.output(), "? Pick  " + kHint + "\r\n» a\r\n  b\r\n? Pick b\r\nRESULT ok [b]\r\n");
}

TEST(PromptSelect, KeysChooseTheExpectedEntry) {
  const std::vector<std::string> sensors{"Tamsel", "Xovis", "Brickstream"};
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("opt" + std::to_string(i));
  std::string eightDown;
  // Eight steps from opt0 reach opt8, beyond the seven entries visible at first.
  for (int i = 0; i < 8; ++i) eightDown += kDown;
  struct Case {
    std::vector<std::string> options;
    std::string keys;
    std::string want;
  };
  // Filter examples: "e" matches Tamsel and Brickstream, so one step down skips Xovis. After "zz"
  // Enter does nothing, two backspaces empty the filter, and one step down from Tamsel gives
  // Xovis. In the last Café case two backspaces turn "café" into "ca"; if they removed single
  // bytes, "caf" would remain and the retyped text would match nothing.
  const Case cases[] = {
      {sensors, "\r", "Tamsel"},
      {sensors, "BRICK\r", "Brickstream"},            // filter ignores case
      {sensors, "o\r", "Xovis"},                       // substring anywhere
      {sensors, "e" + kDown + "\r", "Brickstream"},    // arrows move within the matches
      {sensors, "zz\r\x7f\x7f" + kDown + "\r", "Xovis"},  // Enter on no match waits
      {sensors, kUp + "\r", "Brickstream"},            // wraps at the top
      {sensors, "\x1bOB\r", "Xovis"},                  // application-mode arrow
      {{"Tea", "Café"}, "\xc3\x89\r", "Café"},         // É finds é
      {{"Tea", "Café", "Cafx"}, "caf\xc3\xa9\x7f\x7f" "f\xc3\xa9\r", "Café"},  // backspace takes a whole é
      {ten, eightDown + "\r", "opt8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(terminalSafe(c.keys));
    PtySession s(driver(selectArgs("Pick", c.options)));
    // The keys go out only once the list is drawn, when the terminal is already raw; in cooked
    // mode its own line editing could consume the backspaces.
    ASSERT_TRUE(s.waitFor(kHint));
    s.send(c.keys);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(stripColours(lastDrawing(s.output())),
              "? Pick " + c.want + "\r\n\x1b[?25hRESULT ok [" + c.want + "]\r\n");
  }
}

TEST(PromptSelect, ShowsSevenEntriesAndScrolls) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("opt" + std::to_string(i));
  PtySession s(driver(selectArgs("Pick", ten)));
  std::string firstPage = "? Pick  " + kHint + "\r\n» opt0";
  for (int i = 1; i < 7; ++i) firstPage += "\r\n  opt" + std::to_string(i);
  // The cursor ends on the seventh entry, so seven lines up is the question, and seven columns
  // right is just past "? Pick ".
  EXPECT_TRUE(drawsPlain(s, firstPage + "\r\x1b[7A\x1b[7C"));
  s.send("x");  // a filter that matches nothing; then back to all
  // With no entries drawn there is no line to go up, and the filter's one character moves the
  // column from 7 to 8.
  EXPECT_TRUE(drawsPlain(s, "? Pick x " + kHint + "\r\x1b[8C"));
  // The backspace empties the filter before the arrow wraps from opt0 to opt9, which scrolls the
  // window to opt3 through opt9.
  s.send("\x7f" + kUp);  // from the first entry up to the last
  ASSERT_TRUE(s.waitFor("opt9"));
  std::string want = "? Pick  " + kHint;
  for (int i = 3; i < 9; ++i) want += "\r\n  opt" + std::to_string(i);
  want += "\r\n» opt9";
  // Only the part up to opt9 is compared, because the wait above can return before the cursor
  // movements that follow it have arrived.
  EXPECT_EQ(stripColours(lastDrawing(s.output())).substr(0, want.size()), want);
  s.send("\x03");
  EXPECT_EQ(s.waitExit(), 2);
}

TEST(PromptInput, RejectsThenAcceptsAnAddress) {
  PtySession s(driver(inputArgs("DNS server IP", "", false, "ip")));
  const std::string question = "\x1b[1;92m?\x1b[0m \x1b[1mDNS server IP\x1b[0m ";
  ASSERT_TRUE(s.waitFor(question));
  s.send("256.1.1.1\r");
  // Column 16 is "? " (2), the label (13) and a space (1): the rejected text is gone and typing
  // starts afresh.
  ASSERT_TRUE(s.waitFor("\x1b[31mx Invalid IP address, try again\x1b[0m\r\n" + question + "\r\x1b[16C"))
      << terminalSafe(s.output());
  EXPECT_EQ(lastDrawing(s.output()),
            "\x1b[31mx Invalid IP address, try again\x1b[0m\r\n" + question + "\r\x1b[16C");
  // Leading zeros are accepted, and the answer comes back exactly as typed.
  s.send("010.1.1.1\r");
  EXPECT_EQ(s.waitExit(), 0);
  // The block collapses to the answered question, then one empty line.
  EXPECT_EQ(lastDrawing(s.output()),
            "\x1b[1;92m?\x1b[0m \x1b[1mDNS server IP\x1b[0m \x1b[36m010.1.1.1\x1b[0m\r\n\r\n"
            "RESULT ok [010.1.1.1]\r\n");
  EXPECT_FALSE(isRaw(s.mode()));
}

TEST(PromptInput, DefaultsOptionalAndEditing) {
  struct Case {
    std::vector<std::string> args;
    std::string question;  // as drawn, without colours
    std::string keys;
    std::string want;
    std::string collapsed;
  };
  // Traced: Ctrl+A and Delete remove the x, leaving 1.2.4. End and two steps left put the cursor
  // after 1.2, where .3 makes it 1.2.3.4. Then End, a 5, and a backspace that takes the 5 away
  // again.
  const std::string editKeys =
      "x1.2.4\x01\x1b[3~\x1b[F" + kLeft + kLeft + ".3\x1b[F" + "5\x7f\r";  // to 1.2.3.4
  // Enter alone takes the default, while typed text replaces it. An optional question left empty
  // returns an empty answer and keeps its "(optional)" mark when collapsed. Left and backspace
  // treat é as one character.
  const Case cases[] = {
      {inputArgs("Remote manager IP", "10.1.2.3", true, "ip"), "? Remote manager IP (10.1.2.3) ",
       "\r", "10.1.2.3", "? Remote manager IP 10.1.2.3"},
      {inputArgs("Remote manager IP", "10.1.2.3", true, "ip"), "? Remote manager IP (10.1.2.3) ",
       "10.9.9.9\r", "10.9.9.9", "? Remote manager IP 10.9.9.9"},
      {inputArgs("Remote manager IP", "", true, "ip"), "? Remote manager IP (optional) ", "\r", "",
       "? Remote manager IP (optional) "},
      {inputArgs("NTP server", "", false, "hostorip"), "? NTP server ", editKeys, "1.2.3.4", "? NTP server 1.2.3.4"},
      {inputArgs("Name", "", false, "any"), "? Name ", "café\x7f\x7f" "fé\r", "café", "? Name café"},
      {inputArgs("Name", "", false, "any"), "? Name ", "cé" + kLeft + "a\r", "caé", "? Name caé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question + terminalSafe(c.keys));
    PtySession s(driver(c.args));
    // size() counts bytes, which equals columns only because these questions are plain ASCII: "?
    // Name " gives 7.
    ASSERT_TRUE(drawsPlain(s, c.question + "\r\x1b[" + std::to_string(c.question.size()) + "C"));
    s.send(c.keys);
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(stripColours(lastDrawing(s.output())),
              c.collapsed + "\r\n\r\nRESULT ok [" + c.want + "]\r\n");
  }
}

TEST(Prompts, InterruptAndEndOfInputFailAndRestoreTheTerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string error;
    std::string tail;  // what follows the erased block
  };
  const Case cases[] = {
      {selectArgs("Pick", {"a", "b"}), kDown + "\x03", "interrupt", "\x1b[?25h"},
      {selectArgs("Pick", {"a", "b"}), "\x04", "end of input", "\x1b[?25h"},
      {inputArgs("NTP server", "", false, "hostorip"), "ntp\x03", "interrupt", ""},
      {inputArgs("NTP server", "", false, "hostorip"), "\x04", "end of input", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.error);
    PtySession s(driver(c.args));
    // Both prompts draw a colour reset followed by a space, so one wait serves either kind.
    ASSERT_TRUE(s.waitFor("\x1b[0m "));
    EXPECT_TRUE(isRaw(s.mode()));
    s.send(c.keys);
    ASSERT_TRUE(s.waitFor("RESULT error [" + c.error + "]")) << s.output();
    EXPECT_EQ(s.waitExit(), 2);
    // Equality proves the erasure: after the last clearing only the tail may precede the result,
    // with no question or typed text. The list prompt's tail shows the cursor it had hidden.
    EXPECT_EQ(lastDrawing(s.output()), c.tail + "RESULT error [" + c.error + "]\r\n");
    expectSameMode(s.mode(), s.initialMode());
  }
}

TEST(Prompts, TerminatedDuringAPromptTheTerminalIsRestored) {
  struct Case {
    std::vector<std::string> args;
    bool showsCursor;  // the list prompt hides it
  };
  const Case cases[] = {{selectArgs("Pick", {"a", "b"}), true},
                        {inputArgs("X", "", false, "any"), false}};
  const std::string show = "\x1b[?25h";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    PtySession s(driver(c.args));
    ASSERT_TRUE(s.waitFor("\x1b[0m "));
    ASSERT_TRUE(isRaw(s.mode()));
    s.sendSignal(SIGTERM);
    // Restoring the terminal must not turn the signal into an ordinary exit: waitExit gives -1 and
    // exitSignal still reports SIGTERM.
    EXPECT_EQ(s.waitExit(), -1);
    EXPECT_EQ(s.exitSignal(), SIGTERM);
    expectSameMode(s.mode(), s.initialMode());
    // This checks both ways: the list prompt must end by showing the cursor, and the text prompt,
    // which never hid it, must not.
    EXPECT_EQ(s.output().ends_with(show), c.showsCursor) << terminalSafe(s.output());
  }
}

TEST(Prompts, AClosedTerminalEndsThePrompt) {
  for (const auto& args : {selectArgs("Pick", {"a"}), inputArgs("X", "", false, "any")}) {
    PtySession s(driver(args));
    ASSERT_TRUE(s.waitFor("\x1b[0m "));
    s.closeMaster();
    // With the terminal gone there is no output to look at, so the driver's failure status, 2,
    // shows that the prompt gave up instead of waiting on.
    EXPECT_EQ(s.waitExit(), 2) << args[0];
  }
}

// Answers typed at the keyboard, standard output in a file: the file holds
// the answered questions as plain lines, not one escape sequence.
TEST(Prompts, OutputToAFileHoldsPlainLines) {
  const std::string file = ::testing::TempDir() + "prompt_output.txt";
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string want;
  } cases[] = {
      {selectArgs("Select operation", {"Test network", "Discover devices"}), kDown + "\r",
       "? Select operation  " + kHint + "\n» Test network\n  Discover devices\n"
       "? Select operation Discover devices\nRESULT ok [Discover devices]\n"},
      {inputArgs("DNS server IP", "", false, "ip"), "256.1.1.1\r10.1.1.1\r",
       "? DNS server IP \n? DNS server IP 10.1.1.1\n\nRESULT ok [10.1.1.1]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = driver(c.args);
    // The word after the script becomes $0 and file becomes $1; shift then leaves the driver's
    // command line in "$@". exec puts the driver in the shell's place, so the exit status is its
    // own, and only standard output leaves the terminal.
    argv.insert(argv.begin(), {"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", file});
    PtySession s(argv);
    // No drawing reaches the terminal here, so there is nothing to wait for before sending the
    // keys.
    s.send(c.keys);
    ASSERT_EQ(s.waitExit(), 0) << c.args[0];
    EXPECT_EQ(s.output().find("\x1b"), std::string::npos) << "nothing drawn on the terminal either";
    std::ifstream in(file);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.want) << terminalSafe(got);
  }
}

TEST(Prompts, StandardInputNotATerminalFailsAndPrintsNothing) {
  for (const auto& args : {selectArgs("Pick", {"a", "b"}), inputArgs("X", "", false, "any")}) {
    ProcessResult r = runProcess(driver(args));  // standard input: a closed pipe
    // Comparing the whole output shows that the check comes before any drawing: no question and no
    // escape sequence precede the error.
    EXPECT_EQ(r.out, "RESULT error [standard input is not a terminal]\n") << args[0];
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
}  // namespace sitekit::testing
