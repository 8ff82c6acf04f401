/*
 * Answers which row describes a property tag in a given family: where the value lives, which
 * directions are served and which id it reaches. The rows, the names and the ids whose changes are
 * reported are written out as constants. From them the compiler works out an index by tag and
 * family, the padded names and a flat list of followed ids. The public functions at the end just
 * read these tables, so they keep no state and need no order of calls. The tag number ties the
 * tables together, so adding a tag means keeping the rows, the name list and valid() in step by
 * hand.
 */
#include "core/engine/PropertyTable.h"

#include "core/base/MessageIds.h"

#include <algorithm>
#include <array>

namespace vortal {

namespace {

using F = PropertyFamily;
using A = PropertyAccess;
using S = PropertyStore;

// Lets an engine field share the id column with hub ids and constants. The number means an engine
// field only in a row whose store is kEngineField: kJpegQuality becomes 0, the same number that
// rows without an id carry, so read the store before the id.
constexpr int32_t E(EngineField field)
{
    return static_cast<int32_t>(field);
}

/// One row per tag and family, in tag order.
constexpr PropertyRow kRows[] = {
    {1, F::kLong, A::kGetPut, S::kImageType, kIMimageType, kIMpaletteType},
    {1, F::kDefLong, A::kGetPut, S::kImageType, kIMdefImageType, kIMdefPaletteType},
    {2, F::kLong, A::kGetOnly, S::kImage, kIMscanbedID},
    {3, F::kLong, A::kGetPut, S::kImage, kIMhighlight},
    {3, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefHighlight},
    {4, F::kLong, A::kGetPut, S::kImage, kIMshadow},
    {4, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefShadow},
    {5, F::kLong, A::kGetPut, S::kImage, kIMmidtoneGamma},
    {5, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefMidtoneGamma},
    {6, F::kDouble, A::kGetPut, S::kImage, kIMgamma},
    {6, F::kDefDouble, A::kGetPut, S::kGlobal, kIMdefGamma},
    {7, F::kLong, A::kGetPut, S::kImage, kIMwhiteLevel},
    {7, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefWhiteLevel},
    {8, F::kLong, A::kGetPut, S::kImage, kIMblackLevel},
    {8, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefBlackLevel},
    {9, F::kLong, A::kGetPut, S::kImage, kIMbrightness},
    {9, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefBrightness},
    {10, F::kLong, A::kGetPut, S::kImage, kIMcontrast},
    {10, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefContrast},
    {11, F::kDouble, A::kGetPut, S::kImage, kIMsaturation},
    {11, F::kDefDouble, A::kGetPut, S::kGlobal, kIMdefSaturation},
    {12, F::kDouble, A::kGetPut, S::kHueChoice, kIMhueHighlightX, kIMhueMidtoneX},
    {13, F::kDouble, A::kGetPut, S::kHueChoice, kIMhueHighlightY, kIMhueMidtoneY},
    {14, F::kDefEnable, A::kGetPut, S::kGlobal, kIMhistogramEnable},
    {15, F::kDefEnable, A::kGetPut, S::kGlobal, kIMhistogramEnable},
    {16, F::kRect, A::kGetPut, S::kImageRect, kIMimageRect},
    {17, F::kRect, A::kGetOnly, S::kReferenceRect, kIMreferenceRect},
    {18, F::kDouble, A::kGetPut, S::kImage, kIMscale},
    {18, F::kDefDouble, A::kGetPut, S::kGlobal, kIMdefScale},
    {19, F::kLong, A::kGetPut, S::kImage, kIMmirror},
    {20, F::kLong, A::kGetPut, S::kImage, kIMorientation},
    {21, F::kLong, A::kPutOnly, S::kImage, kIMorientationDelta},
    {22, F::kDouble, A::kGetPut, S::kNegatedAngle, kIMsmallAngleRotation},
    {23, F::kDouble, A::kPutOnly, S::kImage, kIMsmallAngleDelta},
    {24, F::kDouble, A::kGetOnly, S::kNegatedAngle, kIMsmallAngleRotation},
    {25, F::kLong, A::kGetPut, S::kImage, kIMfinalResolution},
    {25, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefFinalResolution},
    {26, F::kEnable, A::kGetPut, S::kImage, kIMautoExpose},
    {26, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefAutoExpose},
    {26, F::kOperation, A::kPutOnly, S::kDoOperation, kIMdoAutoExpose},
    {27, F::kEnable, A::kGetPut, S::kImage, kIMretinex},
    {27, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefRetinex},
    {27, F::kDouble, A::kGetPut, S::kImage, kIMretinexStrength},
    {27, F::kDefDouble, A::kGetPut, S::kGlobal, kIMdefRetinexStrength},
    {28, F::kEnable, A::kGetPut, S::kImage, kIMshadowClipAlarm},
    {28, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefShadowClipAlarm},
    {29, F::kEnable, A::kGetPut, S::kImage, kIMhighlightClipAlarm},
    {29, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefHighlightClipAlarm},
    {30, F::kEnable, A::kGetPut, S::kImage, kIMautoColor},
    {30, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefAutoColor},
    {30, F::kOperation, A::kPutOnly, S::kDoOperation, kIMdoAutoColor},
    {31, F::kEnable, A::kGetPut, S::kImage, kIMenhancedColor},
    {31, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefEnhancedColor},
    {31, F::kOperation, A::kPutOnly, S::kNothing, 0},
    {32, F::kEnable, A::kGetPut, S::kImage, kIMfadedColor},
    {32, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefFadedColor},
    {33, F::kEnable, A::kGetPut, S::kImage, kIMautoThreshold},
    {33, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefAutoThreshold},
    {33, F::kOperation, A::kPutOnly, S::kDoOperation, kIMdoAutoThreshold},
    // Only per-image publishers of the black-is-zero switch exist, so it is keyed by the current image.
    {34, F::kLong, A::kGetPut, S::kImage, kIMblackIsZero},
    {34, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefBlackIsZero},
    {35, F::kLong, A::kGetPut, S::kTimes128, kIMblackWhiteThreshold},
    {35, F::kDefLong, A::kGetPut, S::kTimes128, kIMdefaultBlackWhiteThreshold},
    {36, F::kLong, A::kGetPut, S::kChannel, kIMblackWhiteScanChannel},
    {36, F::kDefLong, A::kGetPut, S::kChannel, kIMdefBlackWhiteScanChannel},
    {37, F::kLong, A::kGetPut, S::kImage, kIMinvertColors},
    {37, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefInvertColors},
    {38, F::kLong, A::kGetPut, S::kImage, kIMsharpenLevel},
    {38, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefSharpenLevel},
    {39, F::kLong, A::kGetPut, S::kImage, kIMnoiseReduction},
    {39, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefNoiseReduction},
    {40, F::kLong, A::kGetPut, S::kImage, kIMdustAndScratchLevel},
    {40, F::kDefLong, A::kGetPut, S::kGlobal, kIMdefDustAndScratchLevel},
    {40, F::kEnable, A::kGetPut, S::kImage, kIMdustAndScratchEnable},
    {40, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefDustAndScratch},
    {41, F::kEnable, A::kGetPut, S::kImage, kIMkodachrome},
    {41, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefKodachrome},
    {41, F::kAvailable, A::kGetOnly, S::kGlobal, kIMkodachromeAvailable},
    {42, F::kLong, A::kGetOnly, S::kImage, kIMrescanPassesNeeded},
    {43, F::kEnable, A::kGetPut, S::kImage, kIMdemoire},
    {43, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefDemoire},
    {44, F::kEnable, A::kGetPut, S::kImage, kIMdeepPixel},
    {44, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefDeepPixel},
    {45, F::kEnable, A::kGetPut, S::kImage, kIMhwDustAndScratchEnable},
    {45, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefHWDustAndScratch},
    {45, F::kAvailable, A::kGetOnly, S::kGlobal, kIMhwDustAndScratchAvailable},
    {46, F::kEnable, A::kGetPut, S::kImage, kIMs3L},
    {46, F::kDefEnable, A::kGetPut, S::kGlobal, kIMdefS3L},
    {46, F::kAvailable, A::kGetOnly, S::kGlobal, kIMs3LAvailable},
    {47, F::kLong, A::kGetPut, S::kGlobal, kIMcaptureResolution},
    {48, F::kLong, A::kGetPut, S::kGlobal, kIMcaptureResMode},
    {49, F::kRect, A::kGetPut, S::kPixelRect, kIMrenderRect},
    {50, F::kRect, A::kGetPut, S::kPixelRect, kIMthumbnailRect},
    {51, F::kDouble, A::kGetPut, S::kGlobal, kIMborderSize},
    {52, F::kLong, A::kGetPut, S::kGlobal, kIMrenderMode},
    {53, F::kLong, A::kGetPut, S::kGlobal, kIMautoFindGrouping},
    {54, F::kLong, A::kGetPut, S::kGlobal, kIMautoFindAlgorithm},
    {55, F::kEnable, A::kGetPut, S::kGlobal, kIMautoType},
    {56, F::kEnable, A::kGetPut, S::kGlobal, kIMautoOrientation},
    {57, F::kEnable, A::kGetPut, S::kGlobal, kIMautoStraighten},
    {58, F::kLong, A::kGetPut, S::kGlobal, kIMpipelineMode},
    {59, F::kEnable, A::kGetPut, S::kGlobal, kIMuserInterface},
    {60, F::kLong, A::kGetOnly, S::kActivity, 0},
    {61, F::kLong, A::kGetOnly, S::kConstant, 12},
    {62, F::kLong, A::kGetOnly, S::kConstant, 9600},
    {63, F::kLong, A::kGetPut, S::kEngineField, E(EngineField::kJpegQuality)},
    {64, F::kEnable, A::kGetPut, S::kEngineField, E(EngineField::kJpegProgressive)},
    {65, F::kEnable, A::kGetPut, S::kEngineField, E(EngineField::kMultiPageFile)},
    {66, F::kLong, A::kGetPut, S::kEngineField, E(EngineField::kFinalDestination)},
    {67, F::kLong, A::kGetPut, S::kGlobal, kIMfinalFileType},
    {68, F::kStr, A::kGetPut, S::kFileName, kIMfinalFileName},
    {68, F::kStrEx, A::kGetPut, S::kFileName, kIMfinalFileName},
    {69, F::kLong, A::kGetPut, S::kEngineField, E(EngineField::kFinalDC)},
    {70, F::kStr, A::kGetPut, S::kDeviceName, kIMhwDeviceName},
    {70, F::kStrEx, A::kGetPut, S::kDeviceName, kIMhwDeviceName},
    {71, F::kLong, A::kGetOnly, S::kGlobal, kIMhwScannerType},
    // GetPropStr answers the firmware and model texts as GetPropStrEx does.
    {72, F::kStr, A::kGetOnly, S::kWideText, kIMhwFirmwareVersion},
    {72, F::kStrEx, A::kGetOnly, S::kWideText, kIMhwFirmwareVersion},
    {73, F::kStr, A::kGetOnly, S::kWideText, kIMhwModelString},
    {73, F::kStrEx, A::kGetOnly, S::kWideText, kIMhwModelString},
    {74, F::kLong, A::kGetOnly, S::kGlobal, kIMbornOnDate},
    {75, F::kLong, A::kGetOnly, S::kGlobal, kIMscanCount},
    {76, F::kLong, A::kGetPut, S::kGlobal, kIMlampTimeout},
    {77, F::kLong, A::kGetOnly, S::kGlobal, kIMhwOpticalResolution},
    {78, F::kLong, A::kGetOnly, S::kGlobal, kIMhwMaxResolution},
    {79, F::kAvailable, A::kGetOnly, S::kGlobal, kIMhwDetectEndOfPage},
    {80, F::kLong, A::kGetOnly, S::kNetworkState, kIMnetworkState},
    {81, F::kLong, A::kGetOnly, S::kGlobal, kIMscanSourceReady},
    {82, F::kLong, A::kGetPut, S::kGlobal, kIMscanSourceSelection},
    {83, F::kAvailable, A::kGetOnly, S::kGlobal, kIMadfAvailable},
    {84, F::kAvailable, A::kGetOnly, S::kGlobal, kIMadfDuplex},
    {85, F::kLong, A::kGetPut, S::kGlobal, kIMqumTemplateNumber},
    {86, F::kRect, A::kGetOnly, S::kExtent, 0},
    {87, F::kLong, A::kGetPut, S::kGlobal, kIMnetworkMode},
    {87, F::kOperation, A::kPutOnly, S::kNegotiation, 0},
    {88, F::kRect, A::kGetOnly, S::kOwnResRect, kIMfinalSize},
    {89, F::kStruct, A::kGetPut, S::kHuePair, kIMhueHighlightXY, kIMhueMidtoneXY},
    {93, F::kLong, A::kGetOnly, S::kImage, kIMhistogramPixCount},
    {94, F::kData, A::kGetOnly, S::kHistogram, kIMhistogramDataRed},
    {95, F::kData, A::kGetOnly, S::kHistogram, kIMhistogramDataGreen},
    {96, F::kData, A::kGetOnly, S::kHistogram, kIMhistogramDataBlue},
    {97, F::kLong, A::kGetOnly, S::kImage, kIMhistogramBWPixCount},
    {98, F::kData, A::kGetOnly, S::kHistogram, kIMhistogramBWData},
    {99, F::kData, A::kGetOnly, S::kUnsupported, 0},
    {100, F::kStruct, A::kPutOnly, S::kPixelLocation, kIMpixelLocation},
    {101, F::kLong, A::kGetOnly, S::kEngineField, E(EngineField::kVersion)},
    {102, F::kEnable, A::kGetPut, S::kGlobal, kIMautoPunchHoleRemoval},
    {103, F::kEnable, A::kGetPut, S::kGlobal, kIMautoRemoveBlankPages},
    {104, F::kLong, A::kGetOnly, S::kImage, kIMblankPageStatus},
    {105, F::kRect, A::kPutOnly, S::kInchRect, kIMselectionRect},
    {106, F::kLong, A::kGetPut, S::kEngineField, E(EngineField::kPdfQuality)},
};

// Position gives the tag: entry i names tag i + 1, so "tImageType" at 0 is tag 1 and "tLastTag" at
// 106 is tag 107. The placeholders hold the places of tags 90 to 92. Inserting or dropping a name
// shifts all names after it. One name too many does not compile, but one too few leaves an empty
// last entry, which comes out as 25 blanks.
constexpr std::array<std::string_view, PropertyTable::kLastTag> kNames = {
    "tImageType", "tScanbedID", "tHighlight", "tShadow", "tMidtoneGamma", "tGamma", "tWhiteLevel",
    "tBlackLevel", "tBrightness", "tContrast", "tSaturation", "tHueX", "tHueY", "tHistogramData",
    "tHistogramDataBW", "tImageRect", "tReferenceRect", "tScale", "tMirror", "tOrientation",
    "tOrientationDelta", "tSmallAngleRotation", "tSmallAngleDelta", "tSkewAngle", "tFinalResolution",
    "tAutoExpose", "tRetinex", "tShadowClipAlarm", "tHighlightClipAlarm", "tAutoColor", "tEnhancedColor",
    "tFadedColor", "tAutoThreshold", "tBlackIsZero", "tBlackWhiteThreshold", "tBlackWhiteScanChannel",
    "tInvertColors", "tSharpenLevel", "tNoiseReduction", "tDustAndScratch", "tKodachrome",
    "tRescanPassesNeeded", "tDemoire", "tDeepPixel", "tHWDustAndScratch", "tS3L", "tCaptureResolution",
    "tCaptureResMode", "tRenderRect", "tThumbnailRect", "tBorderSize", "tRenderMode", "tAutoFindGrouping",
    "tAutoFindAlgorithm", "tAutoType", "tAutoOrientation", "tAutoStraighten", "tPipelineMode",
    "tUserInterface", "tActivity", "tMinResolution", "tMaxResolution", "tJPEGQuality", "tJPEGProgressive",
    "tMultiPageFile", "tFinalDestination", "tFinalFileType", "tFinalFileName", "tFinalDC", "tDeviceName",
    "tHWScannerType", "tHWFirmwareVersion", "tHWModelString", "tBornOnDate", "tScanCount", "tLampTimeout",
    "tHWOpticalResolution", "tHWMaxResolution", "tHWDetectEndOfPage", "tNetworkState", "tScanSourceReady",
    "tScanSourceSelection", "tADF", "tADFDuplex", "tQUMTemplateNumber", "tExtent", "tNetworkMode",
    "tFinalSize", "tHueXY", "tPlaceholder3", "tPlaceholder4", "tPlaceholder5", "tHistogramPixCount",
    "tHistogramDataRed", "tHistogramDataGreen", "tHistogramDataBlue", "tHistogramBWPixCount",
    "tHistogramBWDataThreshold", "tPixel", "tPixelLocation", "tVersion", "tAutoPunchHoleRemoval",
    "tAutoRemoveBlankPages", "tBlankPageStatus", "tSelectionRect", "tPdfQuality", "tLastTag",
};

/// The names padded to 25 characters, made once at compile time.
struct PaddedNames
{
    // Has one entry more than there are names, so that a tag number is directly its index and
    // index 0 is free for numbers that are no tag. An entry is exactly 25 characters with no
    // terminating NUL, so a reader has to carry the width along with the pointer.
    std::array<std::array<char, PropertyTable::kNameWidth>, PropertyTable::kLastTag + 1> text{};

    constexpr PaddedNames()
    {
        // The blanks must go in before the names, because the copy below writes just a name's own
        // characters and whatever it does not reach stays as it is. "tADF" fills 4 places and
        // keeps 21 blanks.
        for (auto& name : text)
            name.fill(' ');
        text[0].fill('-');
        // Names count from 0 and tags from 1, hence the shift: kNames[2], "tHighlight", lands in
        // text[3]. A name may have at most kNameWidth characters; "tHistogramBWDataThreshold" has
        // exactly 25 and gets no blank. A longer one would write past its entry, which stops the
        // build because kPadded is a constant expression.
        for (std::size_t i = 0; i < kNames.size(); ++i)
            std::copy(kNames[i].begin(), kNames[i].end(), text[i + 1].begin());
    }
};

// Being constexpr, the table exists before any code runs, so paddedName() can be called even while
// other static objects are being initialised.
constexpr PaddedNames kPadded;

// Pairs a hub id with the tag it is reported under. Two ids may share a tag, as the highlight and
// midtone forms of hue X both report 12. The pairs are not the reverse of kRows:
// kIMhistogramBWData reports tag 15, while the row that reads it belongs to tag 98.
struct ChangedValue
{
    int32_t id;
    int32_t tag;
};

/// The tag that the change of a followed value reports.
constexpr ChangedValue kChangedValues[] = {
    {kIMimageType, 1},           {kIMhighlight, 3},           {kIMshadow, 4},
    {kIMmidtoneGamma, 5},        {kIMgamma, 6},               {kIMwhiteLevel, 7},
    {kIMblackLevel, 8},          {kIMbrightness, 9},          {kIMcontrast, 10},
    {kIMsaturation, 11},         {kIMhueHighlightX, 12},      {kIMhueMidtoneX, 12},
    {kIMhueHighlightY, 13},      {kIMhueMidtoneY, 13},        {kIMhistogramData, 14},
    {kIMhistogramBWData, 15},    {kIMimageRect, 16},          {kIMscale, 18},
    {kIMmirror, 19},             {kIMorientation, 20},        {kIMsmallAngleRotation, 22},
    {kIMfinalResolution, 25},    {kIMretinexStrength, 27},    {kIMblackWhiteThreshold, 35},
    {kIMblackWhiteScanChannel, 36}, {kIMinvertColors, 37},    {kIMsharpenLevel, 38},
    {kIMnoiseReduction, 39},     {kIMdustAndScratchLevel, 40}, {kIMrescanPassesNeeded, 42},
    {kIMhueHighlightXY, 89},     {kIMhueMidtoneXY, 89},       {kIMblankPageStatus, 104},
};

// Taken from kChangedValues, in the same order and with the same length, so a pair added there is
// followed as well and the two lists cannot drift apart. The lambda is called on the spot because
// the array has to be filled by a loop and still be a constant.
constexpr std::array<int32_t, std::size(kChangedValues)> kFollowedIds = [] {
    std::array<int32_t, std::size(kChangedValues)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = kChangedValues[i].id;
    return ids;
}();

// Counts the families as 13 from the last enumerator, so kOperation has to stay last in
// PropertyFamily. A family added after it would fall outside the index, and find() would answer
// null for it.
constexpr std::size_t kFamilies = static_cast<std::size_t>(PropertyFamily::kOperation) + 1;

/// For each tag and family, one more than the index of the row that serves it (0: none), so that a lookup
/// is one read. The first row of a tag and family serves it.
constexpr auto kRowIndex = [] {
    std::array<std::array<uint16_t, kFamilies>, PropertyTable::kLastTag + 1> index{};
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        // A negative tag or one above kLastTag would index outside the array here, which cannot be
        // evaluated in a constant expression and so fails to compile.
        uint16_t& entry = index[static_cast<std::size_t>(kRows[i].tag)][static_cast<std::size_t>(kRows[i].family)];
        // Keeps the earlier row when a tag and family occur twice; the later one would still
        // appear in rows() but find() would not reach it. Storing i + 1 keeps row 0 apart from the
        // empty mark: tag 1 with kLong gets 1, tag 1 with kDefLong gets 2.
        if (entry == 0)
            entry = static_cast<uint16_t>(i + 1);
    }
    return index;
}();

// Entries go up to the number of rows and are held in 16 bits; a larger table would wrap and point
// lookups at wrong rows.
static_assert(std::size(kRows) < 0xffff);
// Catches in particular a row with tag 0, which fits into the index without an error but which
// find() rejects, so the row would be unreachable.
static_assert(std::all_of(std::begin(kRows), std::end(kRows), [](const PropertyRow& row) {
    return row.tag >= PropertyTable::kFirstTag && row.tag <= PropertyTable::kLastTag;
}));

} // namespace

namespace PropertyTable {

// Looks at tag and family, not at direction: tag 2 with kLong yields its row for a put as well,
// although that row is kGetOnly, so the caller has to check access itself. The pointer leads into
// the constant table and stays valid for the whole run.
const PropertyRow* find(int64_t tag, PropertyFamily family)
{
    const auto column = static_cast<std::size_t>(family);
    // The range is tested on the signed 64-bit value before the cast below, as a negative tag
    // would turn into a huge index. The column test covers a family value that is not one of the
    // enumerators.
    if (tag < kFirstTag || tag > kLastTag || column >= kFamilies)
        return nullptr;
    const uint16_t entry = kRowIndex[static_cast<std::size_t>(tag)][column];
    // Undoes the shift made when the index was built: entry 3, for tag 2 with kLong, means
    // kRows[2].
    return entry != 0 ? &kRows[entry - 1] : nullptr;
}

// Accepts any number and yields 25 characters in each case, which keeps log columns aligned. The
// view is not NUL-terminated, so it must be used with its length.
std::string_view paddedName(int64_t tag)
{
    const std::size_t index = tag >= kFirstTag && tag <= kLastTag ? static_cast<std::size_t>(tag) : 0;
    return {kPadded.text[index].data(), kNameWidth};
}

// The ranges are written by hand and not drawn from kRows. Tags 98 and 105 have rows and can be
// found, yet answer false here, so a true result and a served tag are separate questions. Tags 90
// to 92 and 107 have names but neither a row nor validity.
bool valid(int64_t tag)
{
    return (tag >= 1 && tag <= 89) || (tag >= 93 && tag <= 97) || (tag >= 99 && tag <= 104) || tag == 106;
}

// Searches the pairs from the front and takes the first match, so an id listed twice would report
// its earlier tag.
int32_t tagOfChangedValue(int32_t id)
{
    for (const ChangedValue& changed : kChangedValues) {
        if (changed.id == id)
            return changed.tag;
    }
    // Tags start at 1, so 0 cannot be mistaken for one.
    return 0;
}

std::span<const int32_t> followedValueIds()
{
    return kFollowedIds;
}

// The position of a row in this span is its index entry less one, and pointers from find() lead
// into the same array.
std::span<const PropertyRow> rows()
{
    return kRows;
}

} // namespace PropertyTable

} // namespace vortal
