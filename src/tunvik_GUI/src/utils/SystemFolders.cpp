/*
 * Resolves per-user, system-wide and documents folders from environment variables, with a fixed or
 * home-relative fallback for each. The per-user lookups build on getHomeFolder, and
 * getDocumentsFolder also reads a file inside getUserConfigFolder, so a changed HOME or
 * XDG_CONFIG_HOME moves its answer too. Nothing is cached, and no folder is created or checked for
 * existence.
 */
#include "utils/SystemFolders.h"
#include "utils/Utf8Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace halvo::xdg {

namespace {

// The value of an environment variable when it is an absolute path; XDG says relative
// values are invalid and must be ignored, as are empty ones.
juce::String absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return halvo::lenientUtf8ToString(value);
}

// Skips relative and empty entries and keeps the first absolute one: "conf::/opt/xdg:/etc/xdg"
// gives /opt/xdg. The fallback serves both an unset variable and a list without an absolute entry.
juce::File firstAbsoluteEntry(const char* name, const char* fallback)
{
    if (const char* value = std::getenv(name)) {
        juce::StringArray entries;
        entries.addTokens(halvo::lenientUtf8ToString(value), ":", "");
        for (const auto& entry : entries)
            if (entry.startsWithChar('/'))
                return juce::File(entry);
    }
    return juce::File(fallback);
}

} // namespace

juce::File getHomeFolder()
{
    const juce::String home = absoluteEnv("HOME");
    if (home.isNotEmpty())
        return juce::File(home);
    struct passwd entry { };
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A zero return with found still null means the user has no entry. pw_dir points into buffer,
    // so buffer must live until the path is converted.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return juce::File(halvo::lenientUtf8ToString(found->pw_dir));
    return juce::File("/");
}

juce::File getUserConfigFolder()
{
    const juce::String value = absoluteEnv("XDG_CONFIG_HOME");
    return value.isNotEmpty() ? juce::File(value) : getHomeFolder().getChildFile(".config");
}

juce::File getCommonConfigFolder()
{
    return firstAbsoluteEntry("XDG_CONFIG_DIRS", "/etc/xdg");
}

juce::File getUserDataFolder()
{
    const juce::String value = absoluteEnv("XDG_DATA_HOME");
    return value.isNotEmpty() ? juce::File(value) : getHomeFolder().getChildFile(".local/share");
}

juce::File getCommonDataFolder()
{
    return firstAbsoluteEntry("XDG_DATA_DIRS", "/usr/local/share");
}

juce::File getDocumentsFolder()
{
    const juce::File home = getHomeFolder();
    juce::StringArray lines;
    getUserConfigFolder().getChildFile("user-dirs.dirs").readLines(lines);
    for (const auto& raw : lines) {
        const juce::String line = raw.trim();
        if (!line.startsWith("XDG_DOCUMENTS_DIR="))
            continue;
        const juce::String value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        // The 5 is the length of "$HOME". Leading slashes must go because getChildFile takes an
        // absolute path as it stands: "$HOME/Docs" leaves "/Docs", then "Docs" below home.
        if (value.startsWith("$HOME"))
            return home.getChildFile(value.substring(5).trimCharactersAtStart("/"));
        if (value.startsWithChar('/'))
            return juce::File(value);
    }
    return home.getChildFile("Documents");
}

} // namespace halvo::xdg
