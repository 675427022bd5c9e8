/*
 * Saves the names of the current device and the input index, releases both, scans, and then posts
 * the saved values so the listener can select them again. AudioManager reports progress through
 * setProgress, which shares taskId with run.
 */
#include "audio/capture/RescanAudioDevicesJob.h"

#include "audio/capture/CaptureManager.h"
#include "dsp/ITaskManager.h"
#include "utils/Localisation.h"
#include "utils/TaskCancelledException.h"

namespace halvo::audio {

RescanAudioDevicesJob::RescanAudioDevicesJob(juce::MessageListener* listener_, bool firstScan_, std::int32_t)
    : DspJobBase(noJobGroup, "Rescan"), listener(listener_), firstScan(firstScan_)
{
}

halvotoolbox::ERR_CODE RescanAudioDevicesJob::run()
{
    // The platform's audio layer needs no per-thread initialisation here.
    auto* audio = AudioManager::getInstance();
    juce::String previousDevice, previousName; // names only: a copy of the entry would keep its plug-in
    {
        const auto previous = audio->getCurrentDevice();
        previousDevice = previous.getKey();
        previousName = previous.getDisplayName(); // empty for none
    }
    // The stream and the input are released before the scan; any index but -1 is closed, so -2 is
    // too.
    audio->stopAudioStream();
    auto* capture = CaptureManager::getInstance();
    const std::int32_t previousInput = capture->getInputDeviceIndex();
    if (previousInput != -1)
        capture->openInputDevice(-1, 0, 0);

    auto tasks = halvo::taskManager();
    taskId = tasks->addTask(TRANS(firstScan ? "SC_ScanDevicesFirst" : "SC_RescanDevices"), false);
    try {
        // A cancelled task does not stop the rescan: the exception is swallowed here and in
        // setProgress, and the result is still posted.
        tasks->setProgress(taskId, ITaskManager::indeterminateProgress);
    } catch (const TaskCancelledException&) {
    }
    juce::Thread::sleep(100);
    audio->rescanDevices(this, firstScan);
    capture->scanInputDevices();
    if (taskId != 0)
        tasks->removeTask(taskId, 0);
    // The message queue takes ownership of the message.
    if (listener != nullptr)
        listener->postMessage(new DevicesRescannedMessage(previousDevice, previousName, previousInput, firstScan));
    return halvotoolbox::OK;
}

void RescanAudioDevicesJob::setProgress(float fraction)
{
    if (fraction <= 0.0f)
        return;
    try {
        halvo::taskManager()->setProgress(taskId, fraction);
    } catch (const TaskCancelledException&) {
    }
}

} // namespace halvo::audio
