#pragma once
// The application's own folders: logs, plug-ins, calibration files, target curves, help
// pages, filters and dumps below one application data folder, projects below the
// user's documents folder. Callers ask by number and never compose these paths.
//
// Threading: any thread; nothing is cached, every call composes the path anew.

#include "utils/EditionConstants.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** Folder numbers; stored and passed as plain integers. */
enum class ApplicationDirectory : std::int32_t {
    Base = 0, // the application data folder itself
    Filters = 1, // "Filters"
    Projects = 2, // "Projects" in the OEM's (or "Halvo") folder of the documents folder
    Plugins = 3, // "Plugins"
    MicCalFiles = 4, // "MicCalFiles"
    Logs = 5, // "Logs"
    Wav = 6, // "Wav"
    Targets = 7, // "Targets"
    Html = 8, // "HTML"
};

/** "Halvo", or "Halvo/OEM/" followed by the edition's OEM name when it has one. */
juce::String getOemSubPath(const EditionConstants& edition = editionConstants);

/**
 * The application data folder: the per-user data folder (all-users folder when the
 * edition says so) with getOemSubPath below it. Creates nothing.
 */
juce::File getApplicationDataRoot(const EditionConstants& edition = editionConstants);

/**
 * The folder of the given number, created with its missing parents when nothing exists
 * at its path (the outcome is not checked: a later file operation fails on its own). A
 * plain file at the path is returned as it is. Numbers outside 0..8 give the empty path.
 */
juce::File getApplicationDirectory(int folder, const EditionConstants& edition = editionConstants);
juce::File getApplicationDirectory(ApplicationDirectory folder, const EditionConstants& edition = editionConstants);

/** True when the application data folder exists or could be created (start-up's first check). */
bool ensureApplicationFolderExists();
