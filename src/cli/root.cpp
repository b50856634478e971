#include <deque>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/discover.h"
#include "base/build_info.h"
#include "base/log.h"
#include "cli/command.h"
#include "console/output.h"
#include "console/relaunch.h"
#include "report/options.h"

namespace sitekit::cli {
namespace {

std::deque<Command> commands;  // stable addresses; one tree per process

const Command* findCommand(const CLI::App* app) {
  for (const auto& c : commands) {
    if (c.app == app) return &c;
  }
  return nullptr;
}

// The layer's help layout, with the long text on a command's own help and
// without the ignored words in the usage line.
class Formatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    const Command* c = findCommand(app);
    std::string text = c != nullptr ? c->longText : app->get_description();
    return text.empty() ? std::string{} : text + "\n\n";
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = "Usage: " + name;
    if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
      out += " [OPTIONS]";
    if (!app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }).empty())
      out += " [COMMAND]";
    return out + "\n";
  }

  // A command's help also lists the flags it inherits from the root.
  std::string make_footer(const CLI::App* app) const override {
    const CLI::App* parent = app->get_parent();
    if (parent == nullptr) return CLI::Formatter::make_footer(app);
    auto inherited = parent->get_options([](const CLI::Option* o) {
      return o->nonpositional() && !o->get_group().empty() && o->get_name() != "--help";
    });
    return make_group("Global Options", false, inherited);
  }
};

// The help text of one command, never of a sub-command chosen on the line.
std::string helpOf(const CLI::App* app) {
  std::string name = app->get_name();
  if (app->get_parent() != nullptr) name = app->get_parent()->get_name() + " " + name;
  return app->get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal);
}

// "Error:", the message and the usage of the command concerned, on
// standard error.
void reportError(const CLI::App* app, const std::string& msg) {
  std::cerr << "Error: " << msg << "\n" << helpOf(app) << std::flush;
}

// A document on standard output takes no banner and no empty line before
// it; the texts for the user go to standard error from here on.
void preRun(bool logEnabled, bool noBanner, const report::Options& opts) {
  if (!logEnabled) log::discard(true);
  if (opts.document()) {
    report::setBuildStamps(buildDate, gitRev);
    report::reserveStdoutForReport();
    return;
  }
  if (!noBanner) {
    console::print(console::FmtBanner, fmt::format("Korrindale Sitekit {}.\n", version));
    LOG_INFO("Build date: {}, Git rev: {}", buildDate, gitRev);
  }
  console::print("\n");
}

}  // namespace

void addFormatOption(CLI::App& cmd, report::Options& opts,
                     const std::vector<std::pair<std::string, report::Format>>& formats) {
  std::vector<std::string> names;
  names.reserve(formats.size());
  for (const auto& f : formats) names.push_back(f.first);
  cmd.add_option_function<std::string>(
         "--format",
         [&opts, formats](const std::string& name) {
           for (const auto& [n, f] : formats) {
             if (n == name) opts.format = f;
           }
         },
         fmt::format("output format (default {})", names.front()))
      ->check(CLI::IsMember(names))
      ->option_text(fmt::format("{}", fmt::join(names, "|")));
}

int refuse(const std::string& msg) {
  std::cerr << "Error: " << msg << "\n" << std::flush;
  return exitRefused;
}

Command& addCommand(CLI::App& root, const std::string& name, const std::string& shortText,
                    const std::string& longText) {
  CLI::App* sub = root.add_subcommand(name, shortText);
  static std::vector<std::string> ignored;
  sub->add_option("args", ignored)->group("");
  commands.push_back(Command{sub, longText, nullptr});
  return commands.back();
}

int Execute(int argc, char** argv) {
  CLI::App app{"", "sitekit"};
  app.formatter(std::make_shared<Formatter>());
  app.fallthrough();
  app.require_subcommand(0, 1);

  bool logEnabled = false;
  bool noBanner = false;
  bool showVersion = false;
  app.add_flag("-l,--logs", logEnabled, "enable logs");
  app.add_flag("--nobanner", noBanner, "disable app banner")->group("");
  app.add_flag("--version", showVersion, "print the version and exit");
  // What a relaunch through sudo hands on of the environment (relaunch.h).
  std::vector<std::string> carriedEnv;
  app.add_option(std::string(console::kCarriedEnvOption), carriedEnv)->group("");

  // The one options value of the chosen command's report.
  static report::Options reportOpts;
  Command& disc = addCommand(app, "discover", "Discovers devices",
                             "Discovers devices on the local network that support the UPnP protocol.");
  disc.app->add_flag("--all", reportOpts.all,
                     "also list the live hosts whose vendor is unknown, with MAC address and maker");
  // Listed in ascending name order.
  static app::DiscoverOptions discoverOpts;
  disc.app
      ->add_option("--expect", discoverOpts.expectPath,
                   "check the site against the devices it should have: a CSV list "
                   "(vendor,model,serial,ip) or an earlier --format json report")
      ->option_text("FILE");
  addFormatOption(*disc.app, reportOpts,
                  {{"table", report::Format::table}, {"json", report::Format::json},
                   {"csv", report::Format::csv}});
  disc.app
      ->add_option("--interface", discoverOpts.interface,
                   "search this interface only, and sweep its IPv4 network instead of the "
                   "default route's")
      ->option_text("NAME");
  disc.app->add_flag("--onvif", reportOpts.onvif,
                     "also search for ONVIF cameras and recorders (WS-Discovery) and ask each "
                     "who it is (credentials: SITEKIT_ONVIF_USER, SITEKIT_ONVIF_PASSWORD)");
  disc.app->add_flag("--cameras", reportOpts.cameras,
                     "search for cameras with every camera search at once: ONVIF (as --onvif) "
                     "and the makers' own (Hikvision SADP, Dahua), which also find cameras "
                     "fresh from the box on another network");
  disc.app->add_flag("--watch", reportOpts.watch,
                     "keep watching until Ctrl+C: search every 15 s, hear what devices announce "
                     "in between, and show devices as they come and go (a live table on a "
                     "terminal, else JSON Lines)");
  disc.action = []() -> Result<int> {
    console::keepRelaunchStatus(!discoverOpts.expectPath.empty() ||
                                !discoverOpts.interface.empty());
    discoverOpts.report = reportOpts;
    if (reportOpts.watch && reportOpts.format == report::Format::csv) {
      return refuse("--watch writes a table or JSON Lines, not CSV");
    }
    // A refused value or file ends the run before any traffic.
    Result<bool> matches = app::runDiscover(discoverOpts);
    if (!matches) return refuse(matches.error().text());
    return *matches ? exitSuccess : exitMismatch;
  };
  addTestCommand(app, reportOpts);

  // help [command]: the layer has no such command of its own.
  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  help->add_option("command", helpTopic, "the command to explain");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e);
    return exitSuccess;
  } catch (const CLI::ParseError& e) {
    const CLI::App* concerned = &app;
    for (const auto& c : commands) {
      if (c.app->parsed()) concerned = c.app;
    }
    reportError(concerned, e.what());
    return exitSuccess;
  }

  for (const std::string& value : carriedEnv) {
    if (Status st = console::takeCarriedEnvironment(value); !st) {
      reportError(&app, st.error().text());
      return exitSuccess;
    }
  }

  if (help->parsed()) {
    const CLI::App* topic = &app;
    if (!helpTopic.empty()) {
      try {
        topic = app.get_subcommand(helpTopic);
      } catch (const CLI::OptionNotFound&) {
        reportError(&app, fmt::format("unknown help topic \"{}\"", helpTopic));
        return exitSuccess;
      }
    }
    std::cout << helpOf(topic) << std::flush;
    return exitSuccess;
  }

  if (showVersion) {
    std::cout << fmt::format("Korrindale Sitekit {}, build date {}, git rev {}\n", version,
                             buildDate, gitRev)
              << std::flush;
    return exitSuccess;
  }
  preRun(logEnabled, noBanner, reportOpts);
  for (const auto& c : commands) {
    if (!c.app->parsed()) continue;
    if (!c.action) return exitSuccess;
    Result<int> status = c.action();
    if (status) return *status;
    reportError(c.app, status.error().text());
    return exitSuccess;
  }
  runMenu();
  return exitSuccess;
}

}  // namespace sitekit::cli
