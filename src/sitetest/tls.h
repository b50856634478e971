#pragma once
// The TLS check: a handshake with each endpoint address, the certificate
// chain verified against the system trust store (OpenSSL's default paths,
// so SSL_CERT_FILE and SSL_CERT_DIR apply) and the host name checked
// (RFC 6125). A firewall that intercepts TLS shows up as an untrusted issuer.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sitetest/finding.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds tlsHandshakeTimeout{5};  // per address, connect included

// What one handshake showed.
struct TLSPeer {
  std::string address;      // ip:port
  std::string problem;      // the FAIL reason; empty when the certificate verified
  std::string issuer;       // common name of the issuer where verification stopped, else the leaf's
  std::string subject;      // common name of the leaf certificate
  std::string verifyError;  // the library's verification text; empty when verified
};

// Connects to ip:port, shakes hands with SNI host and judges the
// certificate, all within limit. Every text is terminal-safe.
TLSPeer probeTLS(const std::string& host, const std::string& ip, std::uint16_t port,
                 std::chrono::milliseconds limit = tlsHandshakeTimeout);

// probeTLS for every address: ok when all verify, else fail with the first
// problem; one detail per address.
Finding testTLS(const std::string& host, const std::vector<std::string>& ips, std::uint16_t port);

}  // namespace sitekit::sitetest
