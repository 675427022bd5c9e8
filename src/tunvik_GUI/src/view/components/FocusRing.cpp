/*
 * Listens for focus changes while the object lives; a change repaints the ring's old and new
 * places in the owner, whose painting then comes back through paint, where getArea works out the
 * place afresh.
 */
#include "view/components/FocusRing.h"

namespace {

bool isControl(juce::Component& c)
{
    return dynamic_cast<juce::Button*>(&c) != nullptr || dynamic_cast<juce::ComboBox*>(&c) != nullptr
        || dynamic_cast<juce::Slider*>(&c) != nullptr || dynamic_cast<juce::TextEditor*>(&c) != nullptr;
}

} // namespace

FocusRing::FocusRing(juce::Component& o) : owner(o)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

juce::Rectangle<int> FocusRing::getArea() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || !focused->isShowing() || !owner.isParentOf(focused) || !isControl(*focused))
        return {};
    // The ring goes round what can be seen of the control: a control scrolled half out of its
    // view is ringed up to the view's edge.
    auto seen = owner.getLocalArea(focused, focused->getLocalBounds());
    // Views between the control and the owner clip it in turn, so one scrolled fully out of sight
    // gets no ring.
    for (auto* p = focused->getParentComponent(); p != nullptr && p != &owner; p = p->getParentComponent())
        seen = seen.getIntersection(owner.getLocalArea(p, p->getLocalBounds()));
    return seen.isEmpty() ? juce::Rectangle<int>() : seen.expanded(gap);
}

void FocusRing::paint(juce::Graphics& g) const
{
    const auto area = getArea();
    if (area.isEmpty())
        return;
    g.setColour(colour());
    // The stroke is centred on its outline, so moving in by half the thickness keeps it inside the
    // repainted area.
    g.drawRoundedRectangle(area.toFloat().reduced(thickness / 2.0f), 3.0f, thickness);
}

void FocusRing::globalFocusChanged(juce::Component*)
{
    // The old area goes first, before shownArea is overwritten, or the old ring could stay on
    // screen.
    owner.repaint(shownArea);
    shownArea = getArea();
    owner.repaint(shownArea);
}
