#pragma once
// How archives of projects and of the remote time-correction payloads store the library and
// toolbox types: the field helpers with their checks, the bounded collection forms, the
// float-vector block, and the target and time-correction records with their class versions.
// Include this header (or one that includes it), never Boost's own collection headers
// (vector.hpp, map.hpp, utility.hpp), wherever these types are archived: the collection forms
// here check the counts they read before they allocate.
//
// Read with ProjectInputArchive and written with ProjectOutputArchive (a plain
// boost::archive::xml_oarchive writes the same text, more slowly).

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/design/time_corr.h"
#include "dsptoolbox/primitives/Vector.h"
#include "utils/TargetCurveFile.h"
#include "utils/Utf8Text.h"
#include "utils/archive/ProjectInputArchive.h"
#include "utils/archive/ProjectOutputArchive.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Class versions of the records archived here (the other types are version 0).
BOOST_CLASS_VERSION(halvotoolbox::targetParamS, 2)

// The list of unsigned 32-bit values is the one class written without class information (it
// still takes a class number at its first occurrence).
BOOST_CLASS_IMPLEMENTATION(std::vector<std::uint32_t>, boost::serialization::object_serializable)

namespace halvo::archive {

/** The reading archive; project types are read only through it (bounded sizes, pointer checks). */
template <class Archive> ProjectInputArchive& inputArchive(Archive& ar)
{
    if (auto* input = dynamic_cast<ProjectInputArchive*>(&ar))
        return *input;
    throw std::logic_error("project data is read with ProjectInputArchive");
}

/**
 * One named element, written or read. On reading, the end tag's name is compared with name
 * here (the archive's own comparison is switched off: it reads past the expected name when the
 * file's name is longer), and texts must be valid UTF-8 and at most
 * ProjectInputArchive::maxTextBytes long.
 */
template <class Archive, typename T> void field(Archive& ar, const char* name, T& value)
{
    if constexpr (Archive::is_loading::value && std::is_same_v<T, std::string>)
        inputArchive(ar).readBoundedText(name, [&] { ar& boost::serialization::make_nvp(name, value); });
    else
        ar& boost::serialization::make_nvp(name, value);
    if constexpr (Archive::is_loading::value) {
        inputArchive(ar).checkEndTag(name);
        if constexpr (std::is_same_v<T, std::string>)
            inputArchive(ar).checkText(value, name);
    }
}

/** Checks a count read from the data (elements of at least 13 bytes each). */
template <class Archive> void checkCount(Archive& ar, std::uint64_t count, const char* what)
{
    inputArchive(ar).checkCount(count, ProjectInputArchive::minItemBytes, what);
}

/** Reads a collection's "count" and "item_version" and checks the count; what names it in the error. */
template <class Archive> std::size_t loadCollectionCount(Archive& ar, const char* what)
{
    boost::serialization::collection_size_type count(0);
    field(ar, "count", count);
    boost::serialization::item_version_type itemVersion(0);
    if (ar.get_library_version() > boost::archive::library_version_type(3))
        field(ar, "item_version", itemVersion);
    checkCount(ar, count, what);
    return count;
}

/**
 * Decimal or scientific text, optionally signed, or "nan" (optionally with a parenthesised
 * text), "inf" or "infinity" in any case; surrounding white space is ignored. Empty for
 * anything else, including a text that ends in a sign or an exponent mark.
 */
template <typename Real> std::optional<Real> parseReal(std::string_view text)
{
    const auto isBlank
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    Real value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

/**
 * A 32- or 64-bit float element. Written by the library (9 or 17 digits after the point);
 * read as text so that the "nan", "inf" and "-inf" the library writes for such values load
 * again. A text that is not a number fails the load with the archive's stream error.
 */
template <class Archive, typename Real> void real(Archive& ar, const char* name, Real& value)
{
    static_assert(std::is_floating_point_v<Real>);
    if constexpr (Archive::is_saving::value) {
        field(ar, name, value);
    } else {
        std::string text;
        field(ar, name, text);
        const auto parsed = parseReal<Real>(text);
        if (!parsed)
            throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, name);
        value = *parsed;
    }
}

/**
 * A gain or a frequency: real(), and on load a value the rest of the program cannot use
 * (NaN, an infinity) refuses the file, naming the element and the value.
 */
template <class Archive, typename Real> void finiteReal(Archive& ar, const char* name, Real& value)
{
    real(ar, name, value);
    if constexpr (Archive::is_loading::value) {
        if (!std::isfinite(value))
            throw std::runtime_error(std::string("'") + name + "' is "
                + (std::isnan(value) ? "nan"
                        : value > 0  ? "inf"
                                     : "-inf")
                + ", not a finite number");
    }
}

/**
 * A filter order (HPorder, LPorder): on load a value outside the range that target curve
 * files accept is set to the nearest end of it, with a line in the load messages.
 */
template <class Archive> void filterOrder(Archive& ar, const char* name, std::int32_t& order)
{
    field(ar, name, order);
    if constexpr (Archive::is_loading::value) {
        const std::int32_t kept = std::clamp(order, minTargetFilterOrder, maxTargetFilterOrder);
        if (kept != order)
            inputArchive(ar).addLoadMessage(std::string("a target's ") + name + " " + std::to_string(order)
                + " lies outside " + std::to_string(minTargetFilterOrder) + " to "
                + std::to_string(maxTargetFilterOrder) + "; set to " + std::to_string(kept));
        order = kept;
    }
}

/** A JUCE text element: its UTF-8 bytes (escaped by the archive). */
template <class Archive> void text(Archive& ar, const char* name, juce::String& value)
{
    if constexpr (Archive::is_saving::value) {
        const std::string bytes = value.toStdString();
        field(ar, name, bytes);
    } else {
        std::string bytes;
        field(ar, name, bytes);
        value = halvo::lenientUtf8ToString(bytes);
    }
}

/** Whether a map value is written; a map entry without an object is skipped (the model never holds one). */
template <typename V> bool isWritable(const V&)
{
    return true;
}
template <typename T> bool isWritable(const juce::ReferenceCountedObjectPtr<T>& pointer)
{
    return pointer != nullptr;
}

} // namespace halvo::archive

namespace boost::serialization {

// ---- Collections: "count", "item_version" (0), then one "item" per element.

template <class Archive, class T, class A> void save(Archive& ar, const std::vector<T, A>& items, const unsigned int)
{
    const collection_size_type count(items.size());
    halvo::archive::field(ar, "count", count);
    const item_version_type itemVersion(0);
    halvo::archive::field(ar, "item_version", itemVersion);
    for (const auto& item : items)
        halvo::archive::field(ar, "item", item);
}

template <class Archive, class T, class A> void load(Archive& ar, std::vector<T, A>& items, const unsigned int)
{
    const std::size_t count = halvo::archive::loadCollectionCount(ar, "list count");
    items.clear();
    // Grown with the items actually read, never reserved from the count alone.
    items.reserve(std::min<std::size_t>(count, 4096));
    for (std::size_t i = 0; i < count; ++i) {
        T item {};
        halvo::archive::field(ar, "item", item);
        items.push_back(std::move(item));
    }
}

template <class Archive, class T, class A>
void serialize(Archive& ar, std::vector<T, A>& items, const unsigned int version)
{
    split_free(ar, items, version);
}

template <class Archive, class K, class V, class C, class A>
void save(Archive& ar, const std::map<K, V, C, A>& map, const unsigned int)
{
    const auto count = static_cast<std::size_t>(std::count_if(
        map.begin(), map.end(), [](const auto& item) { return halvo::archive::isWritable(item.second); }));
    const collection_size_type countValue(count);
    halvo::archive::field(ar, "count", countValue);
    const item_version_type itemVersion(0);
    halvo::archive::field(ar, "item_version", itemVersion);
    for (const auto& item : map)
        if (halvo::archive::isWritable(item.second))
            halvo::archive::field(ar, "item", item);
}

template <class Archive, class K, class V, class C, class A>
void load(Archive& ar, std::map<K, V, C, A>& map, const unsigned int)
{
    const std::size_t count = halvo::archive::loadCollectionCount(ar, "map count");
    map.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::pair<K, V> item {};
        halvo::archive::field(ar, "item", item);
        map.emplace(std::move(item.first), std::move(item.second)); // a key already present keeps its first value
    }
}

template <class Archive, class K, class V, class C, class A>
void serialize(Archive& ar, std::map<K, V, C, A>& map, const unsigned int version)
{
    split_free(ar, map, version);
}

/** Map items: "first" (the key), then "second" (the value). */
template <class Archive, class F, class S> void serialize(Archive& ar, std::pair<F, S>& pair, const unsigned int)
{
    halvo::archive::field(ar, "first", pair.first);
    halvo::archive::field(ar, "second", pair.second);
}

// ---- Library types

/** One element "path": the full path name. */
template <class Archive> void save(Archive& ar, const juce::File& file, const unsigned int)
{
    const std::string path = file.getFullPathName().toStdString();
    halvo::archive::field(ar, "path", path);
}
template <class Archive> void load(Archive& ar, juce::File& file, const unsigned int)
{
    std::string path;
    halvo::archive::field(ar, "path", path);
    file = juce::File(halvo::lenientUtf8ToString(path));
}
template <class Archive> void serialize(Archive& ar, juce::File& file, const unsigned int version)
{
    split_free(ar, file, version);
}

/** "count" (signed 32-bit), then one "pair" (first = key, second = value) per entry in the array's order. */
template <class Archive> void save(Archive& ar, const juce::StringPairArray& pairs, const unsigned int)
{
    const std::int32_t count = pairs.size();
    halvo::archive::field(ar, "count", count);
    for (int i = 0; i < count; ++i) {
        const std::pair<std::string, std::string> pair(
            pairs.getAllKeys()[i].toStdString(), pairs.getAllValues()[i].toStdString());
        halvo::archive::field(ar, "pair", pair);
    }
}
template <class Archive> void load(Archive& ar, juce::StringPairArray& pairs, const unsigned int)
{
    std::int32_t count = 0;
    halvo::archive::field(ar, "count", count);
    halvo::archive::checkCount(ar, static_cast<std::uint64_t>(std::max(count, 0)), "key/value count");
    for (std::int32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> pair;
        halvo::archive::field(ar, "pair", pair);
        // The array's own setter: a key already present (compared as the array compares) takes the later value.
        pairs.set(halvo::lenientUtf8ToString(pair.first), halvo::lenientUtf8ToString(pair.second));
    }
}
template <class Archive> void serialize(Archive& ar, juce::StringPairArray& pairs, const unsigned int version)
{
    split_free(ar, pairs, version);
}

/** One element "obj" with the object by value; on load a new object replaces what the pointer held. */
template <class Archive, class T>
void save(Archive& ar, const juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int)
{
    if (pointer == nullptr)
        throw std::logic_error("a counted pointer without an object cannot be archived");
    halvo::archive::field(ar, "obj", *pointer);
}
template <class Archive, class T>
void load(Archive& ar, juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int)
{
    juce::ReferenceCountedObjectPtr<T> fresh(new T());
    halvo::archive::field(ar, "obj", *fresh);
    pointer = fresh;
}
template <class Archive, class T>
void serialize(Archive& ar, juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int version)
{
    split_free(ar, pointer, version);
}

// ---- Toolbox types

/** "size" (signed 32-bit), then the floats as the archive's Base64 block (none when empty). */
template <class Archive> void save(Archive& ar, const halvotoolbox::Vector<float>& vector, const unsigned int)
{
    const std::int32_t size = vector.data != nullptr && vector.size > 0 ? vector.size : 0;
    halvo::archive::field(ar, "size", size);
    if (size == 0)
        return;
    if (auto* output = dynamic_cast<halvo::ProjectOutputArchive*>(&ar))
        output->saveFloatBlock(vector.data, static_cast<std::size_t>(size));
    else
        ar.save_binary(vector.data, static_cast<std::size_t>(size) * sizeof(float));
}
template <class Archive> void load(Archive& ar, halvotoolbox::Vector<float>& vector, const unsigned int)
{
    std::int32_t size = 0;
    halvo::archive::field(ar, "size", size);
    vector.clear();
    if (size <= 0)
        return;
    auto& input = halvo::archive::inputArchive(ar);
    input.checkFloatBlock(static_cast<std::uint64_t>(size));
    if (!vector.assign(nullptr, size))
        throw std::runtime_error("no memory for a float vector of size " + std::to_string(size));
    input.loadFloatBlock(vector.data, static_cast<std::size_t>(size));
}
template <class Archive> void serialize(Archive& ar, halvotoolbox::Vector<float>& vector, const unsigned int version)
{
    split_free(ar, vector, version);
}

template <class Archive> void serialize(Archive& ar, halvotoolbox::targetBreakPointS& point, const unsigned int)
{
    halvo::archive::finiteReal(ar, "freq", point.freq);
    halvo::archive::finiteReal(ar, "gain", point.gain);
}

/**
 * Version 0 files lack the last five elements, and version 1 files hold values that are not
 * used: both load with the tilt -0.5 dB/octave and the four modes 0.
 */
template <class Archive> void serialize(Archive& ar, halvotoolbox::targetParamS& target, const unsigned int version)
{
    halvo::archive::field(ar, "tgtBreakPoints", target.tgtBreakPoints);
    halvo::archive::field(ar, "HPSlopeOn", target.HPSlopeOn);
    halvo::archive::field(ar, "LPSlopeOn", target.LPSlopeOn);
    halvo::archive::finiteReal(ar, "f_HP", target.f_HP);
    halvo::archive::finiteReal(ar, "f_LP", target.f_LP);
    halvo::archive::filterOrder(ar, "HPorder", target.HPorder);
    halvo::archive::filterOrder(ar, "LPorder", target.LPorder);
    halvo::archive::finiteReal(ar, "lowLimitHz", target.lowLimitHz);
    halvo::archive::finiteReal(ar, "highLimitHz", target.highLimitHz);
    if (Archive::is_saving::value || version >= 1) {
        halvo::archive::finiteReal(ar, "tilt_per_oct", target.tilt_per_oct);
        halvo::archive::field(ar, "specStartMode", target.specStartMode);
        halvo::archive::field(ar, "specEndMode", target.specEndMode);
        halvo::archive::field(ar, "type_LP", target.type_LP);
        halvo::archive::field(ar, "type_HP", target.type_HP);
    }
    if (Archive::is_loading::value && version < 2) {
        target.tilt_per_oct = -0.5f;
        target.specStartMode = 0;
        target.specEndMode = 0;
        target.type_LP = 0;
        target.type_HP = 0;
    }
}

template <class Archive> void serialize(Archive& ar, halvotoolbox::cplxZeroPolarForm& zero, const unsigned int)
{
    halvo::archive::real(ar, "normAngle", zero.normAngle);
    halvo::archive::real(ar, "radius", zero.radius);
}

template <class Archive>
void serialize(Archive& ar, halvotoolbox::SingleChannelServerComputationInputData& data, const unsigned int)
{
    halvo::archive::field(ar, "desiredSampleRates", data.desiredSampleRates);
    halvo::archive::field(ar, "excessPhaseZeros", data.excessPhaseZeros);
    halvo::archive::field(ar, "reverseSign", data.reverseSign);
    halvo::archive::field(ar, "sampleRate", data.sampleRate);
    halvo::archive::real(ar, "filterLengthMs", data.filterLengthMs);
    halvo::archive::real(ar, "winLengthMs", data.winLengthMs);
    halvo::archive::real(ar, "magnDistThreshold", data.magnDistThreshold);
    halvo::archive::field(ar, "isValid", data.isValid);
}

template <class Archive>
void serialize(Archive& ar, halvotoolbox::SingleChannelServerComputationOutputData& data, const unsigned int)
{
    halvo::archive::field(ar, "timeCorrFilterMap", data.timeCorrFilterMap);
}

} // namespace boost::serialization
