#include "utils/EditionConstants.h"

const EditionConstants editionConstants {
    "QVMR_Vesko", // productId
    "QVMR_Vesko", // creatorId
    "Tunvik for Vesko", // productName
    "Vesko/VESKO.png", // brandLogoPath
    "Vesko.*", // micCalFilePattern
    "", // targetCurvePattern
    "Vesko", // oemName
    false, // useCommonApplicationData
};
