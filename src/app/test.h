#pragma once
// The test command from start to end.
#include <optional>

#include "model/test_results.h"
#include "report/options.h"
#include "sitetest/questions.h"
#include "sitetest/sequence.h"

namespace sitekit::app {

// What the command line asks of a test run.
struct TestOptions {
  const model::Option* sensor = nullptr;   // --tamsel, --xovis, --brickstream; nullptr: asked
  const model::Option* network = nullptr;  // --dhcp, --static; nullptr: asked
  report::Options report;                  // --format: text, or a JSON document after the lines
  sitetest::Scripted script;               // answers given as flags, --yes, --deep
};

// Asks the sensor and network types, relaunches with root rights for a DHCP
// network and opens its socket there, gives root up, asks for the servers
// the checks need, shows the instructions, runs the checks and writes the
// report. The outcome, or nothing when a question was abandoned.
std::optional<model::TestOutcome> runTest(const TestOptions& opts);

// Runs the checks that the answers call for, in order, printing their lines
// and the closing "All tests complete.".
model::TestOutcome runChecks(model::TestAnswers answers, const sitetest::Checks& checks);

}  // namespace sitekit::app
