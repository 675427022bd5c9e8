#pragma once
// Debug dumps of the filters that the topology handlers build: text files of one number
// per line ("value,\n") in the folder that the settings "DumpPath" or "BlobPath" name.
//
// Threading: any thread; nothing is locked, so two dumps of the same channel and rate at
// once write the same files.

#include <juce_core/juce_core.h>

#include <Eigen/Dense>

namespace halvo::topology {

/**
 * Writes every value as decimal text (9 significant digits, "." as decimal point) followed
 * by "," and a line feed, replacing file as a whole; creates the parent folder. A file that
 * cannot be written is skipped without a report.
 */
void writeVectorAsText(const Eigen::VectorXf& vector, const juce::File& file);

/**
 * The file prefix + "_" + rate + "_" + channelName + ".txt" in dumpFolder, made a legal file
 * name (quotes, @ and # , ; : < > * ^ | ? \ / removed, cut to 128 characters keeping the
 * extension), so a channel name never leads outside the folder.
 */
juce::File makeDumpFile(
    const juce::String& prefix, unsigned int sampleRate, const juce::String& channelName, const juce::File& dumpFolder);

/** When dumpFolder is not the empty juce::File: writes vector to makeDumpFile(name, rate, name, dumpFolder). */
void dumpChannelVector(
    const juce::File& dumpFolder, const juce::String& name, unsigned int sampleRate, const Eigen::VectorXf& vector);

} // namespace halvo::topology
