#pragma once
// What the window tells the user about the devices in plain words, for as long as it holds:
// the device in use stopped answering, the device chosen before a rescan was not found again,
// a processor named by hand in "halvoio.settings" gave nothing. The main window's notice bar
// shows them with a Rescan button; the sound setup page, which rescans, decides most of them.
// While watching, a timer asks the audio manager every watchIntervalMs whether the listed
// devices still reach their processors (nothing is sent to them), so that a processor that
// goes away is told at once, not at the next thing the user does with it.
//
// Threading: message thread only.

#include "utils/Singleton.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>

class DeviceNotices : public Halvo::Singleton<DeviceNotices>, private juce::Timer {
public:
    enum class Kind { lost, notFound, manualAddress };
    static constexpr int watchIntervalMs = 250;

    ~DeviceNotices() override;

    /** Shows text under kind (an empty text clears it); fires changed when something changed. */
    void set(Kind kind, const juce::String& text);
    void clear(Kind kind) { set(kind, {}); }
    bool has(Kind kind) const { return texts.count(kind) != 0; }
    /** The notices, one a line, lost first; empty when there is none. */
    juce::String getText() const;

    /** What the bar's Rescan button does (the sound setup page's rescan); empty: no button. */
    void setRescanAction(std::function<void()> action);
    /** A rescan action is set and no rescan runs. */
    bool canRescan() const;
    void rescan();

    /** Starts or stops the connection watch (the sound setup page runs it while it exists). */
    void watchConnections(bool on);

    /**
     * A sound setup page's hold on the notices: while it lives, its rescan is the bar's
     * Rescan and the connection watch runs. The page must outlive nothing it hands in.
     */
    class Attachment {
    public:
        explicit Attachment(std::function<void()> rescan);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;
    };
    /**
     * One look of the watch: the audio manager refreshes the listed devices' connections, and
     * the lost notice follows the current device (kept while a rescan runs: its outcome decides).
     */
    void checkConnections();

    /** The notices or whether a rescan can be started changed (a rescan began or ended). */
    boost::signals2::signal<void()> changed;

protected:
    /** Hears of rescans (on their thread) and passes them on to the message thread as changed. */
    void initSingleton() override;

private:
    friend class Halvo::Singleton<DeviceNotices>;
    DeviceNotices() = default;
    void timerCallback() override { checkConnections(); }

    std::map<Kind, juce::String> texts;
    std::function<void()> rescanAction;
    boost::signals2::scoped_connection rescanConnection;
};
