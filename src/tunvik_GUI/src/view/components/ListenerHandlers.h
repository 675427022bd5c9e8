#pragma once
// Mix-ins that bind buttons, combo boxes and editable labels to functions without arguments,
// so that a component need not implement the framework's listener interfaces itself.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <utility>

namespace utility {

/**
 * Holds one function per control of type T (juce::Button, juce::ComboBox or juce::Label) and
 * registers itself as the control's listener. A control has at most one entry; a bound
 * control is enabled exactly when its function is non-empty. The controls belong to the
 * deriving component and are destroyed before this base, so the destructor does not unregister.
 * A component that derives from several handlers brings their operations into its scope
 * (using ButtonListenerHandler::addCallback; using LabelListenerHandler::addCallback; ...).
 *
 * Threading: message thread only.
 */
template <typename T> class ListenerBase : public T::Listener {
public:
    /**
     * Binds control to function, replacing an earlier binding (the control stays registered
     * once). An empty function disables the control, a non-empty one enables it.
     */
    void addCallback(T* control, std::function<void()> function)
    {
        removeCallback(control);
        control->addListener(this);
        auto& entry = callbacks[control];
        entry = std::move(function);
        control->setEnabled(static_cast<bool>(entry));
    }

    /** Unbinds control and stops listening to it; a control that was never bound is left alone. */
    void removeCallback(T* control)
    {
        const auto found = callbacks.find(control);
        if (found == callbacks.end())
            return;
        control->removeListener(this);
        callbacks.erase(found);
    }

    /** Whether control has an entry (bound, even to an empty function). */
    bool isBound(T* control) const { return callbacks.count(control) != 0; }

protected:
    /** Calls the function bound to control; nothing for an unbound control or an empty function. */
    void invokeCallback(T* control)
    {
        const auto found = callbacks.find(control);
        if (found == callbacks.end() || !found->second)
            return;
        // A copy runs: the function may rebind or unbind its own control (a play button that
        // becomes a stop button), which replaces the stored one while it is still running.
        const std::function<void()> function = found->second;
        function();
    }

private:
    std::map<T*, std::function<void()>> callbacks;
};

/** Calls a button's function when it is clicked. */
class ButtonListenerHandler : public ListenerBase<juce::Button> {
public:
    ~ButtonListenerHandler() override;
    void buttonClicked(juce::Button* button) override;
};

/** Calls a combo box's function when its selection changes. */
class ComboBoxListenerHandler : public ListenerBase<juce::ComboBox> {
public:
    ~ComboBoxListenerHandler() override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
};

/** Calls a label's function when its text was changed. */
class LabelListenerHandler : public ListenerBase<juce::Label> {
public:
    ~LabelListenerHandler() override;
    void labelTextChanged(juce::Label* label) override;
};

} // namespace utility
