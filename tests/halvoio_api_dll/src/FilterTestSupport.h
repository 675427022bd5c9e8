#pragma once
// Filter-file fixtures in the form the project's filter export writes, and a callback that
// records every report of the reader as a line of text.

#include "halvoio_api/parser/FiirParser.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::halvoio::test {

/**
 * Two channels: a FIIR set at 48 kHz with one section and an Extra text, and a FIR set at
 * 48 kHz, written as the export writes them (bracketed lists with a blank after each number).
 */
inline std::string twoChannelFixture()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Halvo xmlns="urn:halvo:tunvik:1">
  <Tunvik ChannelCount="2" CreationDate="07-03-2018" CreationTime="14:05:09" FileName="Room.filter"
          NumberRepresentation="FloatingPoint" ProjectName="Room" Technology="Tunvik" Creator="QVMR"
          CreatorVersion="">
    <Channel Name="Left" Number="3" GaindB="-1.5" Delayms="0.25" Subwoofer="0" xoverFreq="80" MaxFilterGaindB="6">
      <Coefficients Topology="FIIR" Fs="48000" MinPhase="0">
        <Extra>Gain=1.000000;Delay=480</Extra>
        <FIR NbrOfTaps="3">
          <taps>[0.5 0.25 -0.125 ]</taps>
        </FIR>
        <IIR NbrOfSections="1">
          <section>[-0.5 0.25 0.100000001 0.0500000007 ]</section>
        </IIR>
      </Coefficients>
    </Channel>
    <Channel Name="Sub" Number="4" GaindB="2" Delayms="1" Subwoofer="1" xoverFreq="120" MaxFilterGaindB="3">
      <Coefficients Topology="FIR" Fs="48000" MinPhase="0">
        <FIR NbrOfTaps="2">
          <taps>[1 0.5 ]</taps>
        </FIR>
      </Coefficients>
    </Channel>
  </Tunvik>
</Halvo>
)";
}

/** text with the first occurrence of from replaced by to (the fixture must hold from). */
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

inline std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/** Records each report as one line; refuses the report named by refuseAt ("header", "channel 1", ...). */
class RecordingCallback : public parser::FIIR::IFIIRCallback {
public:
    std::uint32_t parts = 7;
    std::string refuseAt;
    std::vector<std::string> events;
    std::vector<float> numbers; // every tap and section number in report order
    std::vector<std::string> extras;

    std::uint32_t getRequestedParts() override { return parts; }
    bool onHeader(const char* projectName, const char* technology, std::uint32_t channelCount, const char* creationDate,
        const char* creator, const char* creatorVersion, const char* fileName, const char* numberRepresentation,
        const char* tsexp) override
    {
        std::ostringstream line;
        line << "header " << text(projectName) << ' ' << text(technology) << ' ' << channelCount << ' '
             << text(creationDate) << ' ' << text(creator) << ' ' << text(creatorVersion) << ' ' << text(fileName)
             << ' ' << text(numberRepresentation) << ' ' << text(tsexp);
        return record(line.str(), "header");
    }
    bool onChannel(std::uint32_t index, const char* name, std::int32_t number, float gaindB, float delayms,
        float maxFilterGaindB, std::int32_t subwoofer, float xoverFreq) override
    {
        std::ostringstream line;
        line << "channel " << index << ' ' << text(name) << ' ' << number << ' ' << gaindB << ' ' << delayms << ' '
             << maxFilterGaindB << ' ' << subwoofer << ' ' << xoverFreq;
        return record(line.str(), "channel " + std::to_string(index));
    }
    bool onCoefficients(std::uint32_t channel, std::uint32_t fs, bool minPhase, const float* taps,
        std::uint32_t tapCount, const float* sections, std::uint32_t sectionCount, const char* extra) override
    {
        std::ostringstream line;
        line << "coefficients " << channel << ' ' << fs << ' ' << minPhase << " taps";
        for (std::uint32_t i = 0; i < tapCount; ++i)
            line << ' ' << taps[i];
        numbers.insert(numbers.end(), taps, taps + tapCount);
        line << " sections " << sectionCount << (sections != nullptr ? "" : " null");
        for (std::uint32_t i = 0; i < sectionCount * 4; ++i)
            line << ' ' << sections[i];
        if (sections != nullptr)
            numbers.insert(numbers.end(), sections, sections + sectionCount * 4);
        line << " extra " << text(extra);
        if (extra != nullptr)
            extras.emplace_back(extra);
        return record(line.str(), "coefficients " + std::to_string(channel));
    }

private:
    static std::string text(const char* t) { return t != nullptr ? (*t != '\0' ? t : "''") : "(null)"; }
    bool record(const std::string& line, const std::string& name)
    {
        events.push_back(line);
        return name != refuseAt;
    }
};

} // namespace halvo::halvoio::test
