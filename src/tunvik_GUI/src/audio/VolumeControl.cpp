/*
 * Reads and sets the volume and mute of a sound device, through the endpoint control of the
 * virtual device library or, when that one is null or invalid, through the ALSA mixer of the
 * matching card. The mixer variant does its searching in the constructor: device name to card
 * number, card number to mixer handle, handle to one element and its raw range. Later reads and
 * writes convert between that range and a position from 0 to 1. A failed search leaves an object
 * that reports itself invalid, reads as 0 and ignores writes.
 */
#include "audio/VolumeControl.h"

#include "utils/Log.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <new>

namespace halvo::audio {

namespace {

/** True when deviceName names the card: it equals the card's name or begins with it and a ",". */
bool namesCard(const std::string& deviceName, const char* cardName)
{
    // An empty card name is a prefix of anything, so it would match an empty device name or one
    // that starts with a comma.
    if (cardName == nullptr || *cardName == '\0')
        return false;
    const std::string card(cardName);
    // A device name shorter than the card's name compares unequal here, so the index used below
    // stays inside the string.
    if (deviceName.compare(0, card.size(), card) != 0)
        return false;
    // "HDA Intel PCH, ALC3246 Analog" belongs to the card "HDA Intel PCH" because character 13 is
    // the comma; a card named "HDA Intel" is refused, since character 9 is a space.
    return deviceName.size() == card.size() || deviceName[card.size()] == ',';
}

int findCard(const std::string& deviceName)
{
    // snd_card_next sets card to -1 after the last card, which ends the loop just as an error
    // does. The first match wins, so of two cards with the same name the lower number is taken.
    for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;) {
        char* name = nullptr;
        char* longName = nullptr;
        bool match = false;
        if (snd_card_get_name(card, &name) >= 0)
            match = namesCard(deviceName, name);
        if (!match && snd_card_get_longname(card, &longName) >= 0)
            match = namesCard(deviceName, longName);
        // ALSA hands out both names as allocated strings that the caller must free; a name that
        // was not fetched is still null, which free accepts.
        free(name);
        free(longName);
        if (match)
            return card;
    }
    return -1;
}

/** One ALSA simple-mixer element of one card, opened at construction. */
class MixerVolumeControl : public VolumeControl {
public:
    MixerVolumeControl(const std::string& deviceName, bool captureSide) : capture(captureSide)
    {
        if (!open(deviceName)) {
            // open can find an element and still fail on its range, so the pointer is cleared for
            // isValid to report the failure.
            element = nullptr;
            HALVO_LOG(halvo::log::Debug,
                "VolumeControl: no " << (captureSide ? "capture" : "playback") << " volume for '" << deviceName << "'");
        }
    }

    ~MixerVolumeControl() override
    {
        if (mixer != nullptr)
            snd_mixer_close(mixer);
    }

    bool isValid() const override { return element != nullptr; }

    float getVolume() const override
    {
        if (!isValid())
            return 0.0f;
        snd_mixer_handle_events(mixer); // take changes made by others since the last read
        // A failed read leaves value at minimum, which comes out as position 0.
        long value = minimum;
        if (capture)
            snd_mixer_selem_get_capture_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
        else
            snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
        return static_cast<float>(value - minimum) / static_cast<float>(maximum - minimum);
    }

    bool isMuted() const override
    {
        if (!isValid())
            return false;
        snd_mixer_handle_events(mixer);
        // An element without a switch on this side keeps the 1 and so counts as not muted.
        int on = 1;
        if (capture && snd_mixer_selem_has_capture_switch(element))
            snd_mixer_selem_get_capture_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &on);
        else if (!capture && snd_mixer_selem_has_playback_switch(element))
            snd_mixer_selem_get_playback_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &on);
        return on == 0;
    }

    void setVolume(float level, bool mute) override
    {
        if (!isValid())
            return;
        // NaN would pass through clamp and leave lround without a defined result, so any value
        // that is not finite becomes the lowest level.
        const float position = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
        // In a range of 0 to 87, position 0.5 gives 43.5, which is rounded to 44.
        const long value = minimum + std::lround(position * static_cast<float>(maximum - minimum));
        if (capture) {
            snd_mixer_selem_set_capture_volume_all(element, value);
            if (snd_mixer_selem_has_capture_switch(element))
                snd_mixer_selem_set_capture_switch_all(element, mute ? 0 : 1);
        } else {
            snd_mixer_selem_set_playback_volume_all(element, value);
            if (snd_mixer_selem_has_playback_switch(element))
                snd_mixer_selem_set_playback_switch_all(element, mute ? 0 : 1);
        }
    }

    void setCallback(std::function<void(float, bool)> f) override { callback.swap(f); }

private:
    bool hasVolume(snd_mixer_elem_t* elem) const
    {
        return capture ? snd_mixer_selem_has_capture_volume(elem) : snd_mixer_selem_has_playback_volume(elem);
    }

    snd_mixer_elem_t* findElement() const
    {
        static constexpr std::array<const char*, 4> playbackNames {"Master", "PCM", "Speaker", "Headphone"};
        static constexpr std::array<const char*, 2> captureNames {"Capture", "Mic"};
        // Each wanted name gets its own pass over the elements, so the order of the name list
        // decides and not the order in which the card lists them.
        auto byName = [this](const char* wanted) -> snd_mixer_elem_t* {
            for (auto* elem = snd_mixer_first_elem(mixer); elem != nullptr; elem = snd_mixer_elem_next(elem))
                if (snd_mixer_selem_is_active(elem) && hasVolume(elem)
                    && std::string(snd_mixer_selem_get_name(elem)) == wanted)
                    return elem;
            return nullptr;
        };
        if (capture) {
            for (const char* name : captureNames)
                if (auto* elem = byName(name))
                    return elem;
        } else {
            for (const char* name : playbackNames)
                if (auto* elem = byName(name))
                    return elem;
        }
        for (auto* elem = snd_mixer_first_elem(mixer); elem != nullptr; elem = snd_mixer_elem_next(elem))
            if (snd_mixer_selem_is_active(elem) && hasVolume(elem))
                return elem;
        return nullptr;
    }

    bool open(const std::string& deviceName)
    {
        const int card = findCard(deviceName);
        if (card < 0)
            return false;
        const std::string ctl = "hw:" + std::to_string(card);
        if (snd_mixer_open(&mixer, 0) < 0) {
            mixer = nullptr;
            return false;
        }
        // The order matters: elements exist only after the load, which needs an attached card and
        // the registered simple-element class. On failure the open handle stays in mixer for the
        // destructor to close.
        if (snd_mixer_attach(mixer, ctl.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0
            || snd_mixer_load(mixer) < 0)
            return false;
        element = findElement();
        if (element == nullptr)
            return false;
        if (capture)
            snd_mixer_selem_get_capture_volume_range(element, &minimum, &maximum);
        else
            snd_mixer_selem_get_playback_volume_range(element, &minimum, &maximum);
        // A range without width is refused because getVolume divides by it.
        return maximum > minimum;
    }

    snd_mixer_t* mixer = nullptr;
    snd_mixer_elem_t* element = nullptr;
    bool capture = false;
    long minimum = 0;
    long maximum = 0;
    // Kept for the interface: the mixer is read when asked and reports no changes itself.
    std::function<void(float, bool)> callback;
};

} // namespace

std::unique_ptr<VolumeControl> createMixerVolumeControl(const std::string& deviceName, bool captureSide)
{
    try {
        return std::make_unique<MixerVolumeControl>(deviceName, captureSide);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<VolumeControl> createVolumeControl(const std::string& deviceName, bool captureSide)
{
    try {
        auto control = vad::createVolumeControl(deviceName, captureSide);
        if (control != nullptr && control->isValid())
            return control;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return createMixerVolumeControl(deviceName, captureSide);
}

} // namespace halvo::audio
