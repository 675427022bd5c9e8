#pragma once
// How the project archive stores the document's own types: their class versions, tracking and
// export key, and the chart and channel-strip state. The library and toolbox types and the
// field helpers are in utils/archive/ArchivePrimitives.h, which this header includes.

#include "chart/ChartControlsConfig.h"
#include "model/ChannelsContainerConfig.h"
#include "model/HalvoDocument.h"
#include "model/MultiChannelMeasurement.h"
#include "utils/archive/ArchivePrimitives.h"

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

// Class versions (the other types are version 0; the toolbox records' are with their forms).
BOOST_CLASS_VERSION(halvo::HalvoDocument, 4)
BOOST_CLASS_VERSION(halvo::ChannelFilters, 2)
BOOST_CLASS_VERSION(halvo::ChannelData, 1)
BOOST_CLASS_VERSION(halvo::HalvoDocument::target_info_type, 1)
BOOST_CLASS_VERSION(halvo::FiltersForSampleRate, 1)
BOOST_CLASS_VERSION(halvo::MultiChannelMeasurement::SStimulusParameters, 1)

// Tracking stays selective everywhere: only the document (exported) and the channel
// measurements (written through pointers) are tracked. The document's export key:
BOOST_CLASS_EXPORT_KEY2(halvo::HalvoDocument, "Document")

namespace boost::serialization {

// ---- Chart and channel-strip state

template <class Archive> void serialize(Archive& ar, chart::SSystemRange& range, const unsigned int)
{
    halvo::archive::real(ar, "minX", range.minX);
    halvo::archive::real(ar, "minY", range.minY);
    halvo::archive::real(ar, "maxX", range.maxX);
    halvo::archive::real(ar, "maxY", range.maxY);
}

template <class Archive> void serialize(Archive& ar, chart::ChartControlsConfig& config, const unsigned int)
{
    halvo::archive::field(ar, "AVG_BEFORE", config.AVG_BEFORE);
    halvo::archive::field(ar, "AVG_AFTER", config.AVG_AFTER);
    halvo::archive::field(ar, "ALL_BEFORE", config.ALL_BEFORE);
    halvo::archive::field(ar, "ALL_AFTER", config.ALL_AFTER);
    halvo::archive::field(ar, "FILTER", config.FILTER);
    halvo::archive::field(ar, "TARGET", config.TARGET);
    halvo::archive::field(ar, "IMPULSE_VIEW", config.IMPULSE_VIEW);
    halvo::archive::field(ar, "ZOOMED", config.ZOOMED);
    halvo::archive::field(ar, "zoomHistory", config.zoomHistory);
}

template <class Archive> void serialize(Archive& ar, halvo::ChannelsContainerConfig& config, const unsigned int)
{
    halvo::archive::field(ar, "filterConfig", config.filterConfig);
    halvo::archive::field(ar, "impulseConfig", config.impulseConfig);
    halvo::archive::field(ar, "activeGroupId", config.activeGroupId);
    halvo::archive::field(ar, "groups", config.groups);
}

} // namespace boost::serialization
