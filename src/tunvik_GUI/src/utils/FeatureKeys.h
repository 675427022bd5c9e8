#pragma once
// The keys of the runtime feature registry by their role. The registry fills its defaults
// under these keys (FeatureHolder.cpp) and every reader asks for the same ones, so that a
// value given to the registry reaches the code that acts on it.

namespace halvo::features {

// Brand and titles.
inline constexpr const char* productLogo = "179867d417f050aa"; // text, "tunvik.png"
inline constexpr const char* brandLogoImage = "d9112482443e24fa"; // bytes, or an empty text for the archive's logo
inline constexpr const char* brandLogoAtLeft = "7e0de48297bce343"; // bool, true
inline constexpr const char* brandLogoShadow = "2767872a2451a25b"; // bool, true
inline constexpr const char* newProjectTitle = "2817d791211aad91"; // text, "HalvoProject_1"
inline constexpr const char* systemPageTitle = "a86d4e57a11ecadb"; // text, "System Config"
inline constexpr const char* filterFileRoot = "3a227709aa65b0fe"; // text, "Halvo"

// Modes of the whole program.
/** bool, false: toggled target, no target files, charts take no mouse input, targets not editable. */
inline constexpr const char* simplifiedFilterDesign = "625f436ca94e4770";
/**
 * bool, false: promotions and hints are asked for, "Create filters" with its hint, no Save
 * Filter, charts take no mouse input, targets not editable, no move to the export page after
 * the delay and gain calibration, only the first step reachable after a reset.
 */
inline constexpr const char* guidedMode = "96fcd0706d2dc829";
inline constexpr const char* simplifiedSoundSetup = "ed5bf4821dc33c06"; // bool, false
inline constexpr const char* exportPageInSequence = "77b30dfbd11f3eef"; // bool, true
inline constexpr const char* directFilterLoading = "fa604a2a2f738609"; // bool, false: "Create filters" also exports

// Devices and sample rates.
inline constexpr const char* highestStandardRate = "296ccb508a080577"; // int, 96000
inline constexpr const char* lowestPluginVersion = "784855521aab362b"; // int, 4
inline constexpr const char* deviceIncludePattern = "faf8bf3ca12efe75"; // text, the brand patterns
inline constexpr const char* deviceExcludePattern = "faf8bb787b90ce23"; // text, empty
inline constexpr const char* inputIncludePattern = "7e246ad9a3aa364a"; // text, empty
inline constexpr const char* inputExcludePattern = "7e2467157e0c05f8"; // text, empty
inline constexpr const char* preferredInputPattern = "cf7fbf286357e567"; // text, empty

// Sound setup page.
inline constexpr const char* customConfigurationDefault = "21408f47d4897bb9"; // bool, true
inline constexpr const char* deviceSettingsButton = "fce42da6a0b461da"; // bool, false
inline constexpr const char* deviceLayout = "868fa757536473e1"; // bool, true: the device describes the channels
inline constexpr const char* filterRateSelection = "645193028825aec7"; // bool, false

// Microphone page.
inline constexpr const char* internalMicrophonePattern = "7e24783e5a65f158"; // text, every name without "USB"
inline constexpr const char* defaultMicCalibration = "e894ac97a5062285"; // text, empty

// Output and levels page.
inline constexpr const char* initialInputLevel = "692b95748dfa6c64"; // int, 1000: 100 times the input level
inline constexpr const char* maxOutputVolume = "e285c9b34c3ce161"; // int, -1: 100 times the volume ceiling
inline constexpr const char* volumePollInterval = "d6713ca50683ccac"; // int ms, -1
inline constexpr const char* gainValueLabels = "1cf706a79a0aaad6"; // bool, false

// Measurements page.
inline constexpr const char* roomList = "da9f70c66f43decb"; // text, "Chair;Sofa;Auditorium"
inline constexpr const char* defaultRoomView = "a08579bf96f9bb18"; // text, "Top View"

// Filter design page and its charts.
inline constexpr const char* filterCurveAllowed = "85c3c86dcdbab6fb"; // bool, false: the "Filter" curve stays off
inline constexpr const char* allCurvesOff = "df7dd928c52568f"; // bool, false: true keeps the "All" curves off
inline constexpr const char* hiddenTargetButtons = "ce2ae712cdf1a467"; // bool, false
inline constexpr const char* targetsLocked = "33710c56ca76ac8a"; // bool, false: targets not editable
inline constexpr const char* targetFolder = "3b9f0a6a60c2593e"; // text, "Projects"
inline constexpr const char* saveFilterButton = "1ed12bfb4c632fb1"; // bool, false
inline constexpr const char* spectrumExportButton = "fd015f41de9d203b"; // bool, false
inline constexpr const char* delayGainButton = "53b133005ca87b7c"; // bool, false
inline constexpr const char* crossoverButton = "f661ac21905c97ce"; // bool, false

// Footer and export page.
inline constexpr const char* feedbackLink = "c2c70cca0d90847c"; // bool, false
inline constexpr const char* exportSuccessBox = "73c4cfa51f7b8a17"; // bool, false

} // namespace halvo::features
