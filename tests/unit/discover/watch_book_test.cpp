#include "discover/watch_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "discover/macs.h"

namespace sitekit::discover {
namespace {

using model::WatchEventKind;
using namespace std::chrono_literals;

Device camera(std::string ip, std::string serial, std::string model = "P1375") {
  Device d;
  d.ip = std::move(ip);
  d.vendor = "Axis";
  d.model = std::move(model);
  d.serial = std::move(serial);
  d.foundBy = {"dnssd"};
  return d;
}

Device host(std::string ip) {
  Device d;
  d.ip = std::move(ip);
  d.foundBy = {"ping"};
  return d;
}

// A book with a clock of its own: each settle is one second later.
struct Book {
  explicit Book(WatchBook::Finish finish = {}) : book(std::move(finish)) {}
  std::vector<model::WatchEvent> settle() {
    wall += 1s;
    steady += 1s;
    return book.settle(wall, steady);
  }
  // kind and serial (else ip) of each event.
  static std::vector<std::string> texts(const std::vector<model::WatchEvent>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) {
      out.push_back(std::string(model::watchEventName(e.kind)) + " " +
                    (e.device.serial.empty() ? e.device.ip : e.device.serial));
    }
    return out;
  }
  WatchBook book;
  model::WallTime wall{};
  model::SteadyTime steady{};
};

using Texts = std::vector<std::string>;

TEST(WatchBook, ADeviceIsFoundChangesAndGoesAfterThreeSilentSearches) {
  Book b;
  b.book.sighted("a", "10.0.0.21", camera("10.0.0.21", "S1"), 1);
  b.book.searchEnded(1);
  EXPECT_EQ(Book::texts(b.settle()), Texts{"found S1"});
  // Heard again as it was: nothing to tell.
  b.book.sighted("a", "10.0.0.21", camera("10.0.0.21", "S1"), 2);
  b.book.searchEnded(2);
  EXPECT_TRUE(b.settle().empty());
  // The same device from a new address: the same row, changed.
  b.book.sighted("b", "10.0.0.99", camera("10.0.0.99", "S1"), 3);
  b.book.searchEnded(3);
  b.book.goodbye("10.0.0.21");
  EXPECT_EQ(Book::texts(b.settle()), Texts{"changed S1"});
  // Silent in searches 4 and 5: still there; silent in 6 too: gone.
  for (int n : {4, 5}) {
    b.book.searchEnded(n);
    EXPECT_TRUE(b.settle().empty()) << "search " << n;
  }
  b.book.searchEnded(6);
  EXPECT_EQ(Book::texts(b.settle()), Texts{"gone S1"});
  ASSERT_EQ(b.book.rows().size(), 1u);
  EXPECT_TRUE(b.book.rows()[0].goneAt.has_value());
  EXPECT_TRUE(b.book.present().empty());
}

TEST(WatchBook, ADeviceThatComesBackIsTheSameRowFoundAgain) {
  Book b;
  b.book.sighted("a", "10.0.0.21", camera("10.0.0.21", "S1"), 1);
  b.settle();
  const model::WallTime first = b.book.rows()[0].firstSeen;
  b.book.goodbye("10.0.0.21");
  EXPECT_EQ(Book::texts(b.settle()), Texts{"gone S1"});
  // It comes back as it answered before: known, so not asked again.
  auto again = b.book.known("a");
  ASSERT_TRUE(again.has_value());
  b.book.sighted("a", "10.0.0.21", *again, 2);
  EXPECT_EQ(Book::texts(b.settle()), Texts{"found S1"});
  ASSERT_EQ(b.book.rows().size(), 1u);
  EXPECT_EQ(b.book.rows()[0].firstSeen, first);
  EXPECT_FALSE(b.book.rows()[0].goneAt.has_value());
  EXPECT_EQ(b.book.rows()[0].foundAt, b.steady);
}

TEST(WatchBook, AGoodbyeStandsForItsSenderAlone) {
  Book b;
  b.book.sighted("a", "10.0.0.21", camera("10.0.0.21", "S1"), 1);
  b.book.sighted("b", "10.0.0.22", camera("10.0.0.22", "S2"), 1);
  b.settle();
  // A goodbye from .22 that might name .21 in its text changes .21 nothing.
  b.book.goodbye("10.0.0.22");
  EXPECT_EQ(Book::texts(b.settle()), Texts{"gone S2"});
  ASSERT_EQ(b.book.present().size(), 1u);
  EXPECT_EQ(b.book.present()[0].serial, "S1");
}

TEST(WatchBook, APlainHostFoldedIntoADeviceRowIsNotGone) {
  // As a single run with a report that shows MACs: a ping answer at a
  // device's address joins the device's row.
  Book b([](std::vector<Device>& ds) { foldPlainHosts(ds); });
  b.book.sighted("p", "10.0.0.21", host("10.0.0.21"), 1);
  EXPECT_EQ(Book::texts(b.settle()), Texts{"found 10.0.0.21"});
  b.book.sighted("a", "10.0.0.21", camera("10.0.0.21", "S1"), 2);
  EXPECT_EQ(Book::texts(b.settle()), Texts{"found S1"});
  ASSERT_EQ(b.book.present().size(), 1u);
  EXPECT_EQ(b.book.present()[0].foundBy, (std::vector<std::string>{"dnssd", "ping"}));
}

TEST(WatchBook, WhatIsKnownNeedsNoQuestionUnlessItIsABareAddress) {
  Book b;
  b.book.sighted("cam", "10.0.0.21", camera("10.0.0.21", "S1"), 1);
  b.book.sighted("bare", "10.0.0.60", host("10.0.0.60"), 1);
  Device withMac = host("10.0.0.61");
  withMac.mac = "02:00:00:00:00:61";
  b.book.sighted("mac", "10.0.0.61", withMac, 1);
  EXPECT_TRUE(b.book.known("cam"));
  EXPECT_TRUE(b.book.known("bare"));
  EXPECT_FALSE(b.book.known("other"));
  for (int n = 2; n <= 4; ++n) b.book.searchEnded(n);
  EXPECT_EQ(b.book.sightingCount(), 0u);
  // Retired: the camera and the host with a MAC stay known; the next host
  // given a bare address may be another device, and is asked.
  EXPECT_TRUE(b.book.known("cam"));
  EXPECT_TRUE(b.book.known("mac"));
  EXPECT_FALSE(b.book.known("bare"));
}

TEST(WatchBook, SightingsAndGoneRowsAreBounded) {
  WatchBook book({}, /*maxSightings=*/4, /*maxGoneRows=*/2);
  model::WallTime wall{};
  for (int i = 0; i < 6; ++i) {
    std::string ip = "10.0.0." + std::to_string(i + 1);
    bool taken = book.sighted("k" + std::to_string(i), ip, camera(ip, "S" + std::to_string(i)), 1);
    EXPECT_EQ(taken, i < 4) << i;
  }
  book.settle(wall += 1s, {});
  EXPECT_EQ(book.present().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    book.goodbye("10.0.0." + std::to_string(i + 1));
    book.settle(wall += 1s, {});
  }
  std::vector<model::WatchRow> rows = book.rows();
  ASSERT_EQ(rows.size(), 2u);
  // The two gone last stay.
  for (const auto& r : rows) EXPECT_TRUE(r.device.serial == "S2" || r.device.serial == "S3");
}

}  // namespace
}  // namespace sitekit::discover
