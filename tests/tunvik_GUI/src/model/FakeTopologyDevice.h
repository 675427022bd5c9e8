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

/**
 * A device whose answers come from a byte script (the fuzz target and the hostile-input
 * fixtures): per query one result byte, taken modulo 14 (so 0x0e is "ok", 9 "topology not
 * supported", 11 "sample rate not supported"), then the answer's bytes up to the next 0x01
 * or the end, copied up to the length given. An exhausted script answers "topology not
 * supported".
 */
class ScriptedTopologyDevice : public halvo::ITopologyDevice {
public:
    explicit ScriptedTopologyDevice(std::string script) : bytes(std::move(script)) { }

    juce::String getModelName() const override { return "Scripted AVR"; }

    std::int32_t getTopologyInformation(const juce::String&, std::uint32_t, char* buffer, std::int32_t length) override
    {
        if (position >= bytes.size())
            return resultTopologyNotSupported;
        const auto code = static_cast<std::int32_t>(static_cast<unsigned char>(bytes[position++]) % 14);
        const std::size_t end = std::min(bytes.find('\x01', position), bytes.size());
        const std::size_t answerLength = end - position;
        std::memcpy(buffer, bytes.data() + position,
            std::min<std::size_t>(answerLength, static_cast<std::size_t>(std::max(length, 0))));
        position = end < bytes.size() ? end + 1 : end;
        return code;
    }

private:
    std::string bytes;
    std::size_t position = 0;
};

} // namespace halvo::modeltest
