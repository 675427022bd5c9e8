#pragma once
// Runtime feature registry: values keyed by opaque hexadecimal identifiers that switch
// parts of the user interface and a few limits of the tool. A defaults tree is filled by
// the constructor; the current tree starts as its copy and answers every lookup. A set of
// override values can be copied over the current tree; they come from a plain XML file
// (loadOverrideFile), never from anything enciphered in the program.
//
// Threading: the registry has no lock of its own. It is created, and overrides are
// applied, on the message thread during start-up before any worker reads it; afterwards
// every thread only reads.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

class FeatureHolder : public juce::DeletedAtShutdown {
public:
    /** Type of both trees (and the root element of an override file). */
    static const juce::Identifier treeType;

    /** The current value of key, or fallback when the key is absent. Creates the registry on first use. */
    static juce::var getFeature(const juce::Identifier& key, const juce::var& fallback = {});

    /** Makes the current values equal to the defaults again: override-only keys go, every default is set. */
    static void resetToDefaults();

    /** Copies every property of overrides, in its order, into the current tree (replacing or adding). */
    static void applyOverrides(const juce::ValueTree& overrides);

    /**
     * Applies a plain XML override file whose root element has the registry's tree type:
     * first the root's attributes (key = value, for keys that XML allows as names, i.e.
     * those starting with a letter), then, in order, every child
     * <feature key="..." value="..."/> (any key). Returns false, changing nothing, when the
     * file is missing, not well-formed XML (read with the untrusted-XML reader; the reason
     * is logged) or of another type. Values arrive as texts; readers convert them as they
     * do any value ("0"/"1" or "true"/"false" for switches).
     */
    static bool loadOverrideFile(const juce::File& file);

    ~FeatureHolder() override;

private:
    FeatureHolder();
    static FeatureHolder& instance();

    juce::ValueTree current;
    juce::ValueTree defaults;
};
