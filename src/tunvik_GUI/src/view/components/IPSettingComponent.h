#pragma once
// Entry of a device's IPv4 address and TCP port: one box with four octet fields and a port
// field, separated by drawn dots and a colon.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/**
 * Offers its address as text ("a.b.c.d:port") and parses text into its fields; reads and
 * writes no setting itself. Every field holds digits within its range (octets 0..255, the
 * port 0..65535): a field that would hold anything else holds "0" instead, whether the user
 * typed it or setAddress brought it in. Message thread.
 */
class IPSettingComponent : public juce::Component, public juce::Label::Listener {
public:
    static constexpr int maxOctet = 255;
    static constexpr int maxPort = 65535;

    /** Fields 127, 0, 0, 1 and 5000; size 220 x 24. */
    IPSettingComponent();
    ~IPSettingComponent() override;

    /** The fields' current texts as "a.b.c.d:port" (an open editor's text is not taken). */
    juce::String getAddress() const;

    /**
     * Takes the leftmost match of ([0-9]+).([0-9]+).([0-9]+).([0-9]+):([0-9]+) in text (any
     * character but a line break separates the numbers; text around the match, such as
     * "TCP:", is ignored) into the five fields without change notifications, each field
     * checked as typed input is. Text without a match leaves the fields as they are.
     */
    void setAddress(const juce::String& text);

    /** The text a field keeps: text itself when it is all digits and at most maximum as an int, else "0". */
    static juce::String checkedField(const juce::String& text, int maximum);

    /** Field i: 0..3 the octets, 4 the port. */
    juce::Label& getField(int index) { return *fields[static_cast<std::size_t>(index)]; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged(juce::Label* label) override;

private:
    static constexpr std::size_t numFields = 5;

    std::array<std::unique_ptr<juce::Label>, numFields> fields;
};
