// libFuzzer target: the filter-file reader on raw bytes handed over with a length and no
// terminator (as a device's loadFilter receives them), once without a callback and once into a
// filter set, which accepts every report: both must end with the same code, and whatever the set
// holds must be readable through the topology handlers' FIIR source.

#include "halvoio_api/FIIRSourceImpl.h"
#include "halvoio_api/parser/FiirParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const int plain = halvo::parser::FIIR::parse(text, size, nullptr, "Halvo");
    halvo::halvoio::FilterSetsImpl set(false, "", "", nullptr);
    if (halvo::parser::FIIR::parse(text, size, &set, "Halvo") != plain)
        std::abort(); // a callback that accepts everything must not change the outcome
    std::vector<std::uint32_t> channels;
    for (std::uint32_t i = 0; i < set.getNumFilters(); ++i)
        channels.push_back(set.getFilterAt(i)->getChannelIndex());
    auto source = halvo::halvoio::makeFIIRSource(&set, channels, 48000);
    for (unsigned int i = 0; i < source->getNumChannels(); ++i) {
        const auto coefficients = source->getFIIR(i, 0);
        if (coefficients.fir.size() > halvo::parser::FIIR::kMaxTaps)
            std::abort();
        (void)source->getChannelName(i);
    }
    return 0;
}
