/*
 * Turns captured frames into a stored peak envelope and draws it as bars centred on a middle line.
 * setCaptureData chooses the measurement and may start the timer. Each tick copies the new frames,
 * writes their peaks into the measurement's waveform and repaints the strip they cover, and paint
 * draws from that same waveform. Because the envelope lives in the measurement, the copied frames
 * can be dropped at any time without losing the picture.
 */
#include "view/components/WaveFormComponent.h"

#include "dsptoolbox/runtime/running_rms.h"

#include <algorithm>

WaveFormComponent::WaveFormComponent()
{
    // paint fills the whole clip, with the background image or with white, so the parent need not
    // be drawn beneath.
    setOpaque(true);
}

WaveFormComponent::~WaveFormComponent()
{
    stopTimer();
}

void WaveFormComponent::setCaptureData(halvo::MultiChannelMeasurement::Ptr newMeasurement, bool startUpdates)
{
    if (newMeasurement != measurement)
        measurement = std::move(newMeasurement);
    // Swapping with an empty temporary gives the memory back, which clear() would not do.
    std::vector<float>().swap(frames);
    recordingLength = 0;
    if (measurement != nullptr) {
        lastFrameCount = 0;
        if (startUpdates)
            startTimer(10);
        resized();
    } else {
        resized();
        stopTimer();
    }
    repaint();
}

void WaveFormComponent::stopUpdates()
{
    stopTimer();
    std::vector<float>().swap(frames); // the envelope stays with the measurement
    repaint();
}

void WaveFormComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    if (width <= 0 || height <= 0) {
        background = {};
        return;
    }
    background = juce::Image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(background);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::lightgrey);
    g.drawHorizontalLine(height / 2, 0.0f, static_cast<float>(width));
    g.drawRect(0, 0, width, height, 1);
}

void WaveFormComponent::paint(juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    if (background.isValid())
        g.drawImage(background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(), clip.getX(), clip.getY(),
            clip.getWidth(), clip.getHeight());
    else
        g.fillAll(juce::Colours::white);
    const int width = getWidth();
    const float height = static_cast<float>(getHeight());
    if (measurement != nullptr && width > 0) {
        const auto& envelope = measurement->waveform;
        const std::int64_t n = envelope.size;
        for (int x = clip.getX(); n > 0 && x < clip.getRight(); ++x) {
            // Scales the pixel to an envelope entry: with 1000 entries in 500 pixels, x = 250
            // reads entry 500.
            const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) * n / width, 0, n - 1);
            const float v = envelope.data[index];
            g.setColour(v >= clipLevel ? juce::Colours::red : juce::Colours::lightblue);
            // The bar is centred vertically: at height 100, a value of 0.5 runs from 25 to 75.
            const float top = (height - v * height) * 0.5f;
            g.drawVerticalLine(x, top, top + v * height);
        }
    }
    if (isTimerRunning()) {
        g.setColour(juce::Colours::lightgrey);
        // After a timer repaint the clip's last column is the capture position. The next strip
        // starts one pixel to its left and so wipes this line.
        g.drawVerticalLine(clip.getRight() - 1, 0.0f, height);
    }
}

void WaveFormComponent::timerCallback()
{
    if (measurement == nullptr || measurement->recording == nullptr)
        return;
    // The newly captured frames, copied while the recording is as it was captured: once the
    // capture has ended, the measurement job moves the samples and the processing replaces them
    // on their threads. The capture may report more frames than the recording holds (a longer
    // capture into a shorter buffer); nothing beyond the recording is ever read.
    if (const auto length = measurement->recording->copyCapturedFrames(frames, readings->getCapturedFrames()))
        recordingLength = *length;
    const std::int64_t total = recordingLength;
    auto& envelope = measurement->waveform;
    const std::int64_t n = envelope.size;
    if (total <= 0 || n <= 0)
        return;
    const std::int64_t captured = std::clamp<std::int64_t>(static_cast<std::int64_t>(frames.size()), 0, total);
    const std::int64_t last = std::clamp<std::int64_t>(lastFrameCount, 0, total);
    // Restarts at the column holding the last frame seen, which may have been incomplete: 1000
    // entries over 480000 frames with 4800 seen give column 10.
    const std::int64_t first = std::max<std::int64_t>(0, n * last / total);
    // The last entry stays empty, as the envelope has always been drawn.
    const std::int64_t end = std::min<std::int64_t>(n * captured / total, n - 1);
    const double framesPerColumn = static_cast<double>(total) / static_cast<double>(n);
    for (std::int64_t c = first; c < end; ++c) {
        const auto e
            = std::min<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(c + 1) * framesPerColumn), total);
        // The window is cut off at the recording's start. With 480 frames per column, column 10
        // ends at frame 5280 and takes the peak from 3232 on, so neighbouring windows overlap.
        const auto s = std::max<std::int64_t>(e - windowFrames, 0);
        envelope.data[c] = halvotoolbox::findAbsMax(frames.data() + s, static_cast<std::uint32_t>(e - s));
    }
    const std::int64_t width = getWidth();
    const int x0 = static_cast<int>(width * last / total) - 1;
    const int x1 = static_cast<int>(width * captured / total);
    repaint(x0, 0, x1 - x0 + 1, getHeight());
    lastFrameCount = static_cast<std::int32_t>(captured);
}
