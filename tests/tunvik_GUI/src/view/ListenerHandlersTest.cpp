/*
 * Checks the handlers that tie a button, combo box or label to a function. Row inherits all three
 * and brings their addCallback overloads into one scope, so the type of the control picks the
 * handler. The tests bind functions that append to calls, drive the controls mostly through a
 * TestWindow, and compare the whole list, so a missing, doubled or misplaced call shows. Each test
 * creates its row before the window that displays it, so the window goes first.
 */
#include "view/components/ListenerHandlers.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using halvo::guitest::TestWindow;

namespace {

/** A component with two buttons, a combo box and an editable label, as a channel row has. */
class Row : public juce::Component,
            public utility::ButtonListenerHandler,
            public utility::ComboBoxListenerHandler,
            public utility::LabelListenerHandler {
public:
    using ButtonListenerHandler::addCallback;
    using ButtonListenerHandler::isBound;
    using ButtonListenerHandler::removeCallback;
    using ComboBoxListenerHandler::addCallback;
    using LabelListenerHandler::addCallback;

    Row()
    {
        // The list type is spelled out because the children are of different classes and share
        // only the Component base.
        for (auto* child : std::initializer_list<juce::Component*> {&play, &other, &combo, &name})
            addAndMakeVisible(child);
        play.setBounds(0, 0, 60, 24);
        other.setBounds(70, 0, 60, 24);
        combo.setBounds(0, 30, 120, 24);
        name.setBounds(0, 60, 120, 24);
        combo.addItem("one", 1);
        combo.addItem("two", 2);
        // Lets a single click open the editor, which the label test relies on.
        name.setEditable(true);
        setSize(200, 90);
    }

    void startPlaying()
    {
        calls.push_back("start");
        // Rebinding the button that is reporting right now: the running call must survive it.
        addCallback(&play, [this] { stopPlaying(); });
        // Recorded after the rebinding, so it appears only if the function being replaced runs on
        // to its end.
        calls.push_back("start done");
    }
    void stopPlaying() { calls.push_back("stop"); }

    juce::TextButton play {"Play"};
    juce::TextButton other {"Other"};
    juce::ComboBox combo;
    juce::Label name;
    std::vector<juce::String> calls;
};

using Calls = std::vector<juce::String>;

TEST(ListenerHandlers, RebindingReplacesTheFunctionAndRegistersOnce)
{
    Row row;
    TestWindow window(row);
    row.addCallback(&row.play, [&] { row.calls.push_back("first"); });
    // Were the row added as a listener a second time here, one click would record "second" twice.
    row.addCallback(&row.play, [&] { row.calls.push_back("second"); });
    row.addCallback(&row.other, [&] { row.calls.push_back("other"); });

    window.click(row.play);
    window.click(row.other);
    EXPECT_EQ(row.calls, (Calls {"second", "other"}));

    // Unbinding stops the calls; unbinding a never-bound control changes nothing.
    row.removeCallback(&row.play);
    juce::TextButton stranger {"x"};
    row.removeCallback(&stranger);
    window.click(row.play);
    // Still the two calls from before, so the click on the unbound button added none.
    EXPECT_EQ(row.calls.size(), 2u);
    EXPECT_FALSE(row.isBound(&row.play));
}

TEST(ListenerHandlers, EmptyFunctionDisablesTheControlUntilBoundAgain)
{
    Row row;
    TestWindow window(row);
    row.addCallback(&row.play, {});
    EXPECT_FALSE(row.play.isEnabled());
    window.click(row.play);
    // A notification for a control bound to nothing (a programmatic event) is ignored.
    row.buttonClicked(&row.play);
    EXPECT_TRUE(row.calls.empty());

    row.addCallback(&row.play, [&] { row.calls.push_back("bound"); });
    EXPECT_TRUE(row.play.isEnabled());
    window.click(row.play);
    EXPECT_EQ(row.calls, (Calls {"bound"}));
}

// The first click runs startPlaying, which binds stopPlaying to the same button. The second and
// third clicks then record one "stop" each, so the new function takes effect from the next click
// and the rebinding adds no second registration.
TEST(ListenerHandlers, CallbackThatRebindsItsOwnButtonCompletes)
{
    Row row;
    TestWindow window(row);
    row.addCallback(&row.play, [&row] { row.startPlaying(); });
    window.click(row.play);
    window.click(row.play);
    window.click(row.play);
    EXPECT_EQ(row.calls, (Calls {"start", "start done", "stop", "stop"}));
}

TEST(ListenerHandlers, ComboBoxAndLabelCallTheirOwnFunctions)
{
    Row row;
    TestWindow window(row);
    // Registered as listener by other means, never bound: no call, no error.
    row.other.addListener(static_cast<utility::ButtonListenerHandler*>(&row));
    window.click(row.other);

    row.addCallback(&row.combo, [&] { row.calls.push_back("combo " + juce::String(row.combo.getSelectedId())); });
    row.addCallback(&row.name, [&] { row.calls.push_back("name " + row.name.getText()); });

    // The synchronous notification runs the function before this call returns, which puts "combo
    // 2" first in the list.
    row.combo.setSelectedId(2, juce::sendNotificationSync);
    window.click(row.name);
    ASSERT_NE(row.name.getCurrentTextEditor(), nullptr);
    window.type("Left");
    // Return commits the typed text, and that change calls the label's function. Messages posted
    // on the way are handled before the lists are compared.
    window.pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    halvo::guitest::drainMessages();
    EXPECT_EQ(row.calls, (Calls {"combo 2", "name Left"}));
}

} // namespace
