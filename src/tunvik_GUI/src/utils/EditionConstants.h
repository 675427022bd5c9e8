#pragma once
// The constants that one edition of the program is built with: product names, the firm
// whose processors it serves (which also names its folders), the brand logo and which
// shipped files the asset archive unpacks.

/**
 * One edition's constants. Plain zero-terminated texts; fixed at build time, never
 * changed at run time, so any thread reads them without a lock.
 */
struct EditionConstants {
    const char* productId; // product identifier, shown by "/build"
    const char* creatorId; // "Creator" attribute of filter files
    const char* productName; // application name: window and message-box titles
    const char* brandLogoPath; // below "assets/img/Logos/" in the asset archive
    const char* micCalFilePattern; // regular expression of the calibration files to unpack; empty: all
    const char* targetCurvePattern; // regular expression of the target curves to unpack; empty: all
    const char* oemName; // firm name for the settings, data and projects folders; empty: none
    bool useCommonApplicationData; // application data below the all-users folder instead of the user's
};

/** The edition this build is made for. */
extern const EditionConstants editionConstants;
