#pragma once
// The fields that camera search answers carry about a device itself (a MAC
// address, IPv4 settings, flags, texts), read strictly and bounded: shared
// by the WS-Discovery, SADP and Dahua readers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sitekit::discover {

// The longest device text kept from a search answer, in bytes.
inline constexpr std::size_t kMaxAnswerText = 256;

// A device text cut to kMaxAnswerText bytes (never inside a character),
// with the white space around it trimmed.
std::string answerText(std::string_view s);

// The MAC address of six hex pairs separated by ":" or "-", as
// net::macText writes it; empty for anything else.
std::string macFromText(std::string_view v);

// A dotted IPv4 address in canonical form; empty for anything else and for
// 0.0.0.0.
std::string ipv4FromText(std::string_view v);

// A dotted IPv4 network mask of contiguous ones (255.255.255.0); empty for
// anything else.
std::string netmaskFromText(std::string_view v);

// "true"/"false" in any case (and "1"/"0"); nullopt for anything else.
std::optional<bool> flagFromText(std::string_view v);

}  // namespace sitekit::discover
