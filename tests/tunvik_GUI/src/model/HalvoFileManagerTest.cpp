/*
 * Checks the life cycle of the shared document manager and the reference counting of the documents
 * it hands out, first on one thread and then under load. The fixture destroys the manager before
 * and after each test, so the tests share no instance. A document subclass counts its living
 * objects, which shows whether a replaced document is released once its last counted pointer goes.
 * The final test lets eight threads edit the current document while the main thread keeps swapping
 * it.
 */
#include "model/HalvoFileManager.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::ChannelData;
using halvo::ChannelMeasurement;
using halvo::HalvoDocument;
using halvo::HalvoFileManager;
using halvo::MultiChannelMeasurement;
using halvo::modeltest::makeBlock;

/** A document that counts how many of its kind are alive. */
class CountedDocument : public HalvoDocument {
public:
    // Atomic because the last counted pointer may be dropped on a worker thread while the main
    // thread constructs the next document.
    static inline std::atomic<int> alive {0};
    CountedDocument() { ++alive; }
    ~CountedDocument() override { --alive; }
};

class FileManager : public ::testing::Test {
protected:
    // Passing true destroys the instance, so a test begins without a manager or a document left by
    // an earlier one.
    void SetUp() override { HalvoFileManager::getInstance(true); }
    void TearDown() override
    {
        // Has to come before the count: the manager still holds its current document, which would
        // otherwise be counted as alive.
        HalvoFileManager::getInstance(true);
        EXPECT_EQ(CountedDocument::alive.load(), 0);
    }
};

TEST_F(FileManager, CreatesOnDemandAndKeepsTheDocument)
{
    auto* fm = HalvoFileManager::getInstance();
    EXPECT_EQ(fm, HalvoFileManager::getInstance());
    EXPECT_FALSE(fm->hasDocument());
    const auto first = fm->getDocument();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fm->hasDocument());
    EXPECT_EQ(fm->getDocument(), first);

    // Setting null empties the manager without disabling it; the next getDocument() creates a new
    // document again.
    fm->setDocument(nullptr);
    EXPECT_FALSE(fm->hasDocument());
    EXPECT_NE(fm->getDocument(), nullptr);

    EXPECT_EQ(HalvoFileManager::getInstance(true), nullptr);
    EXPECT_EQ(HalvoFileManager::getInstance(true), nullptr) << "destroying a missing instance does nothing";
}

TEST_F(FileManager, ReplacedDocumentDiesWithItsLastUser)
{
    auto* fm = HalvoFileManager::getInstance();
    fm->setDocument(new CountedDocument());
    HalvoDocument::Ptr job = fm->getDocument(); // a job that fetched the document earlier
    job->setTitle("old");

    fm->setDocument(new CountedDocument());
    // Two are alive because the job's pointer keeps the old document while the manager holds the
    // new one.
    EXPECT_EQ(CountedDocument::alive.load(), 2);
    EXPECT_EQ(job->getDocumentTitle(), "old") << "the job still works on the old document";
    EXPECT_NE(fm->getDocument(), job);
    // The argument is a second reference to the document already held, so replacing it with itself
    // must neither destroy it nor touch the job's old one.
    fm->setDocument(fm->getDocument()); // the current one again changes nothing
    EXPECT_EQ(CountedDocument::alive.load(), 2);

    // This was the last reference to the old document, so the count falls from 2 to 1 right here.
    job = nullptr;
    EXPECT_EQ(CountedDocument::alive.load(), 1);
    HalvoFileManager::getInstance(true);
    EXPECT_EQ(CountedDocument::alive.load(), 0) << "the manager releases its document when it goes";
}

// Builds a cooked filter with a single coefficient, or returns null if creation fails. The handle
// is not freed here; it passes to the caller.
Fiir* oneTapFiir(float tap)
{
    Fiir* f = nullptr;
    if (!fiir_create(0, &f))
        return nullptr;
    fiir_setFir(f, &tap, 1);
    fiir_cook(f);
    return f;
}

// Eight jobs change channel data, filters and measurements of whatever document is current
// while the message thread replaces the document. Run in the ThreadSanitizer build as well.
TEST_F(FileManager, WorkersAndDocumentReplacement)
{
    auto* fm = HalvoFileManager::getInstance();
    fm->setDocument(new CountedDocument());
    // The channels are set up before any thread starts, so indices 0 to 7 exist from the first
    // round; replacement documents get the same count before they are installed.
    fm->getDocument()->setNumChannels(8);

    constexpr int workers = 8;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Instrumented builds run far slower, so they do 8 × 60 = 480 rounds in total instead of 2400.
    constexpr int rounds = 60;
#else
    constexpr int rounds = 300;
#endif
    std::atomic<int> finished {0};
    std::atomic<int> started {0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // The worker number is captured by value because the loop goes on changing w; the counters
        // are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([w, fm, &finished, &started] {
            const auto channel = static_cast<std::uint32_t>(w);
            // All jobs start together, so that their calls really overlap.
            ++started;
            // The spin limit keeps a job from waiting forever if another thread never gets to
            // start.
            for (int spins = 0; started.load() < workers && spins < 100000000; ++spins)
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                // A job holds the document (and what it takes from it) by counted pointers.
                const HalvoDocument::Ptr doc = fm->getDocument();
                // Each job writes only its own channel, so the checks on what it just stored hold
                // even though other jobs share the document.
                doc->setChannelData(new ChannelData(makeBlock({1, 2, 3}), 3, makeBlock({4}), 1), channel);
                if (const ChannelData::Ptr data = doc->getChannelData(channel)) {
                    data->setCorrection(0.5f, -1.0f);
                    EXPECT_EQ(data->getAvgImpResp().size, 3);
                }

                // Lookups of the neighbour's entries while that job replaces them.
                const auto neighbour = (channel + 1) % static_cast<std::uint32_t>(workers);
                // The neighbour index wraps around, so job 7 reads channel 0. Results are not
                // checked, since the owner may be replacing or removing the entry; only the
                // overlapping access matters.
                const ChannelData::Ptr neighbourData = doc->getChannelData(neighbour);
                doc->getChannelFilters(neighbour)->getSampleRates();
                doc->findChannelTarget(neighbour);
                doc->getChannelName(neighbour);

                const auto filters = doc->getChannelFilters(channel);
                const auto rate = i % 2 == 0 ? 48000u : 96000u;
                // Even rounds use 48000 and odd rounds 96000, so both rates are replaced
                // repeatedly while the neighbouring job lists them.
                filters->setMixedPhaseFir(rate, makeBlock({0.5f, 0.25f}), 2);
                filters->setMinPhaseFiir(rate, oneTapFiir(static_cast<float>(i)));
                filters->setValid(true);
                EXPECT_FALSE(filters->getSampleRates().empty());
                EXPECT_NE(doc->getAllChannelFilters().size(), 0u);

                // All jobs of one measurement store their channels at the same time.
                const auto id = static_cast<std::uint32_t>(i % 3);
                // Ids cycle through 0, 1 and 2 for all jobs. Two jobs may both find an id missing
                // and both store a measurement, in which case the later one takes its place.
                if (!doc->getMeasurement(id))
                    doc->setMeasurement(new MultiChannelMeasurement(workers, false), id);
                // The lookup can yield null, because another job may have removed the id since the
                // line above. Once fetched, the counted pointer keeps the measurement alive
                // through a removal or replacement.
                if (const auto m = doc->getMeasurement(id)) {
                    m->setChannel(
                        channel, new ChannelMeasurement(makeBlock({1}), 1, 0, 1.0f, makeBlock({1}), 1, 48000));
                    // A plain pointer is enough here: m stays held, and no other job stores to
                    // this channel.
                    const auto* cm = m->getChannel(channel);
                    EXPECT_TRUE(cm != nullptr && cm->getSampleRate() == 48000u);
                }
                // Spreads the removals over different rounds: job 2 removes in rounds 2, 9 and 16,
                // which are ids 2, 0 and 1.
                if (i % 7 == w)
                    doc->removeMeasurement(id);

                halvotoolbox::targetParamS target;
                target.lowLimitHz = static_cast<float>(i);
                doc->setChannelTarget(channel, target);
                EXPECT_TRUE(doc->findChannelTarget(channel).has_value());
                doc->setChannelInfo(channel, channel, "ch");
                doc->setChannelAttenuation(channel, static_cast<float>(i));
                EXPECT_EQ(doc->getChannelName(channel), "ch");
                doc->getDesignSampleRates();
                doc->getMeasurementIds();
                doc->hasFilters();
                // Happens in rounds 0, 50 and so on; the next round stores the channel data anew
                // if the document is still current.
                if (i % 50 == 0)
                    doc->removeChannelData(channel);
            }
            ++finished;
        });
    }

    // The message thread keeps installing new documents and reading the current one.
    int replacements = 0;
    while (finished.load() < workers) {
        auto next = HalvoDocument::Ptr(new CountedDocument());
        next->setNumChannels(8);
        next->setFilterSampleRates({48000, 96000});
        fm->setDocument(next);
        // Drops the local reference, leaving the manager and any jobs that fetched the document as
        // its only holders.
        next = nullptr;
        const auto current = fm->getDocument();
        current->setTitle("Project " + juce::String(++replacements));
        current->getChannelGroups();
        current->hasMeasurements();
        if (replacements > 100000)
            break; // bound; the workers finish long before
        std::this_thread::yield();
    }
    // Joining also covers leaving the loop through its bound: the jobs are then still running and
    // use the local counters.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(finished.load(), workers);
    EXPECT_GT(replacements, 0);
    // With the jobs joined and the loop's own pointers gone, only the manager's current document
    // may remain.
    EXPECT_EQ(CountedDocument::alive.load(), 1) << "every replaced document died with its last user";
}

} // namespace
