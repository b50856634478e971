// The UPnP description decoder (Expat) on a camera's description document,
// and on one that lists many services.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "discover/upnp_engine.h"

namespace {

std::string service(int i) {
  return fmt::format(
      "<service><serviceType>urn:schemas-upnp-org:service:Svc{0}:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:Svc{0}</serviceId><SCPDURL>/svc{0}.xml</SCPDURL>"
      "<controlURL>/ctl/{0}</controlURL><eventSubURL>/evt/{0}</eventSubURL></service>\n",
      i);
}

// A root device with `services` services, an icon list and one embedded
// device, the way cameras describe themselves.
std::string description(int services) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
      "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
      "<device>\n"
      "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
      "<friendlyName>AXIS Q1615 Mk III - ACCC8E6F0042</friendlyName>\n"
      "<manufacturer>AXIS</manufacturer>\n"
      "<manufacturerURL>http://www.example.net/</manufacturerURL>\n"
      "<modelDescription>AXIS Q1615 Mk III Network Camera</modelDescription>\n"
      "<modelName>AXIS Q1615 Mk III</modelName>\n"
      "<modelNumber>Q1615 Mk III</modelNumber>\n"
      "<serialNumber>ACCC8E6F0042</serialNumber>\n"
      "<UDN>uuid:Upnp-BasicDevice-1_0-ACCC8E6F0042</UDN>\n"
      "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
      "<depth>24</depth><url>/icon48.png</url></icon></iconList>\n"
      "<serviceList>\n";
  for (int i = 0; i < services; ++i) doc += service(i);
  doc +=
      "</serviceList>\n"
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:Embedded:1</deviceType>"
      "<modelName>embedded</modelName><serialNumber>other</serialNumber></device></deviceList>\n"
      "<presentationURL>http://10.23.0.42/</presentationURL>\n"
      "</device>\n"
      "</root>\n";
  return doc;
}

void BM_DescriptionDecode(benchmark::State& state) {
  const std::string doc = description(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = sitekit::discover::decodeUpnpDescription(doc);
    if (!d || d->SerialNumber != "ACCC8E6F0042") {
      state.SkipWithError("the description did not decode");
      return;
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
// A camera's two services; and 500 (about 100 KB).
BENCHMARK(BM_DescriptionDecode)->Arg(2)->Arg(500);

}  // namespace
