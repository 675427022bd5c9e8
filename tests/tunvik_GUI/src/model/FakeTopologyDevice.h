#pragma once
// A device that answers topology queries from a table, for the document tests.

#include "model/ITopologyDevice.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace halvo::modeltest {

class FakeTopologyDevice : public halvo::ITopologyDevice {
public:
    struct Answer {
        std::int32_t code = resultOk;
        std::string text;
        bool throws = false;
    };
    /** Answer for (topology, rate); rates without an entry answer "sample rate not supported". */
    std::map<std::pair<std::string, std::uint32_t>, Answer> answers;
    int calls = 0;

    void answerAll(const std::string& topology, std::uint32_t maxRate, const std::string& text)
    {
        for (std::uint32_t rate : {44100u, 48000u, 96000u, 176400u, 192000u, 352800u, 384000u})
            if (rate <= maxRate)
                answers[{topology, rate}] = {resultOk, text};
    }

    juce::String getModelName() const override { return "Fake AVR"; }

    std::int32_t getTopologyInformation(
        const juce::String& topology, std::uint32_t rate, char* buffer, std::int32_t length) override
    {
        ++calls;
        const auto it = answers.find({topology.toStdString(), rate});
        if (it == answers.end())
            return resultSamplerateNotSupported;
        if (it->second.throws)
            throw std::runtime_error("device went away");
        // Like a careless device: copies as much as it has, up to the length it was given.
        std::memcpy(buffer, it->second.text.data(),
            std::min<std::size_t>(it->second.text.size(), static_cast<std::size_t>(length)));
        return it->second.code;
    }
};

} // namespace halvo::modeltest
