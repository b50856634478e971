#pragma once
// The steps of the test sequence, each a check of the site's network whose
// line reads "Testing <label>..." and whose result joins the record.
#include <cstdint>

#include "model/test_results.h"
#include "sitetest/deployment.h"
#include "sitetest/sequence.h"

namespace sitekit::sitetest {

// DHCP network: a lease offered, with the DNS server it names.
extern const Step dhcpStep;
// The endpoint host name at the DNS server: GCP's, then AWS's after a
// failure; skipped without a DNS server.
extern const Step dnsStep;
// Xovis, Brickstream: the NTP server's time.
extern const Step ntpStep;
// A connection to the endpoint addresses: GCP's, then AWS's after a failure.
extern const Step endpointsStep;
// A remote manager given: a connection to it.
extern const Step remoteMgrStep;
// --deep on a DHCP network: every DHCP server that answers.
extern const Step dhcpServersStep;
// --deep: TLS to the endpoint addresses the endpoint line ended with (not
// for Tamsel's endpoints, which speak no TLS).
extern const Step tlsStep;
// --deep: on a static network, whether the laptop's own address (the
// sensor's planned one) is free and the gateway answers ARP; not
// applicable on a DHCP network.
extern const Step addressStep;

// The endpoint tables of the sensor's family and their port.
const deployment::Endpoints& endpointsFor(const model::Option& sensor);
std::uint16_t endpointPortFor(const model::Option& sensor);

}  // namespace sitekit::sitetest
