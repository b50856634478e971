// Runs a discovery run over fake discovery methods, for the process-level
// tests. Usage: fake_run block|slow|quick
//   block: every method searches until aborted (or 30 s), writing
//          "abort <name>" on standard error when aborted.
//   slow:  every method searches for 300 ms (the spinner turns a few times).
//   quick: the methods return at once, having offered a few raw devices.
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/log.h"
#include "base/process.h"
#include "console/output.h"
#include "discover/collect.h"
#include "discover/identify.h"
#include "report/table.h"

using namespace sitekit;
using namespace sitekit::discover;

namespace {

class FakeDiscoverer : public Discoverer {
 public:
  FakeDiscoverer(std::string name, std::chrono::milliseconds search)
      : name_(std::move(name)), search_(search) {}
  void abort() override {
    std::string line = "abort " + name_ + "\n";
    ssize_t n = ::write(2, line.data(), line.size());
    (void)n;
    stop_.raise();
  }
  Status discover(RawDeviceQueue& q) override {
    if (name_ == "upnp") {
      offerRawDevice(q, std::make_unique<RawUPnPDevice>(
                            "10.0.0.7", UpnpDescDevice{"cam", "Acme", "A1", "SN7", ""}));
      offerRawDevice(q, std::make_unique<BaseRawDevice>("10.0.0.8"));
    }
    if (name_ == "broken") return Error("no socket");
    stop_.waitFor(search_);
    return {};
  }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  std::chrono::milliseconds search_;
  OneShot stop_;
};

}  // namespace

int main(int argc, char** argv) {
  log::configureLogging();
  log::discard(true);
  console::initColours();
  std::string mode = argc > 1 ? argv[1] : "";
  std::chrono::milliseconds search{mode == "block" ? 30000 : mode == "slow" ? 300 : 0};
  FakeDiscoverer a("ping", search), b("upnp", search), c("broken", search);
  report::printDevices(collectDevices({&a, &b, &c}, processRawDevice));
  exitProcess(0);
}
