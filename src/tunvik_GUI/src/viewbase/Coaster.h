#pragma once
// The two end handles of an editable target curve: a knob (Coaster) at the inner edge of a
// shaded side (CoasterHolder) on each end, and the pair (CoasterPairHolder) through which
// the curve owns both sides and answers their move requests.

#include "viewbase/Presentable.h"

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
 * The knob: side 0 (low) shows the left image, side 1 (high) the right one, and takes its
 * image's size. Reports press (its x in the parent), horizontal drag distance from the
 * press and release. Message thread only.
 */
class Coaster : public juce::Component, public Presentable {
public:
    /** Images by side (0 left, 1 right); installed once by the program, which owns the asset archive. */
    using ImageSource = std::function<juce::Image(unsigned side)>;
    static void setImageSource(ImageSource source);
    static bool hasImageSource();

    /** Knob images are 7 x 21 pixels; this size (and a drawn knob) stands in while no image exists. */
    static constexpr int defaultWidth = 7;
    static constexpr int defaultHeight = 21;

    explicit Coaster(unsigned side);
    ~Coaster() override;

    boost::signals2::signal<void(int)> pressed;
    boost::signals2::signal<void(int)> released;
    boost::signals2::signal<void(int)> dragged;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override { }
    void paint(juce::Graphics& g) override;
    void setPresentation(bool hidden) override;

    unsigned getSide() const { return side; }

private:
    juce::Image leftImage, rightImage;
    unsigned side;
};

/**
 * One side of the curve: spans from a chart edge to the end point, shades itself outside the
 * knob and turns the knob's drag into a move request (the new inner edge: the width on the
 * low side, the x on the high side). The holder itself takes no clicks; its knob does.
 */
class CoasterHolder : public juce::Component, public Presentable {
public:
    /** Answers whether the side may move its inner edge there; no slot counts as a refusal. */
    boost::signals2::signal<bool(unsigned)> moveRequest;

    explicit CoasterHolder(unsigned side);
    ~CoasterHolder() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void setPresentation(bool hidden) override;

    Coaster* getCoasterComponent() { return knob.get(); }
    /** Recomputes only the shaded area from the current size. */
    void updateShadedArea();
    /** Lays the holder out as on resize and answers its height. */
    int layoutHeight();
    juce::Rectangle<int> getShadedArea() const { return shadedArea; }
    unsigned getSide() const { return side; }

    void onCoasterPressed(int x);
    void onCoasterDragged(int distance);
    void onCoasterReleased(int);

private:
    void layout();
    bool ask(int edge);

    juce::Rectangle<int> shadedArea;
    std::unique_ptr<Coaster> knob;
    juce::Colour shadeColour {0, 0, 0};
    juce::Colour frameColour {127, 127, 127};
    int frameThickness = 1;
    float shadeOpacity = 0.3f;
    int widthAtPress = -1;
    int xAtPress = -1;
    unsigned side;
};

/**
 * Owns the low (side 0) and high (side 1) holders and answers their move requests through
 * lowHandleMoved and highHandleMoved. The owner adds the holders as its children.
 */
class CoasterPairHolder {
public:
    CoasterPairHolder();
    /** Not virtual: the owning curve destroys the pair as one of its bases. */
    ~CoasterPairHolder();

    /** The low side asks to become edge wide; true accepts. */
    virtual bool lowHandleMoved(unsigned edge) = 0;
    /** The high side asks to start at edge; true accepts. */
    virtual bool highHandleMoved(unsigned edge) = 0;

    CoasterHolder* getLowHandle() const { return lowHolder.get(); }
    CoasterHolder* getHighHandle() const { return highHolder.get(); }
    /** Low holder bounds (0, 0, x + 5, height): the end point sits inside the knob. */
    void placeLowHandle(int x, int right, int height);
    /** High holder bounds (x - 5, 0, right - x + 5, height). */
    void placeHighHandle(int x, int right, int height);

    CoasterPairHolder(const CoasterPairHolder&) = delete;
    CoasterPairHolder& operator=(const CoasterPairHolder&) = delete;

private:
    std::unique_ptr<CoasterHolder> lowHolder;
    std::unique_ptr<CoasterHolder> highHolder;
};
