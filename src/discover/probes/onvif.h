#pragma once
// ONVIF devices (found by WS-Discovery): identified by their device service,
// asked GetSystemDateAndTime and then GetDeviceInformation, with
// credentials when the device asks for them; else by the ProbeMatch's
// scopes.
#include <optional>

#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// True for a raw device that WS-Discovery found (RawOnvifDevice).
bool isOnvifDevice(const RawDevice& rd);

// The record of an ONVIF device, at rd's address with its other addresses;
// nullopt for other devices. When GetDeviceInformation answers: vendor,
// model, serial, firmware and hardware id from the answer. Otherwise (no
// service address, no clock, refused, failed): model from the "hardware"
// scope, vendor from the "manufacturer" scope, else the "name" scope.
// The device's clock comes first (GetSystemDateAndTime, asked without
// credentials); GetDeviceInformation is asked without credentials, then,
// with the ONVIF settings' user set, answering an HTTP digest challenge or,
// after a SOAP NotAuthorized fault, once more with a WS-Security
// UsernameToken created on the device's clock.
std::optional<Device> processOnvifDevice(const RawDevice& rd);
// The same as a step of the chain (identify.h): its questions are left to
// the caller.
StepOutcome beginOnvifDevice(const RawDevice& rd);

}  // namespace sitekit::discover
