#include "report/pairing.h"

#include <gtest/gtest.h>

namespace sitekit::report {
namespace {

using Kinds = std::vector<std::vector<std::size_t>>;

std::vector<std::size_t> devicesOf(const Pairing& p, std::size_t lines) {
  std::vector<std::size_t> out;
  for (std::size_t e = 0; e < lines; ++e) out.push_back(p.deviceOf(e));
  return out;
}

TEST(Pairing, MovesAChainOfLinesOnToServeOneMore) {
  // Taken greedily in this order, line 0 finds its one device held by line
  // 1, which can move to device 1, held by line 2, which can move to the
  // free device 3 by way of device 2.
  Pairing p(Kinds{{0}, {0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}, 4);
  p.serve({3, 2, 1, 0});
  EXPECT_EQ(devicesOf(p, 4), (std::vector<std::size_t>{0, 1, 2, 3}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.lineOf(i), i);
}

TEST(Pairing, AsManyLinesAsDevicesAllowTheFirstOnesWin) {
  const std::size_t none = Pairing::none;
  // Lines 0-2 fit devices 0 and 1, line 3 device 0 alone: two lines can be
  // served, the ones that come first.
  Pairing first(Kinds{{0, 1}, {0}}, {0, 0, 0, 1}, 2);
  first.serve({0, 1, 2, 3});
  EXPECT_EQ(devicesOf(first, 4), (std::vector<std::size_t>{0, 1, none, none}));
  Pairing last(Kinds{{0, 1}, {0}}, {0, 0, 0, 1}, 2);
  last.serve({2, 3, 0, 1});
  EXPECT_EQ(devicesOf(last, 4), (std::vector<std::size_t>{none, none, 1, 0}));

  Pairing empty(Kinds{{}}, {0, 0}, 0);
  empty.serve({0, 1});
  EXPECT_EQ(devicesOf(empty, 2), (std::vector<std::size_t>{none, none}));
}

}  // namespace
}  // namespace sitekit::report
