#pragma once
// Installs the language file that maps the program's text identifiers to the texts the
// user sees. Code passes identifiers through the framework's translation function
// (TRANS / juce::translate): the current table answers them case-insensitively, and an
// identifier the table lacks (or every identifier, before a table is installed) shows as
// itself.
//
// Threading: installing and looking up go through the framework's lock on the current
// table; start-up installs the table on the message thread before other threads look up.

#include <juce_core/juce_core.h>

#include <memory>

namespace halvo {

/** Entry name of the language file of a language code: "assets/languages/" + lower-cased code + ".txt". */
juce::String languageFileEntryName(const juce::String& languageCode);

/**
 * A translation table read from a language file (UTF-8, with or without its signature;
 * bytes that are not UTF-8 read as U+FFFD): "language:" and "countries:" lines, quoted
 * identifier/text pairs with backslash escapes, entries with an empty identifier or text
 * skipped, a repeated identifier (compared without regard to case) replacing the earlier
 * one, every other line ignored. An entry line that lacks a closing quote of its
 * identifier or of its text is malformed and skipped like any other.
 */
std::unique_ptr<juce::LocalisedStrings> readLanguageFile(juce::InputStream& stream);

/**
 * Loads the language file of the code (start-up passes the setting "Language" followed by
 * "_generated") from the asset archive and installs it as the current translation table,
 * replacing the previous one. A code without a file falls back silently to the English
 * file at archive position 121; when that is missing too, nothing changes.
 */
void loadLanguageFile(const juce::String& languageCode);

} // namespace halvo
