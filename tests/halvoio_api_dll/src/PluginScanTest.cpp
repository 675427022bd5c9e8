// The network plug-in's scan with its factories replaced by recorders and the discovery
// library by a scripted stand-in: which settings give which device calls and searches, how
// many processors one search sets up and how long it waits for them. No network traffic.
#include "CapturedLog.h"

#include "halvoio_api/NetworkTarget.h"
#include "halvoio_api/PluginImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo::halvoio::test {
namespace {

using Clock = std::chrono::steady_clock;

// One scripted answer of the network. The tests fill it by position, so the order of the fields
// matters; fakeSearch turns it into the library's upnp_device.
struct Report {
    std::string key;
    std::int32_t version;
    std::string name;
    std::string host;
    std::uint16_t port;
};

/** The discovery library as a scan sees it: counts searches and answers the first with `reports`. */
struct FakeUpnp {
    // Guards targets, and reports while fakeSearch copies them.
    std::mutex lock;
    std::vector<std::string> targets; // one per search request
    std::vector<Report> reports;
    bool failCreate = false;
    // True between fakeCreate and fakeDestroy, so a test can see that the scan gave its handle
    // back.
    bool open = false;
    // Kept from fakeCreate, because the search call itself carries neither the callback nor its
    // user pointer.
    upnp_device_callback callback = nullptr;
    void* user = nullptr;
};
// The library's functions are plain function pointers and cannot capture the fixture, so they
// reach the running test's FakeUpnp through this pointer. SetUp sets it and TearDown clears it.
FakeUpnp* fake = nullptr;
// Only its address is used: as a handle that is not null, and in one test as a device pointer that
// is not null.
int handleStorage = 0;

int fakeCreate(upnp_handle* handle, upnp_device_callback callback, void* user)
{
    // Any result but 0 tells the scan that no session exists; the handle is left unwritten and
    // open stays false.
    if (fake->failCreate)
        return 2;
    fake->callback = callback;
    fake->user = user;
    fake->open = true;
    *handle = reinterpret_cast<upnp_handle>(&handleStorage);
    return 0;
}

int fakeSearch(upnp_handle, const char* target)
{
    std::vector<Report> answers;
    {
        // The reports are copied under the lock and delivered after it is released, so the
        // callback never runs with the lock held.
        const std::lock_guard<std::mutex> guard(fake->lock);
        fake->targets.emplace_back(target);
        // The new target is already in the list, so size 1 means the first search. Later searches
        // of the same scan answer nothing, and a test that clears targets makes the next search
        // count as the first again.
        if (fake->targets.size() == 1)
            answers = fake->reports;
    }
    for (const auto& r : answers) {
        // The device's strings point into the local copy of the reports, which lives until this
        // function returns. The callback runs on the searching thread, before the search call
        // returns.
        const upnp_device device {
            "Maker", r.name.c_str(), "Model", r.host.c_str(), r.key.c_str(), r.port, r.version, nullptr, 0};
        fake->callback(&device, fake->user);
    }
    return 0;
}

void fakeDestroy(upnp_handle)
{
    fake->open = false;
}

/** What the factories and the sessions did; set-ups run on threads of their own. */
struct Events {
    // Guards both lists, since sessions are made on several threads at once.
    std::mutex lock;
    std::vector<std::string> made; // factory calls, in the order they began
    std::vector<std::string> destroyed; // sessions, in the order they went

    // The list must be one of this object's own two, as only those are covered by the lock.
    void add(std::vector<std::string>& list, const std::string& what)
    {
        const std::lock_guard<std::mutex> guard(lock);
        list.push_back(what);
    }
    /** The factory calls in sorted order: they run side by side, so their order is not fixed. */
    std::vector<std::string> madeSorted()
    {
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> sorted = made;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    // Lets a test that loops over cases start each one with empty lists.
    void clear()
    {
        const std::lock_guard<std::mutex> guard(lock);
        made.clear();
        destroyed.clear();
    }
};

/** A session that notes its destruction in the scan's events. */
class RecordedSession : public DeviceSession {
public:
    // Keeps a reference to the events, so the session must go before them. The tests hold their
    // plug-in in a local variable, which is destroyed before the fixture's members.
    RecordedSession(Events& events_, std::string what_) : events(events_), what(std::move(what_)) { }
    // Notes the same text that the factory noted in made, so the two lists can be compared entry
    // by entry.
    ~RecordedSession() override { events.add(events.destroyed, what); }
    // A null device is enough here: the tests look at whether an index is listed, not at what the
    // device does.
    tunvik_io::Device* getDevice() override { return nullptr; }

private:
    Events& events;
    std::string what;
};

// Holds everything a plug-in under test touches: the scripted library, its settings, the record of
// factory calls and the captured log. makePlugin joins them through ScanServices; a test then
// scripts upnp.reports, scans, and reads events and log.
class PluginScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &upnp;
        appender = CapturedLog::install(log);
    }
    void TearDown() override
    {
        // The root logger outlives the test, so the appender has to come off or it would go on
        // collecting the records of later tests.
        log4cplus::Logger::getRoot().removeAppender(appender);
        fake = nullptr;
    }

    /**
     * Makes a plug-in whose factories record "tcp|endpoint address port name", run setUp with
     * the name (when given) and answer a session.
     */
    std::unique_ptr<PluginImpl> makePlugin(
        const std::map<std::string, std::string>& values, std::function<void(const std::string&)> setUp = {})
    {
        // Values are added to the shared settings and stay there. A test that makes several
        // plug-ins with different keys has to clear the settings in between.
        for (const auto& [key, value] : values)
            settings->setValue(key.c_str(), juce::String(value));
        ScanServices services;
        // Builds one factory for each protocol. The factory holds its own copy of setUp, but what
        // setUp captures by reference must outlive the plug-in, whose set-ups may still run after
        // the scan.
        auto recorder = [this, setUp](const char* kind) {
            return [this, kind, setUp](const std::string& address, std::uint32_t port, const std::string& name,
                       juce::PropertySet* passed,
                       std::chrono::steady_clock::time_point deadline) -> std::unique_ptr<DeviceSession> {
                // A found processor's set-up ends with the scan; the one named by hand has no
                // deadline beyond its own budget.
                EXPECT_EQ(deadline == std::chrono::steady_clock::time_point::max(), name.empty()) << name;
                // The factories must get the plug-in's own settings object, not a copy of it.
                EXPECT_EQ(passed, settings.get());
                const std::string what = std::string(kind) + " " + address + " " + std::to_string(port) + " " + name;
                // Noted before setUp runs, so a set-up that throws or gets stuck still counts as
                // begun.
                events.add(events.made, what);
                // An exception from here leaves the factory without a session, which is how the
                // tests play a failed set-up.
                if (setUp)
                    setUp(name);
                return std::make_unique<RecordedSession>(events, what);
            };
        };
        services.createTcp = recorder("tcp");
        services.createEndpoint = recorder("endpoint");
        services.create = fakeCreate;
        services.search = fakeSearch;
        services.destroy = fakeDestroy;
        return std::make_unique<PluginImpl>(settings, services);
    }

    // Counts the records whose whole text is equal; a record that merely contains the text does
    // not count.
    std::size_t count(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& record : log->records)
            n += record.text == text ? 1 : 0;
        return n;
    }
    /** count of the records at level: the refusals a user must find pass the program's default threshold, ERROR. */
    std::size_t count(const std::string& text, log4cplus::LogLevel level)
    {
        std::size_t n = 0;
        for (const auto& record : log->records)
            n += record.text == text && record.level == level ? 1 : 0;
        return n;
    }

    FakeUpnp upnp;
    // Shared with the plug-in, so a test can change or clear the settings between two plug-ins.
    std::shared_ptr<juce::PropertySet> settings = std::make_shared<juce::PropertySet>();
    Events events;
    CapturedLog* log = nullptr;
    log4cplus::SharedAppenderPtr appender;
};

using Outcome = ManualAddressReport::Outcome;

// One row of the table: a Device setting with further settings, and what the scan must do with
// them. Either the processor named by hand is tried, or the scan falls back to a search, or it
// does neither because the protocol version is unknown.
struct ManualCase {
    const char* device;
    std::map<std::string, std::string> more;
    std::vector<std::string> calls; // factory calls made
    std::size_t searches;
    bool malformed;
    Outcome outcome; // what the plug-in reports of the processor named by hand (every factory call answers)
};

TEST_F(PluginScan, ManualSettingsTable)
{
    // The last colon parts address and port, so "fe80::1:7000" gives fe80::1 and 7000. The port
    // may have a blank and a plus before it and other text after it, but a line break anywhere, a
    // missing number, or one such as -1 or 70000 makes the setting malformed. Without
    // HalvoIOVersion the endpoint factory is used, with 1 the tcp factory; "3" and "two" give
    // neither a call nor a search, while an empty version leads to the search. DisableOldVersion
    // does not stop a processor named by hand.
    const std::vector<ManualCase> cases {
        {"TCP:10.0.0.5:50051", {}, {"endpoint 10.0.0.5 50051 "}, 0, false, Outcome::listed},
        {"TCP:10.0.0.5:7000", {{"HalvoIOVersion", "1"}}, {"tcp 10.0.0.5 7000 "}, 0, false, Outcome::listed},
        {"TCP:fe80::1:7000", {{"HalvoIOVersion", "1"}}, {"tcp fe80::1 7000 "}, 0, false, Outcome::listed},
        {"TCP:[fe80::1]:7000", {}, {"endpoint [fe80::1] 7000 "}, 0, false, Outcome::listed},
        {"TCP:10.0.0.5:7000x", {}, {"endpoint 10.0.0.5 7000 "}, 0, false, Outcome::listed},
        {"TCP:10.0.0.5: +7000", {}, {"endpoint 10.0.0.5 7000 "}, 0, false, Outcome::listed},
        {"TCP:10.0.0.5:", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:x", {}, {}, 1, true, Outcome::malformed},
        {"tcp:10.0.0.5:7000", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5", {}, {}, 1, true, Outcome::malformed},
        {"TCP:", {}, {}, 1, true, Outcome::malformed},
        {"TCP::7000", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:70000", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:-1", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:99999999999", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:7000\n", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0\n.0.5:7000", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:7000\r", {}, {}, 1, true, Outcome::malformed},
        {"TCP:10.0.0.5:7000", {{"EnableIPOverride", "true"}}, {}, 1, false, Outcome::none},
        {"TCP:10.0.0.5:7000", {{"EnableIPOverride", "0"}}, {}, 1, false, Outcome::none},
        {"TCP:10.0.0.5:7000", {{"HalvoIOVersion", ""}}, {}, 1, false, Outcome::none},
        {"TCP:10.0.0.5:7000", {{"HalvoIOVersion", "3"}}, {}, 0, false, Outcome::unknownProtocol},
        {"TCP:10.0.0.5:7000", {{"HalvoIOVersion", "two"}}, {}, 0, false, Outcome::unknownProtocol},
        {"TCP:10.0.0.5:7000", {{"HalvoIOVersion", "1"}, {"DisableOldVersion", "1"}}, {"tcp 10.0.0.5 7000 "}, 0, false,
            Outcome::listed},
        {"", {}, {}, 1, false, Outcome::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Device=") + c.device);
        upnp.targets.clear();
        events.clear();
        log->records.clear();
        // Keys from the row before, such as HalvoIOVersion, would otherwise carry over into this
        // one.
        settings->clear();
        // A UPnPTimeout of 0 keeps the rows that search from listening for the default five
        // seconds. A row's own settings are laid over these.
        std::map<std::string, std::string> values {
            {"EnableIPOverride", "1"}, {"Device", c.device}, {"UPnPTimeout", "0"}};
        for (const auto& [k, v] : c.more)
            values[k] = v;
        auto plugin = makePlugin(values);
        // Every factory call here yields a session, so the scan succeeds exactly when a call was
        // made.
        EXPECT_EQ(plugin->scanForDevices(), !c.calls.empty());
        EXPECT_EQ(events.made, c.calls);
        EXPECT_EQ(upnp.targets.size(), c.searches);
        EXPECT_EQ(count("Device setting malformed"), c.malformed ? 1u : 0u);
        // The skip is logged whenever no search is made, also for an unknown protocol version,
        // where nothing is set up at all.
        EXPECT_EQ(count(std::string("Device is specified as ") + c.device + ", skipping UPnP search"),
            c.searches == 0 ? 1u : 0u);
        const auto& report = plugin->getManualAddressReport();
        EXPECT_EQ(report.outcome, c.outcome);
        // The report repeats the setting as written, malformed ones included; it stays empty only
        // when the setting was not used.
        EXPECT_EQ(report.device, c.outcome == Outcome::none ? "" : c.device);
    }
}

TEST_F(PluginScan, AManualProcessorThatGivesNoDeviceIsToldApartByWhatIsAtItsAddress)
{
    // Set-ups that fail; a listener on loopback that takes connections and says nothing, and a
    // port on loopback where nothing listens.
    juce::StreamingSocket listener;
    // Port 0 lets the system choose a free port. The test never accepts: the system completes
    // connections from the listener's backlog, so a caller gets through and then hears nothing.
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    juce::StreamingSocket closed;
    ASSERT_TRUE(closed.createListener(0, "127.0.0.1"));
    // The port has to be read while the socket is still bound. Closing it then leaves a port
    // number that was free a moment ago and has no listener.
    const int nobody = closed.getBoundPort();
    closed.close();
    struct Case {
        int port;
        Outcome outcome;
    };
    for (const Case& c : {Case {listener.getBoundPort(), Outcome::silent}, Case {nobody, Outcome::unreachable}}) {
        SCOPED_TRACE(c.port);
        settings->clear();
        settings->setValue("EnableIPOverride", "1");
        // Version 1 leads to createTcp, the only factory given below.
        settings->setValue("HalvoIOVersion", "1");
        settings->setValue("Device", "TCP:127.0.0.1:" + juce::String(c.port));
        ScanServices services;
        // A null session stands for a failed set-up, after which the plug-in has to find out what
        // is at the address.
        services.createTcp = [](const std::string&, std::uint32_t, const std::string&, juce::PropertySet*,
                                 std::chrono::steady_clock::time_point) { return std::unique_ptr<DeviceSession>(); };
        services.create = fakeCreate;
        services.search = fakeSearch;
        services.destroy = fakeDestroy;
        upnp.targets.clear();
        auto plugin = std::make_unique<PluginImpl>(settings, services);
        EXPECT_FALSE(plugin->scanForDevices());
        const auto& report = plugin->getManualAddressReport();
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.target, "127.0.0.1:" + std::to_string(c.port));
        EXPECT_TRUE(upnp.targets.empty()) << "the processor named by hand is the only one looked for";
    }
}

TEST_F(PluginScan, SearchListsOneDevicePerKeyInKeyOrder)
{
    // Four reports for three keys. The second report of uuid:b names the same address, port and
    // version and adds no set-up; uuid:a2 has version 7, which neither factory serves.
    upnp.reports = {{"uuid:b", 2, "Beta", "10.0.0.2", 50051}, {"uuid:a", 1, "Alpha", "10.0.0.1", 7000},
        {"uuid:b", 2, "Beta again", "10.0.0.2", 50051}, {"uuid:a2", 7, "Odd", "10.0.0.3", 1}};
    auto plugin = makePlugin({{"UPnPTimeout", "0"}});
    EXPECT_TRUE(plugin->scanForDevices());
    // Version 2 goes to the endpoint factory and version 1 to the tcp factory.
    EXPECT_EQ(
        events.madeSorted(), (std::vector<std::string> {"endpoint 10.0.0.2 50051 Beta", "tcp 10.0.0.1 7000 Alpha"}));
    // Without an ST setting the target is upnp:rootdevice, and with a timeout of 0 there is a
    // single search.
    EXPECT_EQ(upnp.targets, std::vector<std::string> {"upnp:rootdevice"});
    EXPECT_FALSE(upnp.open);
    // The repeated report is still logged as found, though it leads to no set-up of its own.
    EXPECT_EQ(count("Device found: name=Beta again,ip=10.0.0.2"), 1u);
    // Starts as a pointer that is not null, so that the null written by the successful call can be
    // told from an untouched variable.
    tunvik_io::Device* device = reinterpret_cast<tunvik_io::Device*>(&handleStorage);
    EXPECT_TRUE(plugin->getDevice(1, &device));
    EXPECT_FALSE(plugin->getDevice(2, &device));
    EXPECT_EQ(device, nullptr); // the recorded session's device; the failed call left it alone
    plugin.reset(); // destroys the devices in their list order, which is the keys' order
    EXPECT_EQ(events.destroyed, (std::vector<std::string> {"tcp 10.0.0.1 7000 Alpha", "endpoint 10.0.0.2 50051 Beta"}));
}

// One script of answers that all claim the same key, with the set-ups they must lead to and the
// one session that may be listed.
struct CandidateCase {
    const char* name;
    std::vector<Report> reports; // all of key "uuid:p"
    std::vector<std::string> made; // set-ups, sorted
    std::vector<std::string> listed; // what the plug-in keeps: the first session it destroys
    std::vector<std::string> sessions; // every session made, sorted; the others go at the scan or with the plug-in
};

TEST_F(PluginScan, EveryCandidateOfAKeyIsSetUpAndTheFirstThatSucceedsIsListed)
{
    // Any host can answer with the key of a processor it has heard: a set-up named "Forged"
    // fails, one named "Stuck" is not done by the scan's end.
    const std::vector<CandidateCase> cases {
        {"a forged report before the processor's own",
            {{"uuid:p", 1, "Forged", "10.0.0.66", 9000}, {"uuid:p", 1, "Real", "10.0.0.5", 9500}},
            {"tcp 10.0.0.5 9500 Real", "tcp 10.0.0.66 9000 Forged"}, {"tcp 10.0.0.5 9500 Real"},
            {"tcp 10.0.0.5 9500 Real"}},
        {"a stuck one before the processor's own",
            {{"uuid:p", 2, "Stuck", "10.0.0.66", 9000}, {"uuid:p", 2, "Real", "10.0.0.5", 50051}},
            {"endpoint 10.0.0.5 50051 Real", "endpoint 10.0.0.66 9000 Stuck"}, {"endpoint 10.0.0.5 50051 Real"},
            {"endpoint 10.0.0.5 50051 Real", "endpoint 10.0.0.66 9000 Stuck"}},
        {"two that succeed: the first reported",
            {{"uuid:p", 2, "One", "10.0.0.7", 50051}, {"uuid:p", 2, "Two", "10.0.0.5", 50051}},
            {"endpoint 10.0.0.5 50051 Two", "endpoint 10.0.0.7 50051 One"}, {"endpoint 10.0.0.7 50051 One"},
            {"endpoint 10.0.0.5 50051 Two", "endpoint 10.0.0.7 50051 One"}},
        {"another port or protocol of one address is another candidate",
            {{"uuid:p", 2, "Forged", "10.0.0.5", 9000}, {"uuid:p", 1, "Real", "10.0.0.5", 9500},
                {"uuid:p", 1, "Again", "10.0.0.5", 9500}},
            {"endpoint 10.0.0.5 9000 Forged", "tcp 10.0.0.5 9500 Real"}, {"tcp 10.0.0.5 9500 Real"},
            {"tcp 10.0.0.5 9500 Real"}},
        {"one address takes two of a key's candidates",
            {{"uuid:p", 1, "Forged", "10.0.0.66", 1}, {"uuid:p", 1, "Forged", "10.0.0.66", 2},
                {"uuid:p", 2, "Forged", "10.0.0.66", 3}, {"uuid:p", 1, "Forged", "10.0.0.66", 4},
                {"uuid:p", 2, "Forged", "10.0.0.66", 5}, {"uuid:p", 1, "Real", "10.0.0.5", 9500}},
            {"tcp 10.0.0.5 9500 Real", "tcp 10.0.0.66 1 Forged", "tcp 10.0.0.66 2 Forged"}, {"tcp 10.0.0.5 9500 Real"},
            {"tcp 10.0.0.5 9500 Real"}},
        {"eight candidates at most",
            {{"uuid:p", 1, "Forged", "10.0.0.1", 1}, {"uuid:p", 1, "Forged", "10.0.0.2", 1},
                {"uuid:p", 1, "Forged", "10.0.0.3", 1}, {"uuid:p", 1, "Forged", "10.0.0.4", 1},
                {"uuid:p", 1, "Forged", "10.0.0.6", 1}, {"uuid:p", 1, "Forged", "10.0.0.7", 1},
                {"uuid:p", 1, "Forged", "10.0.0.8", 1}, {"uuid:p", 1, "Forged", "10.0.0.9", 1},
                {"uuid:p", 1, "Real", "10.0.0.5", 1}},
            {"tcp 10.0.0.1 1 Forged", "tcp 10.0.0.2 1 Forged", "tcp 10.0.0.3 1 Forged", "tcp 10.0.0.4 1 Forged",
                "tcp 10.0.0.6 1 Forged", "tcp 10.0.0.7 1 Forged", "tcp 10.0.0.8 1 Forged", "tcp 10.0.0.9 1 Forged"},
            {}, {}},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        upnp.reports = c.reports;
        upnp.targets.clear();
        events.clear();
        // These three are declared before the plug-in, so they outlive it: its set-ups use them by
        // reference, and may do so after the scan has returned.
        std::mutex lock;
        std::condition_variable changed;
        bool release = false;
        auto plugin = makePlugin({{"UPnPTimeout", "0"}}, [&](const std::string& name) {
            // Thrown before the lock is taken, so a forged candidate ends at once and never waits
            // for the others.
            if (name == "Forged")
                throw std::runtime_error("no processor there");
            // The wait gives the lock up while it sleeps, so a stuck set-up does not hold up the
            // others. The 30 seconds only bound the test if release never comes.
            std::unique_lock<std::mutex> guard(lock);
            if (name == "Stuck")
                changed.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
        });
        EXPECT_EQ(plugin->scanForDevices(), !c.listed.empty());
        std::vector<std::string> dropped;
        {
            // A set-up may still be ending on its own thread, hence the lock. Taking out what went
            // during the scan leaves in destroyed only the sessions that go later, with the listed
            // one at the front.
            const std::lock_guard<std::mutex> guard(events.lock);
            dropped = events.destroyed;
            events.destroyed.clear();
        }
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Must come after the scan, so that the stuck set-up misses it, and before the plug-in
            // is destroyed, which waits for that set-up.
            release = true;
        }
        changed.notify_all();
        tunvik_io::Device* device = nullptr;
        // All candidates share one key, so at most one device is listed, at index 0.
        EXPECT_EQ(plugin->getDevice(0, &device), !c.listed.empty());
        EXPECT_FALSE(plugin->getDevice(1, &device));
        plugin.reset(); // every set-up has ended
        EXPECT_EQ(events.madeSorted(), c.made);
        // The listed session goes first with the plug-in; a later one that succeeded went at the
        // scan or goes after it, depending on when its set-up ended.
        if (!c.listed.empty()) {
            ASSERT_FALSE(events.destroyed.empty());
            EXPECT_EQ(events.destroyed.front(), c.listed.front());
        }
        dropped.insert(dropped.end(), events.destroyed.begin(), events.destroyed.end());
        std::sort(dropped.begin(), dropped.end());
        EXPECT_EQ(dropped, c.sessions);
    }
}

TEST_F(PluginScan, OldVersionsDroppedAndSearchTargetTakenEvenWhenEmpty)
{
    upnp.reports = {{"uuid:a", 1, "Alpha", "10.0.0.1", 7000}, {"uuid:b", 2, "Beta", "10.0.0.2", 50051}};
    // A negative timeout gives one search, like 0, and the ST setting is passed on as it stands
    // instead of the default target.
    auto plugin = makePlugin({{"UPnPTimeout", "-5"}, {"DisableOldVersion", "1"}, {"ST", ""}});
    EXPECT_TRUE(plugin->scanForDevices());
    EXPECT_EQ(events.made, std::vector<std::string> {"endpoint 10.0.0.2 50051 Beta"});
    EXPECT_EQ(upnp.targets, std::vector<std::string> {""});
    EXPECT_EQ(count("Discarded due to being old HalvoIO version"), 1u);
    // A processor is logged as found before its version is judged, so the discarded one has both
    // records.
    EXPECT_EQ(count("Device found: name=Alpha,ip=10.0.0.1"), 1u);
}

TEST_F(PluginScan, DefaultTimeoutListensFiveSecondsAndSearchesTwice)
{
    // With no UPnPTimeout set the default applies, so this test really takes five seconds. It
    // scripts no reports and therefore finds nothing.
    auto plugin = makePlugin({});
    const auto start = Clock::now();
    EXPECT_FALSE(plugin->scanForDevices());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(upnp.targets.size(), 2u);
}

TEST_F(PluginScan, FailedSessionIsLoggedAndFindsNothing)
{
    // fakeCreate then returns an error, and the scan must stop before any search.
    upnp.failCreate = true;
    auto plugin = makePlugin({{"UPnPTimeout", "0"}});
    EXPECT_FALSE(plugin->scanForDevices());
    EXPECT_TRUE(upnp.targets.empty());
    EXPECT_EQ(count("UPnP session error: upnp init error"), 1u);
}

TEST_F(PluginScan, NewScanDestroysEarlierDevicesFirst)
{
    upnp.reports = {{"uuid:a", 1, "Alpha", "10.0.0.1", 7000}, {"uuid:b", 2, "Beta", "10.0.0.2", 50051}};
    auto plugin = makePlugin({{"UPnPTimeout", "0"}});
    EXPECT_TRUE(plugin->scanForDevices());
    // With targets emptied as well, the next search counts as a first one again, but there is
    // nothing left to report.
    upnp.reports.clear();
    upnp.targets.clear();
    EXPECT_FALSE(plugin->scanForDevices());
    // Still the two calls of the first scan: the second made none.
    EXPECT_EQ(
        events.madeSorted(), (std::vector<std::string> {"endpoint 10.0.0.2 50051 Beta", "tcp 10.0.0.1 7000 Alpha"}));
    // Both sessions are gone although the second scan found nothing to replace them, and the
    // plug-in itself is still alive.
    EXPECT_EQ(events.destroyed, (std::vector<std::string> {"tcp 10.0.0.1 7000 Alpha", "endpoint 10.0.0.2 50051 Beta"}));
    tunvik_io::Device* device = nullptr;
    EXPECT_FALSE(plugin->getDevice(0, &device));
}

// Pads a number below 1000 to three digits, as in 7 to "007" and 42 to "042", so that text order
// is also number order. The tests rely on this when they pick entries from a sorted list.
std::string threeDigits(int i)
{
    return (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
}

TEST_F(PluginScan, ProcessorsBeyondTheBoundOfOneSearchAreLeftOutAndLoggedOnce)
{
    // Hosts may answer with as many processors as they like: the first ones reported are set
    // up, eight of them per address.
    for (int i = 0; i < 100; ++i)
        upnp.reports.push_back(
            {"uuid:" + threeDigits(i), 2, "P" + threeDigits(i), "10.0.1." + std::to_string(i / 8), 50051});
    // With i / 8 as the last part of the address, no address has more than eight processors. Only
    // the bound on the whole search takes effect here.
    auto plugin = makePlugin({{"UPnPTimeout", "0"}});
    EXPECT_TRUE(plugin->scanForDevices());
    const std::vector<std::string> made = events.madeSorted();
    // Fatal on a mismatch, as front and back below need a list that is not empty.
    ASSERT_EQ(made.size(), kMaxProcessorsPerSearch);
    EXPECT_EQ(made.front(), "endpoint 10.0.1.0 50051 P000");
    // The last one taken is number 31, at address 31 / 8 = 3: the first 32 reports fill four
    // addresses.
    EXPECT_EQ(made.back(), "endpoint 10.0.1.3 50051 P031");
    EXPECT_EQ(
        count("More than 32 processors answered the search; the others are left out", log4cplus::ERROR_LOG_LEVEL), 1u);
    tunvik_io::Device* device = nullptr;
    // The highest valid index is 31; index 32 is the first one past the list.
    EXPECT_TRUE(plugin->getDevice(kMaxProcessorsPerSearch - 1, &device));
    EXPECT_FALSE(plugin->getDevice(kMaxProcessorsPerSearch, &device));
}

TEST_F(PluginScan, TwoHostsAnsweringForManyProcessorsLeaveRoomForTheRealOne)
{
    // The two hosts answer in turn with 64 processors between them, and the real one comes last,
    // as the 65th.
    for (int i = 0; i < 32; ++i) {
        upnp.reports.push_back({"uuid:hostA-" + threeDigits(i), 1, "A" + threeDigits(i), "10.77.0.2", 9000});
        upnp.reports.push_back({"uuid:hostB-" + threeDigits(i), 1, "B" + threeDigits(i), "10.77.0.3", 9000});
    }
    upnp.reports.push_back({"uuid:real-processor-0", 1, "Real", "10.99.0.4", 9500});
    auto plugin = makePlugin({{"UPnPTimeout", "0"}});
    EXPECT_TRUE(plugin->scanForDevices());
    const std::vector<std::string> made = events.madeSorted();
    // Eight from each of the two hosts and the real one make 17 set-ups.
    ASSERT_EQ(made.size(), 2 * kMaxSetupsPerAddress + 1);
    // Sorted by address and then name, indexes 0 to 7 are host A's and 8 to 15 host B's, so A007
    // and B007 are the last ones taken from each.
    EXPECT_EQ(made[kMaxSetupsPerAddress - 1], "tcp 10.77.0.2 9000 A007");
    EXPECT_EQ(made[2 * kMaxSetupsPerAddress - 1], "tcp 10.77.0.3 9000 B007");
    EXPECT_EQ(made.back(), "tcp 10.99.0.4 9500 Real");
    for (const char* address : {"10.77.0.2", "10.77.0.3"})
        EXPECT_EQ(
            count(std::string("More than 8 processors answered from ") + address + "; the others are left out"), 1u);
    // There were 65 answers, yet the bound of 32 is not reached: processors refused for their
    // address do not use up its places.
    EXPECT_EQ(count("More than 32 processors answered the search; the others are left out"), 0u);
}

TEST_F(PluginScan, SetUpsRunSideBySideAndOneNotReadyInTimeIsLeftOut)
{
    // Each has an address of its own, and ten stay below the bound of 32, so no report is left out
    // beforehand. The stuck one is number 4, at 10.0.0.14.
    constexpr int processors = 10;
    for (int i = 0; i < processors; ++i)
        upnp.reports.push_back({"uuid:" + std::to_string(i), 1, i == 4 ? "Stuck" : "P" + std::to_string(i),
            "10.0.0." + std::to_string(10 + i), 7000});
    // Every set-up waits (bounded) until all of them have begun: one after the other, the
    // first would wait in vain. The stuck one then goes on until the test lets it go.
    std::mutex lock;
    // Used for two things: to tell that another set-up has begun, and to let the stuck one go.
    // Like the lock, it is declared before the plug-in and outlives its threads.
    std::condition_variable changed;
    int begun = 0;
    int metAll = 0;
    bool release = false;
    auto plugin = makePlugin({{"UPnPTimeout", "0"}}, [&](const std::string& name) {
        std::unique_lock<std::mutex> guard(lock);
        ++begun;
        changed.notify_all();
        // The wait yields true only if all ten had begun within three seconds, so metAll reaches
        // ten only when they overlap. The stuck one is counted here too, before it goes on
        // waiting.
        metAll += changed.wait_for(guard, std::chrono::seconds(3), [&] { return begun == processors; }) ? 1 : 0;
        if (name == "Stuck")
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
    });
    const auto start = Clock::now();
    EXPECT_TRUE(plugin->scanForDevices());
    const auto elapsed = Clock::now() - start;
    // One set-up never finishes in time, so the scan has to use up the whole time it allows, but
    // not much more.
    EXPECT_GE(elapsed, kSetupTimeAfterSearch);
    EXPECT_LT(elapsed, kSetupTimeAfterSearch + std::chrono::seconds(2));
    {
        // The stuck set-up is still running on its own thread and reads release under this lock.
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(metAll, processors);
        release = true;
    }
    changed.notify_all();
    tunvik_io::Device* device = nullptr;
    // Nine of the ten are listed, so index 8 is valid and index 9 is not.
    EXPECT_TRUE(plugin->getDevice(processors - 2, &device));
    EXPECT_FALSE(plugin->getDevice(processors - 1, &device));
    EXPECT_EQ(
        count("Device @ '10.0.0.14' was not set up in time and is left out of the scan", log4cplus::ERROR_LOG_LEVEL),
        1u);
    // The late one's session is not listed and goes with the plug-in, after the listed ones.
    plugin.reset();
    // Ten sessions, the late one included: leaving it out of the list must not leak it.
    ASSERT_EQ(events.destroyed.size(), static_cast<std::size_t>(processors));
    EXPECT_EQ(events.destroyed.back(), "tcp 10.0.0.14 7000 Stuck");
}

TEST_F(PluginScan, NamesAndTargets)
{
    auto plugin = makePlugin({});
    // The names are read through the interface that a host program sees. No scan is run here.
    tunvik_io::Plugin& asPlugin = *plugin;
    EXPECT_STREQ(asPlugin.getName(), asPlugin.getManufacturer());
    EXPECT_STREQ(asPlugin.getVersion(), "2.0.0");
    EXPECT_STREQ(asPlugin.getBuildDate(), "2017-02-20");
    // The port follows a colon, so an address that has colons itself is put in brackets, unless it
    // already has them; IPv4 addresses and host names stay as they are.
    EXPECT_EQ(formatTarget("10.0.0.5", 50051), "10.0.0.5:50051");
    EXPECT_EQ(formatTarget("fe80::1", 7000), "[fe80::1]:7000");
    EXPECT_EQ(formatTarget("[fe80::1]", 7000), "[fe80::1]:7000");
    EXPECT_EQ(formatTarget("host.local", 1), "host.local:1");
}

} // namespace
} // namespace halvo::halvoio::test
