// Reading 2-20 KB device descriptions as the probe does (parse with namespaces, the three
// walks, names, icons, port), without the transfer. Each size writes its document to
// /tmp/upnp_description_<bytes>.xml so that xmllint --noout can be timed on the same bytes.

#include "upnp/description.h"
#include "upnp/namespaces.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// A version 2 description of about the given size: an icon list and as many service entries
// as it takes, the x_port element last so that every walk goes through the whole document.
std::string description(std::size_t bytes)
{
    std::string services;
    const std::string head
        = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
          "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
          "<friendlyName>Living room</friendlyName><manufacturer>Halvo</manufacturer><modelName>P4</modelName>"
          "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height><url>/icon48.png</url>"
          "</icon></iconList><serviceList>";
    const std::string tail = std::string("</serviceList><hv:x_port xmlns:hv=\"") + upnp::halvoio_v2_namespace
        + "\">50051</hv:x_port></device></root>\n";
    for (int i = 0; head.size() + services.size() + tail.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        services += "<service><serviceType>urn:schemas-upnp-org:service:Service" + n
            + ":1</serviceType><serviceId>urn:upnp-org:serviceId:Service" + n + "</serviceId><SCPDURL>/scpd/" + n
            + ".xml</SCPDURL><controlURL>/control/" + n + "</controlURL><eventSubURL>/event/" + n
            + "</eventSubURL></service>";
    }
    return head + services + tail;
}

void BM_ReadDescription(benchmark::State& state)
{
    const utility::UrlContent content {
        utility::Url("127.0.0.1", 80, "/description.xml"), description(static_cast<std::size_t>(state.range(0)))};
    std::ofstream("/tmp/upnp_description_" + std::to_string(state.range(0)) + ".xml", std::ios::binary) << content.body;
    for (auto _ : state) {
        auto device = upnp::read_halvoio_device("http://127.0.0.1:80/description.xml", content);
        benchmark::DoNotOptimize(device);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.body.size()));
    state.counters["bytes"] = static_cast<double>(content.body.size());
}
BENCHMARK(BM_ReadDescription)
    ->Arg(2 * 1024)
    ->Arg(5 * 1024)
    ->Arg(10 * 1024)
    ->Arg(20 * 1024)
    ->Unit(benchmark::kMicrosecond);

} // namespace
