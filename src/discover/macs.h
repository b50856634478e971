#pragma once
// Link-layer addresses for the records of a run, and their makers.
#include <vector>

#include "discover/device.h"
#include "net/neighbours.h"

namespace sitekit::discover {

// Gives each record without a MAC address the one that the table holds for
// its primary or one of its other addresses; failing that, the one that an
// IPv6 link-local address of it was formed from (modified EUI-64).
void attachMacs(std::vector<Device>& ds, const std::vector<net::Neighbour>& table);

// Folds each record that holds an address alone (no vendor, model or
// serial: a ping answer) into the first other record with that address, so
// that a live host is listed once and a device found by ping and by name is
// one record (whose foundBy then names both).
void foldPlainHosts(std::vector<Device>& ds);

// attachMacs with the host's neighbour table and its own interfaces, then the makers from the IEEE
// registry (read here, on first use).
void addMacs(std::vector<Device>& ds);

// The makers of the MACs of every address conflict (the registry is read
// only when there is one).
void nameConflictMakers(std::vector<Device>& ds);

// What the reports add to a run's records: foldPlainHosts, then addMacs;
// an ONVIF record that names no maker then takes its MAC address's.
void enrich(std::vector<Device>& ds);

}  // namespace sitekit::discover
