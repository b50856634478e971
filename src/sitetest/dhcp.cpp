#include "sitetest/dhcp.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "net/bytes.h"
#include "net/random.h"
#include "sitetest/dhcp_socket.h"

namespace sitekit::sitetest {
namespace {

constexpr std::size_t optionsOffset = 240;  // after the fixed fields and the magic cookie
constexpr std::size_t requestSize = 272;
constexpr std::uint8_t optPad = 0;
constexpr std::uint8_t optDNSServers = 6;
constexpr std::uint8_t optMessageType = 53;
constexpr std::uint8_t optEnd = 255;
constexpr std::uint8_t msgDiscover = 1;
constexpr std::uint8_t msgOffer = 2;

// Closes the socket on every way out of the test.
struct CloseOnExit {
  DHCPSocket& sock;
  ~CloseOnExit() { sock.Close(); }
};

}  // namespace

std::vector<std::uint8_t> createRequest() {
  // The fixed layout of RFC 2131 section 2, filled in place: every field not
  // set here (secs, ciaddr to giaddr, sname, file, the padding after END) is
  // zero.
  std::vector<std::uint8_t> pkt(requestSize, 0);
  pkt[0] = 1;  // op: BOOTREQUEST
  pkt[1] = 1;  // htype: Ethernet
  pkt[2] = 6;  // hlen
  // A failing source leaves the xid (octets 4 to 7) zero; the test still runs.
  (void)net::secureRandom(std::span(pkt).subspan(4, 4));
  pkt[10] = 0x80;  // flags: broadcast, as the client has no address yet
  std::copy(DHCPClientHWAddr.begin(), DHCPClientHWAddr.end(), pkt.begin() + 28);  // chaddr
  constexpr std::array<std::uint8_t, 8> cookieAndOptions{99, 130, 83, 99, optMessageType, 1, msgDiscover, optEnd};
  std::copy(cookieAndOptions.begin(), cookieAndOptions.end(), pkt.begin() + optionsOffset - 4);
  return pkt;
}

DHCPOptions readOptions(std::span<const std::uint8_t> pkt) {
  DHCPOptions opts;
  if (pkt.size() <= optionsOffset) return opts;
  net::ByteReader r(pkt.subspan(optionsOffset));
  while (r.remaining() >= 2) {
    std::uint8_t code = *r.u8();
    if (code == optEnd) break;
    if (code == optPad) continue;
    std::uint8_t len = *r.u8();
    auto value = r.bytes(len);
    if (!value) break;  // cut short: what was read so far stands
    opts[code].assign(value->begin(), value->end());
  }
  return opts;
}

int getMessageType(const DHCPOptions& opts) {
  auto it = opts.find(optMessageType);
  if (it == opts.end() || it->second.size() != 1) return 0;
  return it->second[0];
}

std::string getDNSServerOpt(const DHCPOptions& opts) {
  auto it = opts.find(optDNSServers);
  if (it == opts.end() || it->second.size() < 4) return "";
  const auto& v = it->second;
  return fmt::format("{}.{}.{}.{}", v[0], v[1], v[2], v[3]);
}

std::optional<DHCPOptions> parseResponse(std::span<const std::uint8_t> buf, std::size_t n,
                                         std::span<const std::uint8_t> reqXId) {
  // n is what the socket said it read; never trust it past the buffer.
  auto pkt = buf.first(std::min(n, buf.size()));
  if (pkt.size() < 8) return std::nullopt;
  DHCPOptions opts = readOptions(pkt);
  int type = getMessageType(opts);
  auto xid = pkt.subspan(4, 4);
  LOG_INFO("Message type: {}, xId: [{}]", type, fmt::join(xid, " "));
  if (type != msgOffer || reqXId.size() != 4 || !std::equal(xid.begin(), xid.end(), reqXId.begin())) {
    return std::nullopt;
  }
  return opts;
}

Result<std::string> testDHCP() {
  DHCPSocket sock;
  CloseOnExit closer{sock};
  SITEKIT_TRY(sock.Create());
  const std::vector<std::uint8_t> req = createRequest();
  SITEKIT_TRY(sock.Send(req));
  const auto reqXId = std::span(req).subspan(4, 4);
  for (;;) {
    std::vector<std::uint8_t> buf(DHCPMaxPktSize);
    auto n = sock.Receive(buf);
    if (!n) {
      LOG_ERROR("{}", n.error().text());
      return n.error();
    }
    LOG_INFO("Received {} byte UDP packet", *n);
    if (auto opts = parseResponse(buf, *n, reqXId)) {
      std::string dns = getDNSServerOpt(*opts);
      if (dns.empty()) return makeError("DHCP response did not contain a DNS server");
      LOG_INFO("Returning DNS server: {}", dns);
      return dns;
    }
    LOG_WARN("Ignoring invalid UDP packet");
  }
}

}  // namespace sitekit::sitetest
