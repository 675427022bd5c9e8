/*
 * Keeps the list of channels a leader holds, and draws and drives the buttons that stand for them.
 * A row sits as a child inside its leader's button and hands its pointer events up, so press,
 * click and drag are decided by the leader. A press sets a flag, a drag clears it, and a release
 * with the flag still set emits the click. A drop is checked against the container's leaders and
 * groups before it reaches the channel's signal. Buttons and channels share ownership of each
 * other, which detach() has to undo.
 */
#include "view/pages/ChannelButton.h"

#include "utils/ResourceManager.h"
#include "view/pages/Channel.h"
#include "view/pages/ChannelsContainer.h"

#include <algorithm>

// The hooks run after the list has grown, so they can already read the new member. Duplicates are
// not filtered: a channel added twice is listed twice, and one removal takes out the first entry
// only.
void ChannelHolder::addHeldChannel(std::shared_ptr<Channel> channel)
{
    held.push_back(channel);
    heldChannelAdded(channel);
    heldChannelsChanged();
}

// The channel is passed by value, so it stays alive through the erase and both hooks even if the
// list held the last other reference.
void ChannelHolder::removeHeldChannel(std::shared_ptr<Channel> channel)
{
    const auto it = std::find(held.begin(), held.end(), channel);
    if (it == held.end())
        return;
    held.erase(it);
    heldChannelRemoved(channel);
    heldChannelsChanged();
}

std::shared_ptr<Channel> ChannelHolder::getHeldChannel(std::uint32_t index) const
{
    return index < held.size() ? held[index] : nullptr;
}

std::vector<std::uint32_t> ChannelHolder::getHeldChannelIndices() const
{
    std::vector<std::uint32_t> indices;
    for (const auto& channel : held)
        indices.push_back(channel->getIndex());
    return indices;
}

ChannelButton::ChannelButton(const juce::String& buttonName, bool noEq)
    : isNoEq(noEq), name(buttonName), removeButton(std::make_unique<ChannelRemoveButton>())
{
    removeButton->connection = removeButton->clicked.connect([this] { detachRequested(); });
    addAndMakeVisible(*removeButton);
}

ChannelButton::~ChannelButton()
{
    removeButton->connection.disconnect();
    // The rows belong to their channels.
    for (auto& row : rows)
        removeChildComponent(row.get());
}

void ChannelButton::setChannelName(const juce::String& newName)
{
    name = newName;
    repaint();
}

// A button without rows keeps its own remove button as it was, because that call sits inside the
// loop. addLinkedButton shows it when an active button gains a row, and removeLinkedButton hides
// it with the last one.
void ChannelButton::setActive(bool active)
{
    isActive = active;
    for (auto& row : rows) {
        row->showRemoveButton(active);
        showRemoveButton(active);
    }
}

void ChannelButton::setInGroup(bool isInGroup)
{
    inGroup = isInGroup;
    repaint();
}

void ChannelButton::showRemoveButton(bool show)
{
    // The state is set before the layout, which reads the remove button's width and height.
    removeButton->setActive(show);
    layoutRemoveButton();
}

void ChannelButton::addRowsAsChildren()
{
    for (auto& row : rows)
        addAndMakeVisible(*row);
}

void ChannelButton::emitClicked()
{
    if (!linked)
        clicked(this);
}

void ChannelButton::addLinkedButton(std::shared_ptr<ChannelButton> row)
{
    for (auto& r : rows)
        removeChildComponent(r.get());
    rows.push_back(row);
    row->inGroup = true;
    if (isActive) {
        row->showRemoveButton(true);
        showRemoveButton(true);
    }
    addRowsAsChildren();
    // Called directly because the button's own size has not changed, so no resize would otherwise
    // place the new row.
    resized();
}

void ChannelButton::removeLinkedButton(std::shared_ptr<ChannelButton> row)
{
    row->inGroup = false;
    row->showRemoveButton(false);
    // The row has to leave the component tree while it is still in the list; addRowsAsChildren
    // then puts back only those that remain. A row that is not found still loses its group flag
    // and remove button.
    for (auto& r : rows)
        removeChildComponent(r.get());
    const auto it = std::find(rows.begin(), rows.end(), row);
    if (it != rows.end())
        rows.erase(it);
    if (rows.empty())
        showRemoveButton(false);
    addRowsAsChildren();
    resized();
}

// This list is separate from the one in ChannelHolder, and changing one leaves the other alone.
// isRow() asks the channel's list, not this one.
void ChannelButton::addHeldChannel(std::shared_ptr<Channel> channelToHold)
{
    heldChannels.push_back(std::move(channelToHold));
    repaint();
}

void ChannelButton::removeHeldChannel(std::shared_ptr<Channel> channelHeld)
{
    const auto it = std::find(heldChannels.begin(), heldChannels.end(), channelHeld);
    if (it != heldChannels.end())
        heldChannels.erase(it);
    repaint();
}

void ChannelButton::detach()
{
    clicked.disconnect_all_slots();
    pressed.disconnect_all_slots();
    // The list still holds each row while it is detached and removed, so the pointer stays valid
    // until the clear below.
    for (auto& row : rows) {
        row->detach();
        removeChildComponent(row.get());
    }
    rows.clear();
    heldChannels.clear();
    // Ends the shared ownership between button and channel. It comes last because it may free the
    // channel, and with it the channel's reference to this button; the caller should hold its own.
    channel.reset();
}

bool ChannelButton::isRow() const
{
    // A button in a group without a channel counts as a row. A leader whose channel holds two
    // members does not.
    return inGroup && (channel == nullptr || channel->getNumHeldChannels() == 0);
}

void ChannelButton::passToParent(const juce::MouseEvent& e, void (juce::Component::*handler)(const juce::MouseEvent&))
{
    if (auto* parent = dynamic_cast<ChannelButton*>(getParentComponent()))
        (parent->*handler)(e.getEventRelativeTo(parent));
}

void ChannelButton::mouseEnter(const juce::MouseEvent& e)
{
    if (isActive)
        return;
    if (isRow()) {
        passToParent(e, &juce::Component::mouseEnter);
        const auto* owner = channel ? channel->getContainer() : nullptr;
        if (owner != nullptr && channel->getGroupId() != owner->getActiveGroupId())
            setMouseCursor(juce::MouseCursor::PointingHandCursor);
        return;
    }
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hover = true;
    repaint();
}

void ChannelButton::mouseExit(const juce::MouseEvent& e)
{
    // Cleared even on an active button, since hover may have been set before it became active.
    hover = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
    if (isRow())
        passToParent(e, &juce::Component::mouseExit);
}

void ChannelButton::mouseDown(const juce::MouseEvent& e)
{
    if (isRow()) {
        passToParent(e, &juce::Component::mouseDown);
        return;
    }
    // Only a button that is not a row gets here, so pressing a row marks its leader, and the later
    // click carries the leader's pointer.
    isPressed = true;
    pressed(this);
    repaint();
}

void ChannelButton::mouseDrag(const juce::MouseEvent& e)
{
    if (isActive)
        return;
    if (isRow()) {
        passToParent(e, &juce::Component::mouseDrag);
        return;
    }
    // Turns the press into a drag, so the release no longer counts as a click. An active button
    // returned above and still clicks after a movement.
    isPressed = false;
    // Drag events keep coming while the pointer moves, so the drag is started only if none is
    // running. With an empty image, JUCE uses a snapshot of the component.
    if (!isDragAndDropActive())
        startDragging(name, this, juce::ScaledImage(), false, nullptr);
}

void ChannelButton::mouseUp(const juce::MouseEvent& e)
{
    if (isPressed) {
        emitClicked();
        isPressed = false;
    }
    if (isRow())
        passToParent(e, &juce::Component::mouseUp);
    repaint();
}

void ChannelButton::fillButton(juce::Graphics& g, juce::Rectangle<float> area, float gradientEndY) const
{
    const auto topColour = isPressed ? pressedTopColour : hover ? hoverTopColour : normalTopColour;
    const auto bottomColour = isPressed ? pressedBottomColour : hover ? hoverBottomColour : normalBottomColour;
    const float midX = static_cast<float>(getWidth() - 8) / 2.0f;
    g.setGradientFill(juce::ColourGradient(topColour, midX, 0.0f, bottomColour, midX, gradientEndY, false));
    g.fillRoundedRectangle(area, cornerRadius);
    g.setColour(outlineColour);
    g.drawRoundedRectangle(area, cornerRadius, outlineThickness);
}

void ChannelButton::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto* owner = channel ? channel->getContainer() : nullptr;
    if (isActive) {
        // The tab continues the channel area's background, with an orange edge.
        const int fullHeight = std::max(1, owner != nullptr ? owner->getHeight() : h);
        juce::Image tab(juce::Image::ARGB, std::max(1, w), fullHeight, true);
        {
            juce::Graphics tg(tab);
            const auto fill = owner != nullptr ? owner->getFillColour() : juce::Colour(18, 131, 185);
            const auto end = owner != nullptr ? owner->getGradientEndColour() : juce::Colour(0, 58, 98);
            const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(fullHeight));
            tg.setColour(fill);
            tg.fillRoundedRectangle(area, cornerRadius);
            tg.setGradientFill(
                juce::ColourGradient(fill, static_cast<float>(w / 2), static_cast<float>(fullHeight) / 2.0f, end,
                    static_cast<float>(w / 2), static_cast<float>(fullHeight), false));
            tg.fillRoundedRectangle(area, cornerRadius);
            tg.setColour(juce::Colour(212, 113, 10));
            tg.fillRect(w - 4, 0, 4, fullHeight);
        }
        // Copies only the slice at this button's offset, so the gradient lines up with the
        // container. With a container height of 600, top 52 and h 26, rows 52 to 77 of the image
        // are drawn.
        g.drawImage(tab, 0, 0, w, h, 0, top, w, h);
    } else if (inGroup && !isRow()) {
        fillButton(g, juce::Rectangle<float>(4.0f, 2.0f, static_cast<float>(w - 4), static_cast<float>(h - 4)),
            static_cast<float>(h));
    } else if (isRow()) {
        g.setColour(juce::Colours::white);
        g.drawLine(15.0f, 1.0f, static_cast<float>(w - 15), 1.0f, 0.5f);
    } else {
        fillButton(g, juce::Rectangle<float>(4.0f, 2.0f, static_cast<float>(w - 4), 22.0f), 22.0f);
    }

    const juce::Font font(15.0f, isNoEq ? juce::Font::italic : juce::Font::plain);
    g.setFont(font);
    g.setColour(isNoEq ? juce::Colour(182, 182, 182) : textColour);
    const float textWidth = font.getStringWidthFloat(name);
    int x = static_cast<int>(static_cast<float>(w / 2) - textWidth / 2.0f);
    // The centred position is kept only from 0 to 29. At width 100, a text 60 wide starts at 20;
    // one 20 wide would start at 40 and one 120 wide at -10, so both start at 30.
    if (x < 0 || x >= textMaxX)
        x = textMaxX;
    // Centred on y 13, half of rowHeight, so a leader's name stays in its top line however many
    // rows follow.
    const int y = static_cast<int>(13.0f - font.getHeight() / 2.0f);
    g.drawText(name, x, y, w - x - 4 * inset - removeButton->getButtonWidth(), h, juce::Justification::topLeft, true);
}

void ChannelButton::layoutRemoveButton()
{
    const int w = removeButton->getButtonWidth();
    const int h = removeButton->getButtonHeight();
    removeButton->setBounds(getWidth() - 4 * inset - w, 13 - h / 2, w, h);
}

void ChannelButton::resized()
{
    // The first 26 pixels are left for the leader's own name: row 0 starts at y 26, row 1 at y 52,
    // each 22 high.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds(0, rowHeight * static_cast<int>(i + 1), getWidth(), rowHeight - 2 * inset);
    layoutRemoveButton();
}

void ChannelButton::itemDropped(const SourceDetails& details)
{
    if (channel == nullptr)
        return;
    auto* owner = channel->getContainer();
    // This test comes before the lookup, whose result is dereferenced below for its group id.
    if (owner == nullptr || !owner->isLeaderButton(details.sourceComponent.get()))
        return;
    const auto source = owner->findLeaderByButton(details.sourceComponent.get());
    if (source == channel || source == owner->getActiveChannel() || channel->getGroupId() == source->getGroupId())
        return;
    auto self = channel; // the selection below must not drop this button's channel
    // The target group is selected before the signal is raised, so the slots find it active.
    if (!isActive)
        owner->selectChannel(owner->getGroup(self->getGroupId()).front());
    self->channelDropped(details);
}

void ChannelButton::timerCallback()
{
    // The first tick during a hover stops the timer and repaints once; a tick without hover leaves
    // it running.
    if (hover) {
        stopTimer();
        repaint();
    }
}

ChannelIcon::ChannelIcon(const juce::String& iconName) : juce::Button(iconName) { }

void ChannelIcon::paintButton(juce::Graphics& g, bool, bool)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(237, 237, 237));
    g.fillRoundedRectangle(area, 5.0f);
    const auto icon = ResourceManager::getImageNamed("assets/img/move.png");
    int textX = 4;
    if (icon.isValid()) {
        g.drawImageAt(icon, 2, (getHeight() - icon.getHeight()) / 2);
        // The name starts after the icon, at x 20 for one 16 wide, or at 4 when the image cannot
        // be loaded.
        textX = icon.getWidth() + 4;
    }
    g.setColour(juce::Colours::black);
    g.drawText(getName(), textX, 0, getWidth() - textX, getHeight(), juce::Justification::centredLeft, true);
}

void ChannelIcon::mouseDrag(const juce::MouseEvent&)
{
    if (!isDragAndDropActive())
        startDragging(getName(), this, juce::ScaledImage(), false, nullptr);
}

void ChannelIcon::itemDropped(const SourceDetails& details)
{
    // The reference is weak and gives null if the dragged component was deleted during the drag;
    // nothing is moved then.
    if (auto* dragged = details.sourceComponent.get())
        dragged->setTopLeftPosition(details.localPosition.toInt());
}
