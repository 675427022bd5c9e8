/*
 * Frames outgoing payloads and routes checked incoming blocks to the connection's handlers. On the
 * way out, sendEnvelope fills the header space the caller left in front of the payload and passes
 * the whole buffer to sendRaw. On the way in, the callback installed by the constructor runs
 * onEnvelope, where checkedTypeId compares the checksum before deliver exposes the payload.
 * Incoming blocks start at the type id, so their payload begins at offset 8.
 */
#include "halvoioapi/HalvoIODispatcher.h"

namespace halvoio {

namespace {

void putInt32Be(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::int32_t getInt32Be(const std::uint8_t* p) noexcept
{
    return static_cast<std::int32_t>(
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

} // namespace

Dispatcher::Dispatcher(halvo::ipc::Connection* connection_, const juce::String& magicHex, bool timeoutsEnabled_)
    : Dispatcher(connection_, magicHex, timeoutsEnabled_, false)
{
}

Dispatcher::Dispatcher(
    halvo::ipc::Connection* connection_, const juce::String& magicHex, bool timeoutsEnabled_, bool connectionNotOwned_)
    : connection(connection_),
      magic(magicFromHexText(magicHex)),
      timeoutsEnabled(timeoutsEnabled_),
      connectionNotOwned(connectionNotOwned_)
{
    if (connection != nullptr)
        connection->setRawMessageCallback([this](const juce::MemoryBlock& block) { onEnvelope(block); });
}

Dispatcher::~Dispatcher()
{
    if (connection != nullptr) {
        // The callback captures this, so it has to go before the object does, above all when the
        // connection outlives the dispatcher.
        connection->clearRawMessageCallback();
        if (!connectionNotOwned)
            delete connection;
    }
}

std::int32_t Dispatcher::sendEnvelope(juce::MemoryOutputStream& envelope, std::int32_t typeId)
{
    // The stream owns the bytes; the reserved header is written in place.
    return sendEnvelope(
        static_cast<std::uint8_t*>(const_cast<void*>(envelope.getData())), envelope.getDataSize(), typeId);
}

std::int32_t Dispatcher::sendEnvelope(std::uint8_t* bytes, std::size_t size, std::int32_t typeId)
{
    const int header = envelopeHeaderSize(getMagicSize());
    if (size < static_cast<std::size_t>(header))
        return -1;
    const auto total = static_cast<std::int64_t>(size);
    // With a 3-byte magic the header takes 15 bytes, so a 100-byte envelope announces 85.
    const auto payloadLength = static_cast<std::uint32_t>(total - header);
    std::copy(magic.begin(), magic.end(), bytes);
    std::uint8_t* p = bytes + magic.size();
    putInt32Be(p, payloadLength);
    putInt32Be(p + 4, static_cast<std::uint32_t>(typeId));
    putInt32Be(p + 8, static_cast<std::uint32_t>(hashTypeName(bytes + header, payloadLength)));

    // Read once, so the test and the difference use the same limit even if setMessageLimit runs
    // meanwhile. At a limit of 460, an envelope of 500 bytes returns 40.
    const std::int32_t limit = messageLimit.load();
    if (limit > 0 && total > limit)
        return static_cast<std::int32_t>(std::min<std::int64_t>(total - limit, INT32_MAX));
    if (connection == nullptr || total > INT32_MAX)
        return -1;
    return connection->sendRaw(bytes, static_cast<int>(total)) == static_cast<int>(total) ? 0 : -1;
}

std::optional<std::int32_t> Dispatcher::checkedTypeId(const juce::MemoryBlock& block)
{
    // Keeps the subtraction below from wrapping on a short block. Exactly 8 bytes is an empty
    // payload, whose checksum is 0.
    if (block.getSize() < 8)
        return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    if (hashTypeName(bytes + 8, block.getSize() - 8) != getInt32Be(bytes + 4))
        return std::nullopt;
    return getInt32Be(bytes);
}

void Dispatcher::deliver(const juce::MemoryBlock& block, std::int32_t typeId)
{
    if (connection == nullptr)
        return;
    // The stream does not copy the bytes, so block must stay alive until dispatchEvent returns.
    juce::MemoryInputStream payload(static_cast<const std::uint8_t*>(block.getData()) + 8, block.getSize() - 8, false);
    connection->dispatchEvent(payload, typeId, 0);
}

void Dispatcher::onEnvelope(const juce::MemoryBlock& block)
{
    // A wrong checksum is dropped without a word, as the protocol defines.
    if (const auto typeId = checkedTypeId(block))
        deliver(block, *typeId);
}

} // namespace halvoio
