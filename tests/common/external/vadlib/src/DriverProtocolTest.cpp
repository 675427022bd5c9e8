/*
 * Checks how a device registration record is built and sent, and how registering, unregistering
 * and the connected query react to the driver's answers. The record is examined byte by byte,
 * since its memory layout is what the driver receives. The other tests set the answers of a
 * FakeDriver, make one call and read back what the fake recorded and what was logged. A log
 * capture has to exist before the call whose messages it is to hold, and loops use a new fake for
 * each case so that counts start at zero.
 */
#include "vadlib/DriverProtocol.h"
#include "LogCapture.h"
#include "vadlib/FakeDriver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace halvo::vad;

TEST(RegistrationRecord, KeepsSupportedRatesInOrderUpToEight)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> rates;
        std::vector<std::uint32_t> expected;
    };
    // Unsupported rates are dropped without disturbing the order of the rest. Repeats use up
    // places: of the ten rates in the third case the first eight stay, and 88200 and 96000 fall
    // away.
    const Case cases[] = {
        {"an unsupported rate is skipped", {22050, 44100}, {44100}},
        {"the caller's order is kept", {96000, 44100, 48000}, {96000, 44100, 48000}},
        {"repeats count and more than eight are cut",
            {48000, 48000, 48000, 48000, 48000, 44100, 44100, 44100, 88200, 96000},
            {48000, 48000, 48000, 48000, 48000, 44100, 44100, 44100}},
        {"all eight supported rates", {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000},
            {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationRecord record;
        ASSERT_TRUE(buildRegistrationRecord(c.rates, 6, true, record));
        std::uint8_t bytes[52];
        std::memcpy(bytes, &record, sizeof bytes);
        // Puts the bytes together lowest first, whatever the order of the machine: 44 AC 00 00
        // reads as 0xAC44, which is 44100.
        auto u32 = [&](std::size_t offset) {
            return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8
                | std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
        };
        EXPECT_EQ(u32(0), 6u);
        ASSERT_EQ(u32(4), c.expected.size());
        // The rate table always has eight places, from offset 8 to 39, and places beyond the count
        // must be zero.
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(u32(8 + 4 * i), i < c.expected.size() ? c.expected[i] : 0u) << i;
        EXPECT_EQ(u32(40), 0x80000000u);
        EXPECT_EQ(u32(44), 5u);
        EXPECT_EQ(bytes[48], 1);
        // The three bytes after the flag fill the record up to 52 and must be zero, not leftovers
        // from memory.
        EXPECT_EQ(bytes[49] | bytes[50] | bytes[51], 0);
    }
}

TEST(RegisterDevice, RefusesNoRatesOrNoChannelsWithoutSendingAnything)
{
    // The second case does pass rates, but none is supported, so it must end like an empty list.
    const std::pair<std::vector<std::uint32_t>, std::uint32_t> cases[] = {{{}, 2}, {{22050, 32000}, 2}, {{44100}, 0}};
    for (const auto& [rates, channels] : cases) {
        vadtest::LogCapture log;
        FakeDriver driver;
        EXPECT_FALSE(registerDevice(driver, rates, channels, false));
        EXPECT_TRUE(log.has("No sample rates, or no channels"));
        EXPECT_TRUE(driver.registrations().empty());
        EXPECT_FALSE(driver.filterOpen());
    }
}

TEST(RegisterDevice, SendsTheRecordAndOpensTheFilterOrReportsNoFilter)
{
    {
        FakeDriver driver;
        driver.setRegistrationAccepted(false); // registration goes on after a failed send
        EXPECT_TRUE(registerDevice(driver, {22050, 44100}, 2, false));
        ASSERT_EQ(driver.registrations().size(), 1u);
        // One rate is left because 22050 is dropped. The unary plus hands the macro a promoted
        // copy instead of a reference to the record's field.
        EXPECT_EQ(+driver.registrations()[0].rateCount, 1u);
        EXPECT_EQ(+driver.registrations()[0].flag, 0);
        EXPECT_TRUE(driver.filterOpen());
    }
    {
        vadtest::LogCapture log;
        FakeDriver driver;
        driver.setFilterAvailable(false);
        EXPECT_FALSE(registerDevice(driver, {48000}, 2, false));
        EXPECT_TRUE(log.has("Failed to create Halvo Processor filter (installation failed !?)"));
    }
}

TEST(UnregisterDevice, LogsEachOutcome)
{
    using U = DriverTransport::Unregistered;
    const std::pair<U, std::vector<std::string>> cases[] = {
        {U::AtOnce, {"Halvo device unregister", "Halvo device unregister completed!"}},
        {U::AfterWait,
            {"Halvo device unregister", "Halvo device unregister pending...", "Halvo device unregister completed!"}},
        {U::TimedOut,
            {"Halvo device unregister", "Halvo device unregister pending...", "Halvo device unregister timeout!"}},
    };
    for (const auto& [outcome, expected] : cases) {
        vadtest::LogCapture log;
        FakeDriver driver;
        driver.setUnregistrationOutcome(outcome);
        unregisterDevice(driver);
        // The whole list is compared, so order and absence count too: "pending" must not appear
        // when the driver finishes at once.
        EXPECT_EQ(log.messages(), expected);
        EXPECT_EQ(driver.unregistrations(), 1);
    }
}

TEST(IsDeviceConnected, ReadsTheConnectedPropertyAndIsFalseWhenItFails)
{
    FakeDriver driver;
    driver.setPropertyValue(kPropertyConnected, 1);
    // The property is already 1 here, so the false can come from the closed filter alone.
    EXPECT_FALSE(isDeviceConnected(driver)); // no filter open yet
    ASSERT_TRUE(driver.openFilter());
    EXPECT_TRUE(isDeviceConnected(driver));
    driver.setPropertyValue(kPropertyConnected, 0);
    EXPECT_FALSE(isDeviceConnected(driver));
}

} // namespace
