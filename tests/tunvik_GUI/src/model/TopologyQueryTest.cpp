/*
 * Runs a document's topology query against fake devices whose answers are set per topology and
 * sample rate. The document asks for FIIR and then FIR, rate by rate, parses each answer into a
 * parameter set and derives its filter sample rates from what was stored. The tests check three
 * outlets together: the document's table, the message boxes, which must stay in plain words, and
 * the log, which holds the technical detail. Failures in one topology must leave the other one
 * intact.
 */
#include "FakeTopologyDevice.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "model/HalvoDocument.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/UserMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace halvotoolbox;

namespace {

using halvo::HalvoDocument;
using halvo::ITopologyDevice;
using halvo::modeltest::FakeTopologyDevice;
using Rates = std::vector<std::uint32_t>;

const std::string goodAnswer = "NbrOfFIRTaps=1000;NbrOfIIRSections=30";

// Swaps in a scripted message box service for each test, so that boxes are recorded instead of
// shown, and supplies a new document and device.
class TopologyQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service that was active is kept so that TearDown can put it back; both it and the
        // language mappings are global and would leak into later tests.
        previous = halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
    }
    void TearDown() override
    {
        // Passing null removes the loaded translations, as JUCE then has no current mappings.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        halvo::setMessageBoxService(previous);
    }

    /** The one box shown says in words what went wrong, at which rate, for which topology. */
    static void expectPlainBox(const halvo::ScriptedMessageBoxService& shown, const char* topology,
        std::uint32_t rateHz, const std::string& context)
    {
        // An assertion, not an expectation, because the next line reads the first box. It leaves
        // only this helper, so the calling test goes on.
        ASSERT_EQ(shown.shown.size(), 1u) << context;
        const auto& box = shown.shown[0];
        EXPECT_EQ(box.title, "Topology information error") << context;
        EXPECT_EQ(box.icon, halvo::MessageBoxService::Icon::Warning) << context;
        EXPECT_FALSE(halvo::userText::showsIdentifier(box.message)) << context << ": " << box.message;
        EXPECT_TRUE(box.message.startsWith("The Fake AVR did not tell which " + juce::String(topology)
            + " filters it takes at " + juce::String(rateHz) + " Hz."))
            << context << ": " << box.message;
    }

    /** Rates of the topology that have a stored parameter set. */
    static Rates ratesOf(HalvoDocument& doc, const char* topology)
    {
        Rates rates;
        // A rate without a parameter set yields -1 and not the fallback. The fallback of -7
        // therefore keeps a stored set that merely lacks the key apart from a missing set.
        for (std::uint32_t r : {44100u, 48000u, 96000u})
            if (doc.getTopologyIntValue(topology, r, "NbrOfFIRTaps", -7) != -1)
                rates.push_back(r);
        return rates;
    }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    std::shared_ptr<halvo::MessageBoxService> previous;
    HalvoDocument::Ptr doc = new HalvoDocument();
    FakeTopologyDevice device;
};

TEST_F(TopologyQuery, BothTopologiesUpTo96000)
{
    // The rate is the highest one the device answers for; above it the device reports the sample
    // rate as unsupported.
    device.answerAll("FIIR", 96000, goodAnswer);
    device.answerAll("FIR", 96000, goodAnswer);
    doc->queryTopologyInformation(device);
    EXPECT_EQ(ratesOf(*doc, "FIIR"), (Rates {44100, 48000, 96000}));
    EXPECT_EQ(ratesOf(*doc, "FIR"), (Rates {44100, 48000, 96000}));
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "NbrOfIIRSections", 0), 30);
    EXPECT_EQ(doc->getFilterSampleRates(), (Rates {44100, 48000, 96000})) << "each rate once";
    EXPECT_TRUE(doc->isModified());
    EXPECT_TRUE(boxes->shown.empty());

    // Clears the flag set by the first query, so that the second one can show that an identical
    // result does not mark the document as modified.
    doc->setModified(false);
    doc->queryTopologyInformation(device);
    EXPECT_FALSE(doc->isModified()) << "the same rates again";
}

TEST_F(TopologyQuery, UnsupportedTopologyIsLeftOut)
{
    halvo::modeltest::LogCapture log;
    device.answerAll("FIIR", 48000, goodAnswer);
    // The refusal at the first rate ends the FIR query. FIR thus never reaches 96000, and the
    // message about that rate is logged once, for FIIR alone.
    device.answers[{"FIR", 44100}] = {ITopologyDevice::resultTopologyNotSupported, ""};
    doc->queryTopologyInformation(device);
    EXPECT_TRUE(doc->hasTopology("FIIR"));
    EXPECT_FALSE(doc->hasTopology("FIR"));
    EXPECT_EQ(doc->getFilterSampleRates(), (Rates {44100, 48000}));
    EXPECT_EQ(log.count(halvo::log::Warning, "Device 'Fake AVR' doesn't support FIR topology"), 1);
    EXPECT_EQ(log.count(halvo::log::Info, "Device 'Fake AVR' doesn't support 96000 sample rate"), 1);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TopologyQuery, AnswerForms)
{
    struct Case {
        const char* name;
        std::string answer; // the FIR answer at 96000; other rates answer well
        bool stored96000;
        bool box;
        std::string boxText; // part of the box text, when a box is expected
    };
    // A key and its value may be parted by one equals sign, blank or tab. With two blanks no pair
    // is found, so the log gets both the extraction error and the missing key. An answer of 600
    // characters without a terminator is read only up to 500, which the quoted text shows.
    const Case cases[] = {
        {"trailing separator", "NbrOfFIRTaps=1000;", true, false, ""},
        {"blanks around the answer and items", "  NbrOfFIRTaps=1000 ; ", true, false, ""},
        {"unexpected key kept", "NbrOfFIRTaps=1000;Vendor=x", true, false, ""},
        {"key in another case", "nbroffirtaps=1000", true, false, ""},
        {"key space value", "NbrOfFIRTaps 1000", true, false, ""},
        {"key tab value beside key=value", "NbrOfIIRSections=2;NbrOfFIRTaps\t1000", true, false, ""},
        {"two blanks between key and value", "NbrOfFIRTaps  1000", false, true,
            "Couldn't extract value pair for given parameter 'NbrOfFIRTaps  1000'\n"
            "Device::getTopologyInformation missing parameters 'NbrOfFIRTaps' for FIR topology"},
        {"blanks around the equals sign", "NbrOfFIRTaps = 1000", false, true,
            "Couldn't extract value pair for given parameter 'NbrOfFIRTaps = 1000'"},
        {"two equals signs", "NbrOfFIRTaps==1000", false, true, "missing parameters 'NbrOfFIRTaps'"},
        {"required key missing", "NbrOfIIRSections=30", false, true,
            "Device::getTopologyInformation missing parameters 'NbrOfFIRTaps' for FIR topology"},
        {"empty answer", "", false, true, "missing parameters 'NbrOfFIRTaps'"},
        {"answer filling the whole length without terminator", std::string(600, 'x'), false, true,
            "'" + std::string(500, 'x') + "'"},
    };
    for (const auto& c : cases) {
        boxes->shown.clear();
        // A new document and device for each case, so that no parameter set or answer carries over
        // from the case before.
        HalvoDocument::Ptr d = new HalvoDocument();
        FakeTopologyDevice dev;
        dev.answerAll("FIR", 96000, "NbrOfFIRTaps=1000");
        // Replaces only the text at 96000 and keeps the successful result, so the outcome depends
        // on parsing alone. The lower rates keep their good answers.
        dev.answers[{"FIR", 96000}].text = c.answer;
        // Takes FIIR out of the query without a box, so any box counted below comes from the FIR
        // answer.
        dev.answers[{"FIIR", 44100}] = {ITopologyDevice::resultTopologyNotSupported, ""};
        halvo::modeltest::LogCapture log;
        d->queryTopologyInformation(dev);
        EXPECT_TRUE(d->hasTopology("FIR")) << c.name;
        EXPECT_EQ(d->getTopologyIntValue("FIR", 48000, "NbrOfFIRTaps", 0), 1000) << c.name;
        // The fallback of 0 makes the comparison false when nothing was stored. For the lower-case
        // key it also proves that lookup by the usual spelling works.
        EXPECT_EQ(d->getTopologyIntValue("FIR", 96000, "NbrOfFIRTaps", 0) == 1000, c.stored96000) << c.name;
        if (c.box) {
            expectPlainBox(*boxes, "FIR", 96000, c.name);
            EXPECT_EQ(log.count(halvo::log::Error, c.boxText), 1) << c.name << ": the device's answer goes to the log";
        } else {
            EXPECT_TRUE(boxes->shown.empty()) << c.name;
        }
    }
}

TEST_F(TopologyQuery, MissingParameterStopsThatTopology)
{
    device.answerAll("FIIR", 96000, goodAnswer);
    device.answerAll("FIR", 96000, "NbrOfFIRTaps=500");
    // The answer parses well but lacks the FIR taps. The sets stored at 44100 and 48000 must
    // survive, while 96000 gets none.
    device.answers[{"FIR", 96000}].text = "NbrOfIIRSections=2";
    halvo::modeltest::LogCapture log;
    doc->queryTopologyInformation(device);
    EXPECT_EQ(ratesOf(*doc, "FIR"), (Rates {44100, 48000}));
    EXPECT_EQ(ratesOf(*doc, "FIIR"), (Rates {44100, 48000, 96000}));
    expectPlainBox(*boxes, "FIR", 96000, "missing parameter");
    EXPECT_EQ(log.count(halvo::log::Error,
                  "Device::getTopologyInformation missing parameters 'NbrOfFIRTaps' for FIR topology"),
        1);
}

TEST_F(TopologyQuery, FailedResultAtFirstRateKeepsAnEmptyTopology)
{
    device.answerAll("FIIR", 96000, goodAnswer);
    // The text is a good answer on purpose: with a failed result it must not be stored.
    device.answers[{"FIR", 44100}] = {1, goodAnswer};
    halvo::modeltest::LogCapture log;
    doc->queryTopologyInformation(device);
    // Unlike an unsupported topology, a failed one stays in the table, here without any rate. The
    // filter sample rates then come from FIIR alone.
    EXPECT_TRUE(doc->hasTopology("FIR"));
    EXPECT_TRUE(ratesOf(*doc, "FIR").empty());
    EXPECT_EQ(doc->getFilterSampleRates(), (Rates {44100, 48000, 96000}));
    expectPlainBox(*boxes, "FIR", 44100, "failed result");
    EXPECT_EQ(log.count(halvo::log::Error,
                  "Device::getTopologyInformation returned:\n'tunvik_io::Result_kFailed'\n\nValid responses are "
                  "Result_kSamplerateNotSupported, Result_kTopologyNotSupported or Result_kOk (when topology "
                  "information is set)"),
        1);
}

TEST_F(TopologyQuery, ExceptionDropsTheTopologyOnly)
{
    halvo::modeltest::LogCapture log;
    device.answerAll("FIIR", 96000, goodAnswer);
    device.answerAll("FIR", 96000, goodAnswer);
    // The exception comes at the second rate, after 44100 was answered well. The whole topology is
    // dropped all the same, whereas a failed result keeps the sets before it.
    device.answers[{"FIIR", 48000}].throws = true;
    doc->queryTopologyInformation(device);
    EXPECT_FALSE(doc->hasTopology("FIIR"));
    EXPECT_EQ(ratesOf(*doc, "FIR"), (Rates {44100, 48000, 96000}));
    EXPECT_EQ(log.count(halvo::log::Error, "Device::getTopologyInformation generated exception: device went away"), 1);
    // An exception is only logged; the user gets no box for it.
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TopologyQuery, QueryReplacesTheWholeTable)
{
    doc->createDefaultTopology();
    // 192000 is a rate the device does not answer for, so its absence afterwards proves that old
    // rates are replaced and not merged.
    doc->setFilterSampleRates({44100, 48000, 96000, 192000});
    device.answerAll("FIR", 48000, "NbrOfFIRTaps=64");
    device.answers[{"FIIR", 44100}] = {ITopologyDevice::resultTopologyNotSupported, ""};
    doc->queryTopologyInformation(device);
    EXPECT_FALSE(doc->hasTopology("FIIR"));
    EXPECT_EQ(doc->getTopologyIntValue("FIR", 44100, "NbrOfFIRTaps", 0), 64);
    EXPECT_EQ(doc->getFilterSampleRates(), (Rates {44100, 48000}));
}

} // namespace

namespace {

TEST_F(TopologyQuery, AnswersThatAreNotUtf8EndInTheErrorBox)
{
    for (const char* fixture : {"topology_answer_stray_continuation.bin", "topology_answer_crash_fuzzer.bin"}) {
        boxes->shown.clear();
        const auto path
            = std::filesystem::path(HALVO_SOURCE_DIR) / "tests/tunvik_GUI/src/utils/fixtures/hostile" / fixture;
        // The device answers with the raw bytes of the fixture, which are not valid UTF-8. They
        // must be rejected before parsing, and the box must show none of them as text.
        halvo::modeltest::ScriptedTopologyDevice scripted(halvo::test::readFile(path));
        HalvoDocument::Ptr d = new HalvoDocument();
        halvo::modeltest::LogCapture log;
        d->queryTopologyInformation(scripted);
        ASSERT_GE(boxes->shown.size(), 1u) << fixture; // the FIIR query stops at its first answer
        EXPECT_EQ(boxes->shown[0].title, "Topology information error");
        EXPECT_FALSE(halvo::userText::showsIdentifier(boxes->shown[0].message)) << boxes->shown[0].message;
        EXPECT_TRUE(boxes->shown[0].message.contains("FIIR filters it takes at 44100 Hz")) << boxes->shown[0].message;
        // Exactly one entry, naming 44100 Hz, shows that FIIR is not asked again at the higher
        // rates after the bad answer.
        EXPECT_EQ(log.count(halvo::log::Error,
                      "Device::getTopologyInformation returned an answer that is not valid UTF-8 for FIIR topology "
                      "at 44100 Hz"),
            1)
            << fixture;
        EXPECT_EQ(ratesOf(*d, "FIIR"), Rates {}) << fixture;
    }
}

} // namespace
