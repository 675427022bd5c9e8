#pragma once
// Read access to the filter set that a topology handler turns into a device blob, and the
// FIR-plus-IIR ("FIIR") form of one channel.
//
// Threading: a source is used by one thread at a time; the "FIIR" handler's workers read
// only the tap vectors it hands them, which stay valid while the source lives.

#include "dsptoolbox/lib2/fiir_design.h"

#include <juce_core/juce_core.h>

#include <Eigen/Dense>

#include <vector>

namespace halvo::topology {

/**
 * One channel in FIIR form: FIR taps, then IIR sections of four floats each in the
 * toolbox's order (a1, a2, b0, b1), which the device blobs and the filter file keep as is.
 */
struct FIIRCoefficients {
    Eigen::VectorXf fir;
    std::vector<halvotoolbox::lib2::FiirSection> sections;
};

/**
 * The FIIR form of fir with numFirTaps FIR taps and at least numIirSections sections, from
 * the toolbox's design (which gives exactly that many). A FIR with no tail beyond
 * numFirTaps (the toolbox refuses it) gives its taps zero-padded to numFirTaps and zero
 * sections. Throws std::invalid_argument for negative counts or a non-positive rate, and
 * whatever the toolbox design throws (non-finite taps, failed eigenvalue iteration).
 */
FIIRCoefficients designFiirFromFir(const Eigen::VectorXf& fir, int numFirTaps, int numIirSections, double sampleRate);

/** The channels of one filter set, numbered 0 to getNumChannels() - 1. */
class IFIRSource {
public:
    virtual ~IFIRSource() = default;
    /** Channel's FIR taps at sampleRate (0: the source's default rate); valid while the source lives. */
    virtual const Eigen::VectorXf& getFIR(unsigned int channel, int sampleRate) = 0;
    /** Largest gain of the channel's filter, dB. */
    virtual double getMaxGain(unsigned int channel) = 0;
    /** Channel delay, ms. */
    virtual float getDelay(unsigned int channel) = 0;
    /** Channel gain, dB. */
    virtual float getGain(unsigned int channel) = 0;
    /** Device output channel that the channel feeds. */
    virtual unsigned int getChannelIndex(unsigned int channel) = 0;
    virtual juce::String getChannelName(unsigned int channel) = 0;
    virtual unsigned int getNumChannels() = 0;
    /** One line to the application log: 0 trace, 1 debug, 2 info, 3 warning, 4 error; other levels write nothing. */
    virtual void log(int level, const juce::String& text) = 0;
};

/** A source that also holds each channel's FIIR coefficients. */
class IFIIRSource : public IFIRSource {
public:
    /** Channel's FIIR at sampleRate (0: default rate); empty (no taps, no sections) when the set holds none. */
    virtual FIIRCoefficients getFIIR(unsigned int channel, int sampleRate) = 0;
};

} // namespace halvo::topology
