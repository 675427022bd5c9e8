#pragma once
// Shared helpers of the model tests: a private settings folder, setting values, toolbox
// blocks and a log sink that records what the model logs.

#include "utils/Log.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::modeltest {

/** Stores a user setting (the test process uses its own temporary settings folder). */
void setSetting(const juce::String& key, const juce::var& value);
/** Removes a user setting, so that readers get their default. */
void removeSetting(const juce::String& key);
/** Overrides one runtime feature (FeatureHolder::resetToDefaults undoes it). */
void setFeature(const char* key, const juce::var& value);

/** A toolbox block (htb_alloc) holding the values; the receiver takes it over. */
float* makeBlock(const std::vector<float>& values);

/** Records every log record while it exists, with the threshold lowered to Trace. */
class LogCapture : public halvo::log::Logger {
public:
    LogCapture();
    ~LogCapture() override;
    void write(const halvo::log::Record& record) override;
    /** Messages of records at the level that contain the text. */
    int count(int level, const std::string& text) const;

private:
    mutable std::mutex mutex;
    std::vector<halvo::log::Record> records;
    int oldLevel;
};

} // namespace halvo::modeltest
