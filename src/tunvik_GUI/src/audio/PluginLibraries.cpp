/*
 * Finds plug-in libraries in folders, checks them and turns each accepted one into a PluginHolder.
 * loadPluginLibraries chooses the folders, searchPluginDlls pairs them with manifest hashes, and
 * loadPluginDll opens each file through loadDynamicLibraryEx before asking it for a plug-in
 * object. The order inside the loader is fixed: copy, compare the digest, find an unused
 * descriptor name, then map. A refusal travels back as a holder without a plug-in, so one bad
 * library does not end the search.
 */
#include "audio/PluginLibraries.h"

#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/KeyValuePairs.h"
#include "utils/Log.h"
#include "utils/NativeException.h"
#include "utils/RegularFile.h"
#include "utils/Settings.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace halvo::audio {

namespace {

constexpr juce::int64 maxManifestBytes = 64 * 1024;

// Loops because write may take only part of the data. A result of 0 counts as failure, as retrying
// it could go on forever.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/**
 * A sealed in-memory copy of everything source holds (at most maxPluginLibraryBytes; a file
 * that grew past it while read gives -1 with errno EFBIG): nothing can change the copy after this returns,
 * so its digest describes what the loader maps. -1 when the kernel offers no sealed memory
 * files or the copy fails.
 */
int sealedCopyOf(int source)
{
    // MFD_ALLOW_SEALING has to be given at creation, otherwise the F_ADD_SEALS call below fails.
    FileDescriptor copy(::memfd_create("halvo-plugin", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0)
        return -1;
    std::string buffer(1 << 16, '\0');
    juce::int64 copied = 0;
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        copied += n;
        // Counted while reading, because the file may grow after its size was checked on opening.
        // EFBIG tells loadDynamicLibraryEx to refuse the file instead of falling back to its own
        // descriptor.
        if (copied > maxPluginLibraryBytes) {
            errno = EFBIG;
            return -1;
        }
        if (!writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n)))
            return -1;
    }
    // Sealing comes after the last write, since F_SEAL_WRITE blocks further ones. F_SEAL_SEAL then
    // fixes the set of seals itself.
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return -1;
    return copy.release();
}

juce::String descriptorPath(int fd)
{
    return "/proc/self/fd/" + juce::String(fd);
}

/**
 * The dynamic loader knows libraries by the name they were opened with: a descriptor number
 * reused after another library was loaded through it would hand back that library. Moves
 * fd to a number no loaded library is known by and answers it (-1 when none is free).
 */
int descriptorWithUnusedName(int fd)
{
    // Takes ownership of fd: it is either returned, replaced by a duplicate or closed. If the name
    // of descriptor 7 is already known to the loader, the file moves to the lowest free number
    // from 8 up and is tested again, for at most 64 rounds.
    for (int attempt = 0; attempt < 64; ++attempt) {
        void* loaded = ::dlopen(descriptorPath(fd).toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (loaded == nullptr)
            return fd;
        ::dlclose(loaded); // only the reference RTLD_NOLOAD added
        // Duplicated before the old number is closed, because the in-memory copy has no other name
        // and would vanish with its last descriptor.
        const int higher = ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        ::close(fd);
        if (higher < 0)
            return -1;
        fd = higher;
    }
    ::close(fd);
    return -1;
}

/** The folder of a "DllPaths" token: enclosing double quotes removed; invalid when not absolute. */
std::optional<juce::File> folderOfToken(const juce::String& token)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    const juce::String path = token.length() >= 2 && token.startsWithChar('"') && token.endsWithChar('"')
        ? token.substring(1, token.length() - 1)
        : token;
    if (!juce::File::isAbsolutePath(path))
        return std::nullopt;
    return juce::File(path);
}

// Does nothing for a library without a "SetLogPath" export. The settings keys come from the file
// name: VeskoHalvoIO.so reads "VeskoHalvoIO_LogTarget" and "VeskoHalvoIO_LogLevel", and without
// them logs to VeskoHalvoIO.log in the Logs folder at level 40000.
void setLibraryLogPath(const PluginHolder& holder, const juce::File& file)
{
    using SetLogPathFunction = void (*)(const char*, std::uint32_t, std::int32_t);
    const auto setLogPath = reinterpret_cast<SetLogPathFunction>(holder.getPluginFunction("SetLogPath"));
    if (setLogPath == nullptr)
        return;
    const juce::String name = file.getFileNameWithoutExtension();
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    const juce::String defaultTarget
        = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile(name + ".log").getFullPathName();
    const juce::String target = settings->getValue(name + "_LogTarget", defaultTarget);
    const std::int32_t level = pluginLogLevelNumber(settings->getValue(name + "_LogLevel", "ERROR"));
    // Held in a local so that the pointer stays valid during the call; the size passed leaves out
    // the terminating zero.
    const std::string utf8 = target.toStdString();
    callGuarded([&] { setLogPath(utf8.c_str(), static_cast<std::uint32_t>(utf8.size()), level); });
    HALVO_LOG(halvo::log::Trace, "AudioManager: Plugin log path set to '" << target << "'");
}

} // namespace

juce::StringArray splitDllPaths(const juce::String& value)
{
    juce::StringArray tokens;
    // The value "/opt/my io" /srv/io, with its first path in quotes, gives two tokens. The quotes
    // stay on the first, and folderOfToken removes them later.
    tokens.addTokens(value, " \t\r\n", "\"");
    tokens.removeEmptyStrings(false);
    return tokens;
}

std::optional<juce::String> readPluginManifestHash(const juce::File& manifest)
{
    const auto read = readRegularFile(manifest.getFullPathName(), maxManifestBytes);
    if (!read.bytes) {
        HALVO_LOG(
            halvo::log::Warning, "AudioManager: manifest '" << manifest.getFullPathName() << "' refused: " << read.why);
        return std::nullopt;
    }
    const std::string& bytes = *read.bytes;
    const std::optional<juce::String> utf8 = utf8ToString(bytes);
    if (!utf8)
        return std::nullopt;
    const juce::String& text = *utf8;
    // Each line-break character becomes its own separator, so a CRLF ending only adds an empty
    // item between two pairs.
    const auto pairs = parseKeyValuePairs(text.replaceCharacters("\r\n", ";;"));
    const juce::String hash = pairs.getValue("hash", {}).trim();
    // The result must not be empty, because loadDynamicLibraryEx takes an empty hash as "do not
    // check". The placeholder can never equal a hexadecimal digest, so a manifest without a hash
    // leads to refusal.
    return hash.isEmpty() ? juce::String("dummyhash") : hash;
}

std::int32_t pluginLogLevelNumber(const juce::String& name)
{
    static const std::pair<const char*, std::int32_t> levels[] = {{"TRACE", 0}, {"DEBUG", 10000}, {"INFO", 20000},
        {"WARN", 30000}, {"ERROR", 40000}, {"FATAL", 50000}, {"OFF", 60000}};
    // Names are compared exactly, so "error" in lower case gives -1.
    for (const auto& [levelName, number] : levels)
        if (name == levelName)
            return number;
    return -1;
}

void* loadDynamicLibraryEx(const juce::File& file, const juce::String& expectedHash)
{
    const juce::String path = file.getFullPathName();
    try {
        juce::String why;
        FileDescriptor source(openRegularFile(path, maxPluginLibraryBytes, why));
        if (source.get() < 0) {
            HALVO_LOG(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=" << why << " '" << path << "'");
            return nullptr;
        }
        // The sealed copy is what gets checked and mapped; without sealed memory files the
        // file's own descriptor is used for both, which still checks the very file that is mapped.
        FileDescriptor image(sealedCopyOf(source.get()));
        if (image.get() < 0) {
            // The fallback is for systems without sealed memory files. A copy that broke off
            // midway has moved the read position, so it is set back to the start; a file that
            // cannot be rewound is refused.
            if (errno == EFBIG || ::lseek(source.get(), 0, SEEK_SET) != 0) {
                HALVO_LOG(
                    halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=cannot be read '" << path << "'");
                return nullptr;
            }
            image.reset(::dup(source.get()));
        }
        source.reset();

        // This has to come before dlopen, which already runs the library's initialisers. The
        // comparison is exact, so a hash in upper case does not match.
        if (expectedHash.isNotEmpty() && sha512HexOfDescriptor(image.get()) != expectedHash) {
            HALVO_LOG(halvo::log::Error, "Failed loading plugin '" << path << "', hash mismatch!");
            return nullptr;
        }

        // Ownership passes through descriptorWithUnusedName into "named", which keeps the number
        // open until dlopen has finished and closes it on every way out.
        const int fd = descriptorWithUnusedName(image.release());
        const FileDescriptor named(fd);
        if (fd < 0) {
            HALVO_LOG(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=no free descriptor name");
            return nullptr;
        }
        // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call,
        // and RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
        // afterwards.
        void* handle = ::dlopen(descriptorPath(fd).toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            HALVO_LOG(halvo::log::Warning,
                "AudioManager: Failed to load DLL, @ERR=" << (error != nullptr ? error : "unknown"));
        }
        return handle; // the mapping outlives the descriptor
    } catch (...) {
        HALVO_LOG(halvo::log::Error, "AudioManager: loadDynamicLibraryEx unknown exception");
        return nullptr;
    }
}

std::unique_ptr<PluginHolder> loadPluginDll(const juce::File& file, const juce::String& expectedHash)
{
    // A refusal is a holder with a null plug-in and no library, not a null pointer, so callers
    // test getPlugin().
    auto refused = [] { return std::make_unique<PluginHolder>(nullptr, false, 0); };
    const juce::String filter(pluginLibraryNameFilter);
    if (filter.isNotEmpty() && !file.getFileNameWithoutExtension().equalsIgnoreCase(filter)) {
        HALVO_LOG(halvo::log::Info, "AudioManager: Skipping DLL due to name filter");
        return refused();
    }
    const juce::String path = file.getFullPathName();
    HALVO_LOG(halvo::log::Trace, "AudioManager: Checking DLL '" << path << "'");
    void* library = loadDynamicLibraryEx(file, expectedHash);
    if (library == nullptr)
        return refused();
    // A library that is not accepted is closed at once, the way a released holder closes it.
    auto close = [library] { PluginHolder(nullptr, false, 0, library).release(); };

    using GetFunction = tunvik_io::Plugin* (*)(std::uint32_t);
    const auto get = reinterpret_cast<GetFunction>(::dlsym(library, "GetVersionedPluginObject"));
    if (get == nullptr) {
        HALVO_LOG(halvo::log::Trace, "AudioManager: DLL entry point not found");
        close();
        return refused();
    }

    const ScopedSeTranslator translator;
    const auto lowest
        = static_cast<std::int64_t>(static_cast<int>(FeatureHolder::getFeature(lowestPluginVersionKey, 4)));
    tunvik_io::Plugin* plugin = nullptr;
    std::uint32_t version = tunvik_io::currentInterfaceVersion;
    try {
        // Asks for the newest interface first and stops at the first version that yields an
        // object: with a current version of 5 and a lowest of 4 it tries 5, then 4. The counter is
        // signed and 64 bits wide so that it can step below 0 and end the loop even when the
        // lowest version is 0 or negative.
        for (std::int64_t v = tunvik_io::currentInterfaceVersion; v >= lowest && v >= 0 && plugin == nullptr; --v) {
            version = static_cast<std::uint32_t>(v);
            plugin = callGuarded([&] { return get(version); });
        }
    } catch (const std::exception& e) {
        // An exception ends the negotiation; lower versions are not tried after it.
        HALVO_LOG(halvo::log::Error, "AudioManager: plugin '" << path << "' failed while instantiated: " << e.what());
        plugin = nullptr;
    }
    if (plugin == nullptr) {
        HALVO_LOG(halvo::log::Error, "Failed loading plugin '" << path << "', plugin is not of supported versions");
        close();
        return refused();
    }
    HALVO_LOG(halvo::log::Trace, "AudioManager: Plugin instantiated");
    // From here on the holder owns both object and library, so close() must not be called any
    // more.
    auto holder = std::make_unique<PluginHolder>(plugin, false, version, library);
    // A failure to set the log path is only logged, and the plug-in stays loaded.
    try {
        setLibraryLogPath(*holder, file);
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "AudioManager: SetLogPath of '" << path << "' failed: " << e.what());
    }
    return holder;
}

void searchPluginDlls(const juce::File& folder, bool withManifests, std::vector<std::unique_ptr<PluginHolder>>& plugins)
{
    HALVO_LOG(halvo::log::Info,
        "Searching for plugin DLLs (API version=" << tunvik_io::currentInterfaceVersion << ") in '"
                                                  << folder.getFullPathName() << "'...");
    std::vector<std::pair<juce::File, juce::String>> pluginFolders;
    if (withManifests) {
        // Manifests are looked for at every depth, and the folder of each is later searched with
        // its subfolders. A library below two such folders is therefore tried once against each
        // hash.
        for (const auto& entry : juce::RangedDirectoryIterator(
                 folder, true, "plugin", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
            if (const auto hash = readPluginManifestHash(entry.getFile()))
                pluginFolders.emplace_back(entry.getFile().getParentDirectory(), *hash);
    } else {
        pluginFolders.emplace_back(folder, juce::String());
    }
    for (const auto& [pluginFolder, hash] : pluginFolders)
        for (const auto& entry : juce::RangedDirectoryIterator(pluginFolder, true, "*.so",
                 juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::noCycles)) {
            // Directories are included in the listing so that one named like a library leaves a
            // warning instead of being passed over silently.
            if (entry.isDirectory()) {
                HALVO_LOG(halvo::log::Warning,
                    "AudioManager: Failed to load DLL, @ERR=not a regular file '" << entry.getFile().getFullPathName()
                                                                                  << "'");
                continue;
            }
            auto holder = loadPluginDll(entry.getFile(), hash);
            if (holder->getPlugin() == nullptr)
                continue;
            HALVO_LOG(halvo::log::Info, "Loaded plugin DLL '" << entry.getFile().getFileName() << "'");
            plugins.push_back(std::move(holder));
        }
}

void loadPluginLibraries(bool withManifests, std::vector<std::unique_ptr<PluginHolder>>& plugins)
{
    const juce::String paths = SettingsManager::Props::getInstance()->getUserSettings()->getValue("DllPaths", {});
    // Only a truly empty setting selects the Plugins folder. A value of nothing but blanks gives
    // no tokens, so no folder is searched at all.
    if (paths.isEmpty()) {
        searchPluginDlls(getApplicationDirectory(ApplicationDirectory::Plugins), withManifests, plugins);
        return;
    }
    for (const auto& token : splitDllPaths(paths)) {
        if (const auto folder = folderOfToken(token))
            searchPluginDlls(*folder, false, plugins);
        else
            HALVO_LOG(halvo::log::Warning, "AudioManager: DllPaths entry '" << token << "' is no absolute folder path");
    }
}

} // namespace halvo::audio
