#include "discover/identify.h"

#include "base/log.h"
#include "discover/probes/axis.h"
#include "discover/probes/korrindale.h"
#include "discover/probes/maker_search.h"
#include "discover/probes/onvif.h"
#include "discover/probes/vivotek.h"
#include "discover/probes/xovis.h"
#include "net/address.h"

namespace sitekit::discover {

const std::vector<NamedStep>& vendorProbes() {
  // ONVIF after the probes that know a camera by its UPnP or DNS-SD record
  // (theirs are the names the row keeps), and before Xovis, whose question
  // is not for a device that WS-Discovery found. The makers' searches
  // first: their answers are their records, and nothing is asked.
  static const std::vector<NamedStep> probes = {{"sadp", beginSadpDevice},
                                                {"dahua", beginDahuaDevice},
                                                {"korrindale", beginKDDevice},
                                                {"axis", beginAxisDevice},
                                                {"vivotek", beginVivotekDevice},
                                                {"onvif", beginOnvifDevice},
                                                {"xovis", beginXovisDevice}};
  return probes;
}

Asking askOnce(Question q, std::function<std::optional<Device>(Result<std::string> body)> decide) {
  return {std::move(q), [decide = std::move(decide)](Result<net::HttpResponse> reply) {
            std::optional<Device> d = decide(replyBody(std::move(reply)));
            return d ? StepOutcome(std::move(*d)) : StepOutcome();
          }};
}

std::optional<Device> runStep(IdentifyStep step, const RawDevice& rd) {
  StepOutcome o = step(rd);
  while (auto* a = std::get_if<Asking>(&o)) {
    StepOutcome next = a->finish(ask(a->question));
    o = std::move(next);
  }
  if (auto* d = std::get_if<Device>(&o)) return std::move(*d);
  return std::nullopt;
}

Chain::Chain(const RawDevice& rd) : rd_(rd) { LOG_DEBUG("Processing raw device: {}", rd.getIP()); }

void Chain::claim(Device d, const char* by) {
  d.identifiedBy = by;
  record_ = std::move(d);
}

// The step under way is vendorProbes()[next_ - 1].
bool Chain::take(StepOutcome o) {
  if (auto* d = std::get_if<Device>(&o)) {
    claim(std::move(*d), vendorProbes()[next_ - 1].name);
    return true;
  }
  if (auto* a = std::get_if<Asking>(&o)) {
    asking_ = std::move(*a);
    return true;
  }
  return false;
}

bool Chain::advance() {
  if (record_) return true;
  if (asking_) return false;
  const auto& probes = vendorProbes();
  while (next_ < probes.size()) {
    if (take(probes[next_++].step(rd_))) return record_.has_value();
  }
  claim(processDefaultDevice(rd_), "default");
  return true;
}

void Chain::answer(Result<net::HttpResponse> reply) {
  StepOutcome o = asking_->finish(std::move(reply));
  asking_.reset();
  take(std::move(o));
}

Device processRawDevice(const RawDevice& rd) {
  Chain c(rd);
  while (!c.advance()) c.answer(ask(c.question()));
  return c.takeRecord();
}

std::string queryHost(const RawDevice& rd) { return net::scopedIP(rd.getIP(), rd.getZone()); }

std::optional<std::string_view> manufacturerOf(const RawDevice& rd) {
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) return up->desc.Manufacturer;
  if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) return sd->info.Manufacturer;
  return std::nullopt;
}

bool notLinkLocal(const std::string& ip) { return !net::isLinkLocalUnicast(ip); }

Extracted extract(const std::vector<std::string>& values,
                  const std::function<bool(const std::string&)>& matchFn) {
  Extracted out;
  bool chosen = false;
  for (const auto& v : values) {
    if (!chosen && matchFn(v)) {
      out.match = v;
      chosen = true;
    } else {
      out.others.push_back(v);
    }
  }
  return out;
}

Device processDefaultDevice(const RawDevice& rd) {
  Device d;
  d.ip = rd.getIP();
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) {
    d.vendor = up->desc.Manufacturer;
    d.model = up->desc.ModelName;
    d.serial = up->desc.SerialNumber;
  } else if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) {
    d.model = sd->info.InstanceName;
    d.listedIPs = sd->listedIPs;
  }
  return d;
}

}  // namespace sitekit::discover
