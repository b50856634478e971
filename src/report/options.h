#pragma once
// How a command shows what it found: the one options value that the command
// line fills and the run and the report read.
#include <optional>

#include "console/output.h"
#include "report/expected.h"

namespace sitekit::report {

enum class Format {
  table,  // discover: the device table (the default)
  text,   // test: one result line per check (the default)
  json,   // one JSON document on standard output
  csv,    // discover: a header line and one line per device
};

struct Options {
  Format format = Format::table;
  // discover: the table also lists the live hosts whose vendor is unknown.
  bool all = false;
  // discover --onvif: the documents also hold each device's firmware and
  // hardware id.
  bool onvif = false;
  // discover --cameras: ONVIF and the camera makers' own searches; the
  // documents hold what --onvif adds.
  bool cameras = false;
  // discover --expect: the devices the site should have; the report adds
  // the site check.
  std::optional<ExpectedList> expected;
  // discover --watch: search again and again until stopped, showing the
  // devices as they come and go (JSON Lines where standard output is no
  // terminal).
  bool watch = false;

  // The reports show each device's firmware and hardware id, whether it is
  // on the searched network with its own network settings, and whether it
  // has been activated (--onvif, --cameras).
  bool details() const { return onvif || cameras; }
  // Standard output carries a document for programs (or a watch's JSON
  // Lines), and nothing else.
  bool document() const {
    return format == Format::json || format == Format::csv ||
           (watch && !console::outputIsTerminal());
  }
  // The report shows MAC addresses and their makers, or the site check
  // needs them to know a device's second row.
  bool needsMacs() const { return document() || all || expected.has_value(); }
};

// Standard output holds the report alone from here on: the texts for the
// user (prompts, results, the spinner, failures) go to standard error, in
// colour only when that is a terminal. Called once, before anything is
// printed, when opts.document().
void reserveStdoutForReport();

// The build date and revision that documents name (the core library has no
// build stamps of its own: the program hands them over at start-up).
void setBuildStamps(const char* buildDate, const char* gitRev);

}  // namespace sitekit::report
