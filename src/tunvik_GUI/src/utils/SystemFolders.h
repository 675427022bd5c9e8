#pragma once
// The operating system's folders that the application's own folders live in, after the
// XDG base-directory rules. Every call reads the environment anew, so HOME and the XDG_*
// variables redirect all of them (tests point them into a temporary folder).

#include <juce_core/juce_core.h>

namespace halvo::xdg {

/** $HOME, or the home folder of the user in the password database when HOME is unset. */
juce::File getHomeFolder();

/** Per-user settings: $XDG_CONFIG_HOME, or ~/.config when unset, empty or relative. */
juce::File getUserConfigFolder();

/** All-users settings: the first absolute entry of $XDG_CONFIG_DIRS, or /etc/xdg. */
juce::File getCommonConfigFolder();

/** Per-user application data: $XDG_DATA_HOME, or ~/.local/share. */
juce::File getUserDataFolder();

/** All-users application data: the first absolute entry of $XDG_DATA_DIRS, or /usr/local/share. */
juce::File getCommonDataFolder();

/**
 * The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs in the per-user
 * settings folder ("$HOME/..." or an absolute path), or ~/Documents.
 */
juce::File getDocumentsFolder();

} // namespace halvo::xdg
