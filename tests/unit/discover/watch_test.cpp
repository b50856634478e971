// The watch's tasks over scripted methods: searches again and again, the
// notes in order, a device gone after three searches without it.
#include "discover/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sitekit::discover {
namespace {

using namespace std::chrono_literals;

// A camera maker's search answer: identified from the answer alone.
RawDevicePtr cameraAnswer(const std::string& ip, const std::string& serial) {
  CameraAnswer a;
  a.vendor = "Hikvision";
  a.model = "DS-2CD2143G0-I";
  a.serial = serial;
  a.mac = "02:00:00:00:00:" + ip.substr(ip.size() - 2);
  a.ipv4 = ip;
  return std::make_unique<RawCameraDevice>("sadp", Sender(ip), a);
}

// Offers, in search n, the cameras the script names for n (the last entry
// for every later search), and returns at once.
class ScriptedMethod : public Discoverer {
 public:
  explicit ScriptedMethod(std::vector<std::vector<std::string>> script)
      : script_(std::move(script)) {}
  void abort() override {}
  Status discover(RawDeviceQueue& q) override {
    std::size_t n = std::min<std::size_t>(searches_++, script_.size() - 1);
    for (const auto& ip : script_[n]) offerRawDevice(q, cameraAnswer(ip, "SN" + ip));
    return {};
  }
  std::string name() const override { return "scripted"; }
  std::atomic<int> searches_{0};

 private:
  std::vector<std::vector<std::string>> script_;
};

// Takes notes until pred holds for them (or a wide bound passes).
template <typename Pred>
std::vector<WatchNote> notesUntil(Watch& w, Pred pred) {
  std::vector<WatchNote> all;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred(all) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    for (auto& n : w.take()) all.push_back(std::move(n));
  }
  return all;
}

std::vector<std::string> texts(const std::vector<WatchNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) {
    if (const auto* s = std::get_if<SearchBegan>(&n)) {
      out.push_back("search " + std::to_string(s->n));
    } else {
      const auto& e = std::get<model::WatchEvent>(n);
      out.push_back(std::string(model::watchEventName(e.kind)) + " " + e.device.ip);
    }
  }
  return out;
}

TEST(Watch, SearchesAgainAndTellsWhatCameAndWent) {
  ScriptedMethod m({{"10.0.0.11", "10.0.0.12"}, {"10.0.0.11"}});
  Watch w({&m}, nullptr, {}, {}, 100ms);
  w.start();
  auto notes = notesUntil(w, [](const std::vector<WatchNote>& ns) { return ns.size() >= 7; });
  std::vector<std::string> got = texts(notes);
  got.resize(std::min<std::size_t>(got.size(), 7));
  // .12 is silent from search 2 on: gone once search 4 has ended.
  EXPECT_EQ(got, (std::vector<std::string>{"search 1", "found 10.0.0.11", "found 10.0.0.12",
                                           "search 2", "search 3", "search 4", "gone 10.0.0.12"}));
  WatchState st = w.state();
  EXPECT_GE(st.searches, 4);
  ASSERT_EQ(st.rows.size(), 2u);
  ASSERT_EQ(w.present().size(), 1u);
  EXPECT_EQ(w.present()[0].serial, "SN10.0.0.11");
}

TEST(Watch, StopEndsTheSearchesAtOnce) {
  ScriptedMethod m({{"10.0.0.11"}});
  auto w = std::make_unique<Watch>(std::vector<Discoverer*>{&m}, nullptr, WatchBook::Finish{},
                                   QuestionPace{}, 1h);
  w->start();
  notesUntil(*w, [](const std::vector<WatchNote>& ns) { return ns.size() >= 2; });
  auto t0 = std::chrono::steady_clock::now();
  w->stop();
  w.reset();  // joins every task
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(m.searches_.load(), 1);
}

}  // namespace
}  // namespace sitekit::discover
