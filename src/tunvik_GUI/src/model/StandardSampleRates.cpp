/*
 * Copies the ascending rate table into a new list up to the feature's limit; a limit below 44100
 * gives an empty list.
 */
#include "model/StandardSampleRates.h"

#include "model/CoreServices.h"

std::vector<std::uint32_t> getStandardSampleRates()
{
    static constexpr std::uint32_t allRates[] = {44100, 48000, 96000, 176400, 192000, 352800, 384000};
    const std::int64_t highest = halvo::model::featureInt("296ccb508a080577", 96000);
    std::vector<std::uint32_t> rates;
    for (const auto rate : allRates) {
        if (rate > highest)
            break;
        rates.push_back(rate);
    }
    return rates;
}
