#pragma once
// The XML namespaces that the ONVIF search and questions name elements by
// (SOAP 1.2 and 1.1, WS-Addressing, WS-Discovery 2005/04, ONVIF).
#include <string_view>

namespace sitekit::discover::xmlns {

inline constexpr std::string_view soap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view wsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
// The W3C recommendation's, which some devices write in an endpoint
// reference although the message is WS-Discovery 2005/04.
inline constexpr std::string_view wsa10 = "http://www.w3.org/2005/08/addressing";
inline constexpr std::string_view wsd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr std::string_view onvifDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view onvifNetwork = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr std::string_view onvifSchema = "http://www.onvif.org/ver10/schema";
inline constexpr std::string_view onvifError = "http://www.onvif.org/ver10/error";

}  // namespace sitekit::discover::xmlns
