// Runs a discovery run over fake discovery methods, for the process-level
// tests. Usage: fake_run block|quick
//   block: every method searches until aborted (or 30 s), writing
//          "abort <name>" on standard error when aborted.
//   quick: the methods return at once, having offered a few raw devices.
#include <unistd.h>

#include <cstring>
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
  FakeDiscoverer(std::string name, bool block) : name_(std::move(name)), block_(block) {}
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
    if (block_) stop_.waitFor(std::chrono::seconds(30));
    return {};
  }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  bool block_;
  OneShot stop_;
};

}  // namespace

int main(int argc, char** argv) {
  log::configureLogging();
  log::discard(true);
  console::initColours();
  bool block = argc > 1 && std::strcmp(argv[1], "block") == 0;
  FakeDiscoverer a("ping", block), b("upnp", block), c("broken", block);
  report::printDevices(collectDevices({&a, &b, &c}, processRawDevice));
  exitProcess(0);
}
