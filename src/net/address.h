#pragma once
// IP addresses as text: dotted decimal for IPv4, the compressed form of
// RFC 5952 for IPv6, never with a zone.
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitekit::net {

using IP16 = std::array<std::uint8_t, 16>;

// host ":" port, with the host in brackets when it holds a colon (IPv6).
std::string joinHostPort(std::string_view host, unsigned port);

// The address as 16 bytes (IPv4 in its IPv4-mapped IPv6 form), or nullopt
// when the text is not an IPv4 or IPv6 address (a zone is not accepted).
std::optional<IP16> parseIP16(std::string_view text);

// The address in the form this module writes (dotted decimal, RFC 5952),
// or nullopt when the text is not an IPv4 or IPv6 address.
std::optional<std::string> canonicalIP(std::string_view text);

// True for an IPv4 address text (strict dotted decimal).
bool isIPv4(std::string_view text);

// True for 169.254.0.0/16 and fe80::/10; false for a text that is no address.
bool isLinkLocalUnicast(std::string_view text);

// The prefix length of a dotted IPv4 network mask of contiguous ones
// (255.255.255.0: 24); -1 for anything else.
int netmaskPrefix(std::string_view mask);

// The IP address of a socket address as text (no port, no zone); empty for
// families other than IPv4 and IPv6.
std::string ipText(const sockaddr* sa);

// The zone of a link-local IPv6 socket address (RFC 4007): its interface's
// name, or the index in decimal when the name is unknown or holds a character
// that a URL would have to escape; empty for every other address.
std::string zoneText(const sockaddr* sa);

// ip followed by "%" and zone (RFC 4007 section 11) when zone is not empty.
std::string scopedIP(std::string_view ip, std::string_view zone);

// host as the host of a URL: an IPv6 address (with its zone after "%", if
// any) in brackets, the "%" written "%25" (RFC 6874); any other host (an IPv4
// address, a name, host:port) unchanged.
std::string urlHost(std::string_view host);

}  // namespace sitekit::net
