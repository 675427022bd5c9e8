/*
 * Keeps the toolbox's result codes in a single macro list, from which the enumeration here and the
 * name table behind the two lookup functions are both generated, so a code and its text cannot
 * drift apart. Whoever expands the list supplies a macro taking a name and a number. The list must
 * run from 0 upwards without gaps, because the lookup from code to name indexes the table by
 * value. A new code therefore goes at the end with the next free number, 177 as the list stands,
 * and HTB_ERR_CODE_COUNT rises to 178 with it.
 */
#pragma once

namespace halvotoolbox {

// Result codes of the C-style toolbox routines. 0 is success; every other code names
// the routine that returned it and the reason (FUNCTION_REASON). The values are part
// of the log and of stored diagnostics: never renumber.

// X-macro list: value order is the numeric value.
#define HTB_ERR_CODES(X)                                                                                               \
    X(OK, 0)                                                                                                           \
    X(GENERAL_MEM_ALLOC_ERR, 1)                                                                                        \
    X(XCORR_MEM_ALLOC_ERR, 2)                                                                                          \
    X(XCORR_FFT_MEM_ALLOC_ERR, 3)                                                                                      \
    X(XCORR_FFT_SETUP_ERR, 4)                                                                                          \
    X(XCORR_INVALID_INPUT, 5)                                                                                          \
    X(TRIM_MEM_ALLOC_ERR, 6)                                                                                           \
    X(TRIM_INVALID_INPUT, 7)                                                                                           \
    X(TRIM_HBQ_INIT_ERR, 8)                                                                                            \
    X(CHECKREC_INVALID_INPUT, 9)                                                                                       \
    X(CHECKREC_TOO_MANY_CONSECUTIVE_ZERO_SAMPLES, 10)                                                                  \
    X(CHECKREC_REC_LEVEL_TOO_LOW, 11)                                                                                  \
    X(CHECKREC_TOO_MANY_CLIPPED_SAMPLES, 12)                                                                           \
    X(CHECKREC_RECORDING_CONTAINS_NAN, 13)                                                                             \
    X(TIMEDISTEST_MEM_ALLOC_ERR, 14)                                                                                   \
    X(TIMEDISTEST_SIGNAL_PERIODS_NOT_FOUND_ERR, 15)                                                                    \
    X(TIMEDISTEST_INVALID_INPUT, 16)                                                                                   \
    X(RESAMPLINGINPLACE_INVALID_INPUT, 17)                                                                             \
    X(RESAMPLINGINPLACE_MEM_ALLOC_ERR, 18)                                                                             \
    X(RESAMPLINGINPLACE_OPEN_MEM_ALLOC_ERR, 19)                                                                        \
    X(RESAMPL_MEM_ALLOC_ERR, 20)                                                                                       \
    X(RESAMPL_OPEN_MEM_ALLOC_ERR, 21)                                                                                  \
    X(RESAMPL_INVALID_INPUT, 22)                                                                                       \
    X(REC2IMP_INVALID_INPUT, 23)                                                                                       \
    X(REC2IMP_FFT_MEM_ALLOC_ERR, 24)                                                                                   \
    X(REC2IMP_MEM_ALLOC_ERR, 25)                                                                                       \
    X(REC2IMP_FFT_SETUP_ERR, 26)                                                                                       \
    X(REC2IMP_IMP_START_IDX_DETECTION_ERROR, 27)                                                                       \
    X(REC2IMP_IMP_START_IDX_IS_NEGATIVE, 28)                                                                           \
    X(REC2IMP_HBQ_INIT_ERR, 29)                                                                                        \
    X(OCTMAGNSMOOTH_INVALID_INPUT, 30)                                                                                 \
    X(OCTMAGNSMOOTH_MEM_ALLOC_ERR, 31)                                                                                 \
    X(FIR1CPLXSMOOTH_COULD_NOT_FIND_MAX_ERR, 32)                                                                       \
    X(FIR1CPLXSMOOTH_MEM_ALLOC_ERR, 33)                                                                                \
    X(FIR1CPLXSMOOTH_INVALID_INPUT, 34)                                                                                \
    X(FIR1CPLXSMOOTH_INDEXING_ERROR, 35)                                                                               \
    X(FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR, 36)                                                                     \
    X(APPLYHALFWINDOW_INVALID_INPUT, 37)                                                                               \
    X(DISCARDROOTSINSIDERADIUS_MEM_ALLOC_ERR, 38)                                                                      \
    X(DISCARDROOTSINSIDERADIUS_INVALID_INPUT, 39)                                                                      \
    X(EXCESSPHASEROOTS_MEM_ALLOC_ERR, 40)                                                                              \
    X(EXCESSPHASEROOTS_FFT_SETUP_ERR, 41)                                                                              \
    X(EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR, 42)                                                                          \
    X(APZEROS2IMP_INVALID_INPUT, 43)                                                                                   \
    X(APZEROS2IMP_MEM_ALLOC_ERR, 44)                                                                                   \
    X(APZEROS2IMP_HBQ_INIT_ERR, 45)                                                                                    \
    X(APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED, 46)                                                          \
    X(MAGN2MINPHASE_INVALID_INPUT, 47)                                                                                 \
    X(MAGN2MINPHASE_MEM_ALLOC_ERR, 48)                                                                                 \
    X(MAGN2MINPHASE_FFT_MEM_ALLOC_ERR, 49)                                                                             \
    X(MAGN2MINPHASE_FFT_SETUP_ERR, 50)                                                                                 \
    X(FFTFILT_INVALID_INPUT, 51)                                                                                       \
    X(FFTFILT_MEM_ALLOC_ERR, 52)                                                                                       \
    X(FFTFILT_FFT_SETUP_ERR, 53)                                                                                       \
    X(FFTFILT_FFT_MEM_ALLOC_ERR, 54)                                                                                   \
    X(PWRNORMALIZE_INVALID_INPUT, 55)                                                                                  \
    X(PWRNORMALIZE_FFT_MEM_ALLOC_ERR, 56)                                                                              \
    X(PWRNORMALIZE_FFT_SETUP_ERR, 57)                                                                                  \
    X(PWRNORMALIZELOG_INVALID_INPUT, 58)                                                                               \
    X(PWRNORMALIZELOG_FFT_MEM_ALLOC_ERR, 59)                                                                           \
    X(PWRNORMALIZELOG_FFT_SETUP_ERR, 60)                                                                               \
    X(PWRNORMALIZELOG_MEM_ALLOC_ERR, 61)                                                                               \
    X(CREATEFIR1_INVALID_INPUT, 62)                                                                                    \
    X(CREATEFIR1_MEM_ALLOC_ERR, 63)                                                                                    \
    X(TIMEALIGN_MEM_ALLOC_ERR, 64)                                                                                     \
    X(TIMEALIGN_FAILED_TO_FIND_START_IDCS, 65)                                                                         \
    X(TIMEALIGN_APPLY_ALIGNMENT_WINDOW_FAILED, 66)                                                                     \
    X(TIMEALIGN_ARRAY_SHIFT_FAILED, 67)                                                                                \
    X(TIMEALIGN_INVALID_INPUT, 68)                                                                                     \
    X(IMP2SPECTRUM_INVALID_INPUT, 69)                                                                                  \
    X(IMP2SPECTRUM_MEM_ALLOC_ERR, 70)                                                                                  \
    X(IMP2SPECTRUM_FFT_MEM_ALLOC_ERR, 71)                                                                              \
    X(IMP2SPECTRUM_FFT_SETUP_ERR, 72)                                                                                  \
    X(IMPAVG_MEM_ALLOC_ERR, 73)                                                                                        \
    X(IMPAVG_INVALID_INPUT, 74)                                                                                        \
    X(MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT, 75)                                                                    \
    X(DESIGNTIMECORRFILTER_MEM_ALLOC_ERR, 76)                                                                          \
    X(DESIGNTIMECORRFILTER_INVALID_INPUT, 77)                                                                          \
    X(DESIGNTIMECORRFILTER_TRUNCATION_FAILED, 78)                                                                      \
    X(DESIGNTIMECORRFILTER_WINDOWING_FAILED, 79)                                                                       \
    X(DESIGNTIMECORRFILTER_PRERINGERR_TOO_LARGE, 80)                                                                   \
    X(REGULARIZATION_INVALID_INPUT, 81)                                                                                \
    X(REGULARIZATION_APPLY_ROLLOFF_FAILED, 82)                                                                         \
    X(FINDSPECTRUMLIMITS_INVALID_INPUT, 83)                                                                            \
    X(FINDSPECTRUMLIMITS_MEM_ALLOC_ERR, 84)                                                                            \
    X(FINDSPECTRUMLIMITS_APPLY_ROLLOFF_TO_SPECTRUM_FAILED, 85)                                                         \
    X(FINDSPECTRUMLIMITS_FAILED_TO_FIND_MINUS6DB_POINTS, 86)                                                           \
    X(FINDSPECTRUMLIMITS_FAILED_TO_FIND_MINUS12DB_POINTS, 87)                                                          \
    X(DESIGNMAGNCORRFILTER_INVALID_INPUT, 88)                                                                          \
    X(DESIGNMAGNCORRFILTER_MEM_ALLOC_ERROR, 89)                                                                        \
    X(DESIGNMINPHASEFILTERS_INVALID_INPUT, 90)                                                                         \
    X(DESIGNMINPHASEFILTERS_MEM_ALLOC_ERR, 91)                                                                         \
    X(CHANGESPECTRUMSAMPLERATE_MEM_ALLOC_ERROR, 92)                                                                    \
    X(CHANGESPECTRUMSAMPLERATE_INVALID_INPUT, 93)                                                                      \
    X(DESIGNMICCALFILTER_MEM_ALLOC_ERROR, 94)                                                                          \
    X(DESIGNMICCALFILTER_INVALID_INPUT, 95)                                                                            \
    X(WARPIMPULSERESPONSE_INVALID_INPUT, 96)                                                                           \
    X(WARPIMPULSERESPONSE_MEM_ALLOC_ERR, 97)                                                                           \
    X(WARPIMPULSERESPONSE_HBQ_INIT_ERR, 98)                                                                            \
    X(FIR2FIIR_SVD_FAILED_ERR, 99)                                                                                     \
    X(FIR2FIIR_MEM_ALLOC_ERR, 100)                                                                                     \
    X(FIR2FIIR_INVALID_INPUT, 101)                                                                                     \
    X(FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED, 102)                                                                       \
    X(FIR2FIIR_EIGENVALUES_FAILED, 103)                                                                                \
    X(FIR2FIIR_POLE_SCALING_FAILED, 104)                                                                               \
    X(FIR2FIIR_FIIR_COOK_ERR, 105)                                                                                     \
    X(FIR2FIIR_FIIR_ADD_BQ_ERR, 106)                                                                                   \
    X(FIR2FIIR_FIIR_SET_FIR_ERR, 107)                                                                                  \
    X(EXTRAPOLATEHPSTOPBAND_INVALID_INDATA, 108)                                                                       \
    X(FINDSPECTRUMENDPOINTS_INVALID_INDATA, 109)                                                                       \
    X(FINDSPECTRUMENDPOINTS_MEM_ALLOC_ERR, 110)                                                                        \
    X(CREATEBREAKPOINTS_INVALID_INDATA, 111)                                                                           \
    X(CREATEBREAKPOINTS_MEM_ALLOC_ERR, 112)                                                                            \
    X(CREATEBREAKPOINTS_UNKNOWN_PRESET, 113)                                                                           \
    X(TARGETPARAMS2SPECTRUM_INVALID_INDATA, 114)                                                                       \
    X(TARGETPARAMS2SPECTRUM_MEM_ALLOC_ERR, 115)                                                                        \
    X(SOFTCLIPSPECTRUM_INVALID_INDATA, 116)                                                                            \
    X(SOFTCLIPSPECTRUM_MEM_ALLOC_ERR, 117)                                                                             \
    X(CREATECHANNELDATA_INVALID_INPUT, 118)                                                                            \
    X(CREATECHANNELDATA_MEM_ALLOC_ERR, 119)                                                                            \
    X(CREATEQUICKVALDATA_INVALID_INPUT, 120)                                                                           \
    X(CREATEQUICKVALDATA_MEM_ALLOC_ERR, 121)                                                                           \
    X(GENERATELOGSWEEP_MEM_ALLOC_ERR, 122)                                                                             \
    X(GENERATELOGSWEEP_INVALID_INPUT, 123)                                                                             \
    X(TIMEDISTCORRECTION_INVALID_INPUT, 124)                                                                           \
    X(TIMEDISTCORRECTION_MEM_ALLOC_ERR, 125)                                                                           \
    X(TIMEDISTCORRECTION_HBQ_INIT_ERR, 126)                                                                            \
    X(TIMEDISTCORRECTION_XCORR_FAILED, 127)                                                                            \
    X(TIMEDISTCORRECTION_RESAMPLING_FAILED, 128)                                                                       \
    X(TIMEDISTCORRECTION_MAXIDX_FAILED, 129)                                                                           \
    X(TIMEDISTCORRECTION_MAXCORR_PEAK_INDISTINCT, 130)                                                                 \
    X(TIMEDISTCORRECTION_SIGNAL_START_DETECTION_FAILED, 131)                                                           \
    X(TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING, 132)                                                    \
    X(TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH, 133)                                                                \
    X(APZEROSTOIMPULSERESPONSES_INVALID_INPUT, 134)                                                                    \
    X(APZEROSTOIMPULSERESPONSES_AP_ZEROS_TO_IMP_FAILED, 135)                                                           \
    X(APZEROSTOIMPULSERESPONSES_MEM_ALLOC_ERR, 136)                                                                    \
    X(APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED, 137)                                                  \
    X(CREATEFIIRIMPULSERESPONSE_INVALID_INPUT, 138)                                                                    \
    X(CREATEFIIRIMPULSERESPONSE_MEM_ALLOC_ERR, 139)                                                                    \
    X(CREATEAUTOTARGET_MEM_ALLOC_ERR, 140)                                                                             \
    X(CREATEAUTOTARGET_INVALID_INPUT, 141)                                                                             \
    X(CREATEAUTOTARGET_FAILED_TO_FIND_COMMON_LIMITS, 142)                                                              \
    X(ABS2DB_ERR, 143)                                                                                                 \
    X(PWR2DB_ERR, 144)                                                                                                 \
    X(DB2MAGN_ERR, 145)                                                                                                \
    X(DB2PWR_ERR, 146)                                                                                                 \
    X(GAINCALIBRATION_INVALID_INPUT, 147)                                                                              \
    X(GAINCALIBRATION_MEM_ALLOC_ERR, 148)                                                                              \
    X(DELAYCALIBRATION_INVALID_INPUT, 149)                                                                             \
    X(DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX, 150)                                                             \
    X(DELAYCALIBRATION_MEM_ALLOC_ERR, 151)                                                                             \
    X(DELAYCALIBRATION_HBQ_INIT_ERR, 152)                                                                              \
    X(DETECTDATASTARTINDICESINREC_INVALID_INPUT, 153)                                                                  \
    X(DETECTDATASTARTINDICESINREC_MEM_ALLOC_ERR, 154)                                                                  \
    X(DETECTDATASTARTINDICESINREC_HBQ_INIT_ERR, 155)                                                                   \
    X(DETECTDATASTARTINDICESINREC_XCORR_FAILED, 156)                                                                   \
    X(TRUNCIMPSTARTLEVEL_INVALID_INPUT, 157)                                                                           \
    X(TRUNCIMPSTARTLEVEL_FAILED_TO_FIND_START_INDEX, 158)                                                              \
    X(TRUNCIMPSTARTLEVEL_MEM_ALLOC_ERR, 159)                                                                           \
    X(TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT, 160)                                                        \
    X(TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_HBQ_INIT_ERR, 161)                                                         \
    X(TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_FAILED_TO_FIND_START_INDEX, 162)                                           \
    X(TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_MEM_ALLOC_ERR, 163)                                                        \
    X(APPLYDELAYCALTOQVIMPS_MEM_ALLOC_ERR, 164)                                                                        \
    X(APPLYDELAYCALTOQVIMPS_INVALID_INPUT, 165)                                                                        \
    X(EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT, 166)                                                            \
    X(EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR, 167)                                                            \
    X(EXCESSPHASEZEROSFORTIMECORRFILTER_WINDOWING_FAILED, 168)                                                         \
    X(LINSPEC2LOGSPEC_INVALID_INPUT, 169)                                                                              \
    X(LINSPEC2LOGSPEC_MEM_ALLOC_ERR, 170)                                                                              \
    X(PHASECANCELLATIONCHECK_INVALID_INPUT, 171)                                                                       \
    X(PHASECANCELLATIONCHECK_MEM_ALLOC_ERR, 172)                                                                       \
    X(ESTIMATEFILTERDELAYGAIN_INVALID_INPUT, 173)                                                                      \
    X(ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR, 174)                                                                      \
    X(ESTIMATEFILTERDELAYGAIN_FFT_SETUP_ERR, 175)                                                                      \
    X(ERR_OPERATION_CANCELED, 176)

// The fixed underlying type int makes every int value valid for this type, so errCodeFromString
// may return 177 although no enumerator has that value. Being unscoped, the enumeration converts
// to int by itself, which lets a code be passed straight to errCodeToString. It also places the
// names directly in the namespace, so OK and the others are written without a prefix and no other
// declaration in halvotoolbox can reuse them as a plain variable or enumerator. Since OK is 0, a
// result used as a condition is true on failure.
enum ERR_CODE : int {
// Turns X(OK, 0) into "OK = 0," and X(XCORR_INVALID_INPUT, 5) into "XCORR_INVALID_INPUT = 5,"; the
// comma left after the last entry is allowed in an enumerator list. Each number is written out, so
// moving an entry within the list would leave its enumerator unchanged but shift its place in the
// name table, and errCodeToString would then return the wrong text. The compiler also accepts two
// enumerators with the same number, so uniqueness has to be kept by hand. The macro is undefined
// right after use to keep it out of the files that include this header.
#define HTB_ERR_ENUM(name, value) name = value,
    HTB_ERR_CODES(HTB_ERR_ENUM)
#undef HTB_ERR_ENUM
};

/** Number of defined codes (0 .. HTB_ERR_CODE_COUNT-1). */
inline constexpr int HTB_ERR_CODE_COUNT = 177;

/**
 * Name of a code, e.g. "REC2IMP_INVALID_INPUT". For a value outside the table the text
 * "ERR_CODE <value> not defined", held in a per-thread buffer that the next such call on
 * the same thread overwrites. Any thread.
 */
const char* errCodeToString(int code);

/** The code whose name equals `name` ignoring letter case; HTB_ERR_CODE_COUNT (177) when none does or name is null. */
ERR_CODE errCodeFromString(const char* name);

} // namespace halvotoolbox
