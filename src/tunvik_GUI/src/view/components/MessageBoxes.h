#pragma once
// Message boxes that any thread may raise: on the message thread they are shown at once, a
// worker thread hands the box to the message thread and waits for the answer. The boxes are
// those of the message-box service (halvo::messageBoxes()), so tests answer them by script.

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * Box with an OK button; returns once it is closed. Any thread except one that the message
 * thread is waiting for. Once shutdown has begun nothing is shown.
 */
void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);

/**
 * Box with OK and Cancel; true for OK, false for Cancel or closing it. Same threads as
 * showMessageBox. Once shutdown has begun nothing is shown and the answer is false, also for
 * a worker that is already waiting.
 */
bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);

/** showMessageBox with the translations of key + "Title" and key + "Message". */
void showTranslatedMessageBox(juce::MessageBoxIconType icon, const juce::String& key);

/** showOkCancelBox with the translations of key + "Title" and key + "Message". */
bool showTranslatedOkCancelBox(juce::MessageBoxIconType icon, const juce::String& key);

/**
 * Shutdown has begun (the task manager's end calls it): every worker waiting for a box gets
 * the default answer (nothing, or false) now, and no box is shown from here on, so no
 * destructor that runs at shutdown raises one. Stopping the message loop counts as well.
 * Any thread.
 */
void beginMessageBoxShutdown();

/** Boxes are shown again after beginMessageBoxShutdown (tests that simulate a shutdown). Any thread. */
void resetMessageBoxShutdown();

/** Whether boxes are refused because shutdown has begun. Any thread. */
bool hasMessageBoxShutdownBegun();

/** Number of workers waiting for a box right now. Any thread. */
int getNumWaitingMessageBoxes();
