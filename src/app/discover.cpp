#include "app/discover.h"

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "app/watch.h"
#include "base/elapsed.h"
#include "base/log.h"
#include "base/process.h"
#include "console/output.h"
#include "console/privileges.h"
#include "console/relaunch.h"
#include "discover/announcements.h"
#include "discover/collect.h"
#include "discover/discoverers.h"
#include "discover/macs.h"
#include "discover/network_marks.h"
#include "discover/search_interface.h"
#include "net/curl_library.h"
#include "net/interfaces.h"
#include "report/devices.h"
#include "report/expected.h"

namespace sitekit::app {
namespace {

// What a run does to its merged records before it shows them.
void finishRecords(std::vector<discover::Device>& ds, const report::Options& show,
                   const std::vector<net::NetInterface>& searched) {
  // An ONVIF device that names no maker is known by its MAC address's.
  if (show.needsMacs() || show.details()) {
    discover::enrich(ds);
  } else {
    discover::nameConflictMakers(ds);
  }
  // A camera set to another network is shown as it reported itself, and
  // marked.
  if (show.details()) discover::markOnNetwork(ds, searched);
}

}  // namespace

Result<bool> runDiscover(const DiscoverOptions& opts) {
  // Without root rights this process reads the list as the user who started
  // it, so that a bad one is refused before sudo asks for a password. With
  // them, nothing the user names is read until root is given up.
  if (!opts.expectPath.empty() && !console::hasRootRights()) {
    SITEKIT_TRY(report::readExpected(opts.expectPath));
  }
  const discover::SearchScope scope{opts.interface};
  if (!scope.interface.empty()) {
    auto ifs = net::listInterfaces();
    SITEKIT_TRY(ifs);
    SITEKIT_TRY(discover::checkSearchInterface(scope.interface, *ifs));
  }

  console::RelaunchAsRoot("Discovery requires root", {"discover"});
  // Root rights serve only to open sockets: every method opens its own now,
  // and they are given up before anything else is read.
  std::vector<std::unique_ptr<discover::Discoverer>> methods =
      discover::makeDiscoverers(scope, opts.report.onvif, opts.report.cameras);
  // A watch searches again and again after root is gone: its sockets, and
  // the listener's for what devices say unasked, serve every search.
  const bool watch = opts.report.watch;
  for (const auto& m : methods) {
    m->openSockets(watch ? discover::SocketLife::everySearch : discover::SocketLife::nextSearch);
  }
  std::unique_ptr<discover::AnnouncementListener> listener;
  if (watch) {
    listener = std::make_unique<discover::AnnouncementListener>(
        scope, discover::searchedNetworks(scope), opts.report.details());
    listener->openSockets();
  }
  console::GiveUpRoot();

  report::Options show = opts.report;
  if (!opts.expectPath.empty()) {
    auto list = report::readExpected(opts.expectPath);
    SITEKIT_TRY(list);
    show.expected = std::move(*list);
  }
  // Room for a question to every host of a large site at once.
  raiseOpenFileLimit();
  // Before any task starts: the UPnP engine and the probes speak HTTP.
  // Without libcurl every HTTP question fails, and the installer would only
  // see fewer rows: say so once, then search with what works.
  if (Status st = net::initCurl(); !st) {
    LOG_ERROR("{}", st.error().text());
    console::print(console::FmtFail,
                   fmt::format("Failed to load {}: devices are not asked over HTTP ({})\n",
                               net::curlLibraryName(), st.error().text()));
  }

  if (watch) {
    std::vector<net::NetInterface> searched = discover::searchedInterfaces(scope);
    auto finish = [show, searched](std::vector<discover::Device>& ds) {
      finishRecords(ds, show, searched);
    };
    return runWatch(WatchParts{std::move(methods), std::move(listener)}, show, finish, searched);
  }

  report::RunInfo info{std::chrono::system_clock::now(), 0, {}};
  auto begun = std::chrono::steady_clock::now();
  std::vector<discover::Discoverer*> running;
  running.reserve(methods.size());
  for (const auto& m : methods) running.push_back(m.get());
  // A document on standard output leaves the spinner to a terminal on
  // standard error (the console's output then).
  bool draw = !show.document() || console::outputIsTerminal();
  std::vector<model::Device> ds = discover::collectDevices(running, {}, draw);
  info.durationMs = millisSince(begun);
  if (show.format == report::Format::json || show.details()) {
    info.interfaces = discover::searchedInterfaces(scope);
  }
  finishRecords(ds, show, info.interfaces);
  return report::showDevices(ds, info, show);
}

}  // namespace sitekit::app
