#include "net/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <mutex>
#include <random>

namespace sitekit::net {

Status secureRandom(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return makeError("secure random source failed: {}", ERR_get_error());
  }
  return {};
}

std::uint16_t secureRandom16() {
  std::uint8_t b[2] = {};
  (void)secureRandom(b);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t pseudoRandom(std::uint32_t maxInclusive) {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<std::uint32_t>(0, maxInclusive)(gen);
}

}  // namespace sitekit::net
