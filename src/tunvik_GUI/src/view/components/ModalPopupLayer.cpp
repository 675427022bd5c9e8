/*
 * Paints solid black; the dimming comes from the component alpha set in the constructor.
 */
#include "view/components/ModalPopupLayer.h"

ModalPopupLayer::ModalPopupLayer()
{
    setAlpha(0.5f);
}

void ModalPopupLayer::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}
