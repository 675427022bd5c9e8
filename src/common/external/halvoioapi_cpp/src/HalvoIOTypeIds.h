#pragma once
// The fixed type id of every message of halvoio.proto, as the envelope carries it. The values
// are constants of the protocol: they were formed once from names that are not these class
// names, so they are kept literally and never recomputed.

#include "halvoio.pb.h"

#include <cstdint>

namespace halvoio {

/** The tag type of an any-message handler: id 0, nothing parsed. */
struct AnyMessage { };

/** halvoio::IdType<T>::id(): the type id of message class T. */
template <typename T> struct IdType;

#define HALVOIO_TYPE_ID(Class, Value)                                                                                  \
    template <> struct IdType<Class> {                                                                                 \
        static constexpr std::int32_t value = static_cast<std::int32_t>(Value);                                        \
        static constexpr std::int32_t id() noexcept { return value; }                                                  \
    };

HALVOIO_TYPE_ID(AnyMessage, 0)
// Reports and answers of the processor.
HALVOIO_TYPE_ID(Acknowledge, 766818531)
HALVOIO_TYPE_ID(ProtocolInfo, -471183873)
HALVOIO_TYPE_ID(Unit, -1468959459)
HALVOIO_TYPE_ID(Unit_Device, -811487129)
HALVOIO_TYPE_ID(Unit_Device_ChannelInfo, 1190709546)
HALVOIO_TYPE_ID(Unit_Device_Configuration, -1696444529)
HALVOIO_TYPE_ID(Unit_FilterSlot, 1106956071)
HALVOIO_TYPE_ID(Unit_GenericStimulus, -1203795904)
HALVOIO_TYPE_ID(TopologyInfo, -1993490858)
HALVOIO_TYPE_ID(TopologyInfo_TopologyEntry, 1885461899)
HALVOIO_TYPE_ID(StimulusInfo, -1288712543)
HALVOIO_TYPE_ID(StimulusInfo_StimulusEntry, 252708779)
HALVOIO_TYPE_ID(StimulusState, -1285973762)
HALVOIO_TYPE_ID(Pong, -1469107311)
HALVOIO_TYPE_ID(LoadFilterProgress, 1039588388)
HALVOIO_TYPE_ID(SpeakerPresenceInformation, -524113525)
// Requests, settings, commands and streaming.
HALVOIO_TYPE_ID(Request, 1032848470)
HALVOIO_TYPE_ID(ActiveFilterSlot, -885950635)
HALVOIO_TYPE_ID(ChannelAttenuation, -1100052992)
HALVOIO_TYPE_ID(FilteringState, -1751556704)
HALVOIO_TYPE_ID(Volume, 1403846771)
HALVOIO_TYPE_ID(OperationModeInfo, 1820995711)
HALVOIO_TYPE_ID(StartStimulus, -740706493)
HALVOIO_TYPE_ID(StopStimulus, -263918347)
HALVOIO_TYPE_ID(LoadFilter, -192250665)
HALVOIO_TYPE_ID(FilterChannel, 1925599986)
HALVOIO_TYPE_ID(FilterData, -1147504613)
HALVOIO_TYPE_ID(FilterDataChunk, 1814336274)
HALVOIO_TYPE_ID(DownloadCancelled, -804561232)
HALVOIO_TYPE_ID(RemoveFilter, -1867829323)
HALVOIO_TYPE_ID(AudioData, -76291929)
HALVOIO_TYPE_ID(Ping, -1469113077)
HALVOIO_TYPE_ID(Filter, 940238033)
HALVOIO_TYPE_ID(StartStimulusGeneric, 1534773524)
HALVOIO_TYPE_ID(AudioDataInfo, 1742212597)

#undef HALVOIO_TYPE_ID

} // namespace halvoio
