/*
 * Connects the model tests with process-wide state and toolbox memory: settings and feature
 * overrides go straight to the shared managers, so a test has to undo what it changes. The log
 * capture lowers the threshold while it exists and restores it on destruction.
 */
#include "ModelTestSupport.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/FeatureHolder.h"
#include "utils/Settings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace halvotoolbox;

namespace halvo::modeltest {

void setSetting(const juce::String& key, const juce::var& value)
{
    SettingsManager::Props::getInstance()->getUserSettings()->setValue(key, value);
}

void removeSetting(const juce::String& key)
{
    SettingsManager::Props::getInstance()->getUserSettings()->removeValue(key);
}

void setFeature(const char* key, const juce::var& value)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty(key, value, nullptr);
    FeatureHolder::applyOverrides(overrides);
}

float* makeBlock(const std::vector<float>& values)
{
    auto* block = static_cast<float*>(htb_alloc(values.size() * sizeof(float)));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(block, values.data(), values.size() * sizeof(float));
    return block;
}

LogCapture::LogCapture() : oldLevel(halvo::log::getLevel())
{
    halvo::log::setLevel(halvo::log::Trace);
}

LogCapture::~LogCapture()
{
    halvo::log::setLevel(oldLevel);
}

void LogCapture::write(const halvo::log::Record& record)
{
    // Writing and counting take the same mutex, so records may arrive from other threads while a
    // test counts.
    const std::lock_guard<std::mutex> lock(mutex);
    records.push_back(record);
}

int LogCapture::count(int level, const std::string& text) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& r : records)
        if (r.level == level && r.message.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace halvo::modeltest
