/*
 * Keeps one process-wide set of feature values in two property trees: the built-in defaults, and a
 * current tree that starts equal to them and answers lookups. The static calls reach the object
 * through instance(), which builds it on first use and publishes its pointer. An override file is
 * first turned into a tree of its own and only then copied over the current one, so a rejected
 * file leaves the values as they were. The mutex guards creation alone, not the contents of the
 * trees.
 */
#include "utils/FeatureHolder.h"

#include "utils/FeatureKeys.h"
#include "utils/Log.h"
#include "utils/UntrustedXml.h"

#include <atomic>
#include <mutex>

namespace {

namespace features = halvo::features;

// Null until instance() has built the registry, and null again once that object's destructor has
// run.
std::atomic<FeatureHolder*> theRegistry {nullptr};
std::mutex creationMutex;

// The key is a borrowed pointer; the constants and literals used below last for the whole run.
struct Default {
    const char* key;
    juce::var value;
};

// The built-in values, in the order in which they are set (the roles in FeatureKeys.h).
std::vector<Default> builtInDefaults()
{
    const juce::String none;
    return {
        {features::productLogo, juce::String("tunvik.png")},
        {features::brandLogoImage, none},
        {features::brandLogoAtLeft, true},
        {features::brandLogoShadow, true},
        {features::simplifiedFilterDesign, false},
        {features::guidedMode, false},
        {features::customConfigurationDefault, true},
        {features::highestStandardRate, 96000},
        {features::lowestPluginVersion, 4},
        {features::newProjectTitle, juce::String("HalvoProject_1")},
        {features::simplifiedSoundSetup, false},
        {features::systemPageTitle, juce::String("System Config")},
        {features::exportPageInSequence, true},
        {features::filterFileRoot, juce::String("Halvo")},
        {features::deviceSettingsButton, false},
        {features::deviceLayout, true},
        {features::deviceIncludePattern, juce::String("VESKO.*|Brontel.*|Quastor.*")},
        {features::deviceExcludePattern, none},
        {features::inputIncludePattern, none},
        {features::inputExcludePattern, none},
        {features::preferredInputPattern, none},
        {features::internalMicrophonePattern, juce::String("(?i)^((?!USB).)*$")},
        {features::defaultMicCalibration, none},
        {features::filterRateSelection, false},
        {features::saveFilterButton, false},
        {features::initialInputLevel, 1000},
        {features::maxOutputVolume, -1},
        {features::volumePollInterval, -1},
        {features::gainValueLabels, false},
        {features::roomList, juce::String("Chair;Sofa;Auditorium")},
        {features::defaultRoomView, juce::String("Top View")},
        {features::filterCurveAllowed, false},
        {features::allCurvesOff, false},
        {features::hiddenTargetButtons, false},
        {features::targetsLocked, false},
        {features::directFilterLoading, false},
        {features::targetFolder, juce::String("Projects")},
        {features::spectrumExportButton, false},
        {features::delayGainButton, false},
        {features::feedbackLink, false},
        {features::exportSuccessBox, false},
        {features::crossoverButton, false},
        {"33bdf50f580f38d2", false},
        {"6775b4cf09225859", false},
        {"1b308a1079fb767f", false},
        {"243851c89d66e876", false},
        {"9a0e205314b382e9", none},
    };
}

} // namespace

// Both trees are built from this object, so no static initialiser in another source file may ask
// for a feature: the order of initialisation between source files is not fixed.
const juce::Identifier FeatureHolder::treeType {"fdf07cf49ad24a798230128a89b31d27"};

FeatureHolder::FeatureHolder() : current(treeType), defaults(treeType)
{
    // One list fills both trees, so they cannot start out different. Each listed key is then
    // present, and getFeature's fallback does not apply to it: lowestPluginVersion answers 4
    // whatever fallback is passed, until an override replaces it.
    for (const auto& d : builtInDefaults()) {
        defaults.setProperty(d.key, d.value, nullptr);
        current.setProperty(d.key, d.value, nullptr);
    }
}

FeatureHolder::~FeatureHolder()
{
    // The exchange clears the pointer only while it still names this object. On a mismatch it
    // writes the value it found into its first argument, hence the local copy.
    FeatureHolder* self = this;
    theRegistry.compare_exchange_strong(self, nullptr);
}

FeatureHolder& FeatureHolder::instance()
{
    // Once the registry exists, lookups take no mutex. The acquire pairs with the release store
    // below, so a thread that sees the pointer also sees both trees filled.
    if (FeatureHolder* existing = theRegistry.load(std::memory_order_acquire))
        return *existing;
    const std::lock_guard<std::mutex> lock(creationMutex);
    // Asked again under the mutex: two threads may both have found null above, and the one that
    // had to wait must take the first one's object rather than build a second.
    if (FeatureHolder* existing = theRegistry.load(std::memory_order_acquire))
        return *existing;
    // Not deleted here: the DeletedAtShutdown base registers the object with JUCE, which deletes
    // it at shutdown.
    auto* created = new FeatureHolder();
    theRegistry.store(created, std::memory_order_release);
    return *created;
}

juce::var FeatureHolder::getFeature(const juce::Identifier& key, const juce::var& fallback)
{
    return instance().current.getProperty(key, fallback);
}

void FeatureHolder::resetToDefaults()
{
    FeatureHolder& registry = instance();
    registry.current.copyPropertiesFrom(registry.defaults, nullptr);
}

void FeatureHolder::applyOverrides(const juce::ValueTree& overrides)
{
    FeatureHolder& registry = instance();
    for (int i = 0; i < overrides.getNumProperties(); ++i) {
        const juce::Identifier name = overrides.getPropertyName(i);
        registry.current.setProperty(name, overrides.getProperty(name), nullptr);
    }
}

bool FeatureHolder::loadOverrideFile(const juce::File& file)
{
    // A missing file is answered without a log entry, unlike the failures below.
    if (!file.existsAsFile())
        return false;
    const auto document = halvo::readUntrustedXmlFile(file);
    // The order matters: root is looked at only for a document that parsed.
    if (!document.wasOk() || document.root->getTagName() != treeType.toString()) {
        HALVO_LOG(halvo::log::Warning,
            "feature override file '"
                << file.getFullPathName().toStdString() << "' not applied: "
                << (document.wasOk() ? juce::String("wrong root element") : document.error).toStdString());
        return false;
    }
    const auto& xml = document.root;
    juce::ValueTree overrides(treeType);
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        overrides.setProperty(xml->getAttributeName(i), xml->getAttributeValue(i), nullptr);
    // Read after the attributes, so for a key given in both places the child wins: an attribute of
    // "1" followed by a feature with "0" leaves "0". Only direct children count, and one without a
    // value attribute sets an empty text.
    for (const auto* feature : xml->getChildWithTagNameIterator("feature")) {
        const juce::String key = feature->getStringAttribute("key");
        // An Identifier must not be made from an empty text, so a feature without a key is passed
        // over.
        if (key.isNotEmpty())
            overrides.setProperty(key, feature->getStringAttribute("value"), nullptr);
    }
    applyOverrides(overrides);
    return true;
}
