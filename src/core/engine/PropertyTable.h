#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vortal {

/// The property families: each exported get or put member serves one family of tags.
enum class PropertyFamily : uint8_t
{
    kLong,         ///< GetPropLong / PutPropLong
    kDefLong,      ///< GetPropDefaultLong / PutPropDefaultLong
    kEnable,       ///< GetPropEnable / PutPropEnable
    kDefEnable,    ///< GetPropDefaultEnable / PutPropDefaultEnable
    kDouble,       ///< GetPropDouble / PutPropDouble
    kDefDouble,    ///< GetPropDefaultDouble / PutPropDefaultDouble
    kRect,         ///< GetPropRect / PutPropRect
    kStr,          ///< GetPropStr / PutPropStr
    kStrEx,        ///< GetPropStrEx / PutPropStrEx
    kStruct,       ///< GetPropStructEx / PutPropStructEx
    kData,         ///< GetPropData
    kAvailable,    ///< PropertyAvailable
    kOperation,    ///< DoOperation
};

/// Which directions of a family a tag serves.
enum class PropertyAccess : uint8_t
{
    kGetPut,
    kGetOnly,
    kPutOnly,
};

/// Where a served tag's value lives and how it travels on the way; one interpreter (PropertyInterpreter)
/// reads the rows.
enum class PropertyStore : uint8_t
{
    kImage,          ///< a hub value keyed by the current image
    kGlobal,         ///< an unkeyed hub value
    kImageType,      ///< the image-type map over `id` and the palette type `altId`
    kTimes128,       ///< stored times 128, read back shifted right by 7
    kChannel,        ///< 0..5 pass, any other value is 0, both ways
    kNetworkState,   ///< 1, 2 and 3 read as 1, 2 and 4, anything else as 5
    kNegatedAngle,   ///< a 16.16 angle kept with its sign inverted
    kHueChoice,      ///< the highlight id `id` when the scan source selection is 2, else the midtone `altId`
    kEngineField,    ///< a field of the engine object (`id` names which: EngineField)
    kConstant,       ///< the constant `id`
    kActivity,       ///< 1 while a Synchronize of the engine waits
    kImageRect,      ///< the image's rectangle (300 dpi); its put marks the lifted image invalid
    kReferenceRect,  ///< an image rectangle reported at 300 dpi
    kPixelRect,      ///< a global pixel rectangle; the put keeps the size only
    kInchRect,       ///< an unkeyed inch rectangle (put only)
    kExtent,         ///< the scan area of the selected source at 300 dpi
    kOwnResRect,     ///< an image rectangle at its own resolution
    kFileName,       ///< the final file name
    kDeviceName,     ///< get: the opened device's name; put: the engine's selected device name
    kWideText,       ///< a global NUL-terminated wide text
    kHuePair,        ///< the image's colour-cast pair (`id` or `altId` as for kHueChoice)
    kPixelLocation,  ///< the caller's pointer, keyed by the current image
    kHistogram,      ///< a 4096-entry table of the current image
    kUnsupported,    ///< served, always error 23
    kDoOperation,    ///< `id` = 1 keyed by the current image
    kNothing,        ///< accepted, does nothing
    kNegotiation,    ///< the network negotiation
};

/// The engine fields behind kEngineField rows.
enum class EngineField : int32_t
{
    kJpegQuality,
    kJpegProgressive,
    kMultiPageFile,
    kFinalDestination,
    kFinalDC,
    kPdfQuality,
    kVersion,
};

/// One tag served by one family.
struct PropertyRow
{
    int32_t tag;
    PropertyFamily family;
    PropertyAccess access;
    PropertyStore store;
    int32_t id;        ///< the hub id, engine field or constant the row reaches
    int32_t altId = 0; ///< the second id of a row that has one (palette type, midtone hue)
};

/// The property tags 1 to 107: their names, validity and the rows of what each family serves.
namespace PropertyTable {

inline constexpr int32_t kFirstTag = 1;
inline constexpr int32_t kLastTag = 107;
/// Width of every name in the log lines.
inline constexpr std::size_t kNameWidth = 25;

/// The row of the tag in the family; null when the family does not serve the tag.
const PropertyRow* find(int64_t tag, PropertyFamily family);
/// The tag's name padded with blanks to 25 characters; 25 dashes for a number outside 1 to 107.
std::string_view paddedName(int64_t tag);
/// True for tags 1 to 89, 93 to 97, 99 to 104 and 106.
bool valid(int64_t tag);
/// The tag that a change of the hub id reports to the client; 0 when the id has none.
int32_t tagOfChangedValue(int32_t id);
/// The property value ids the engine follows to report their changes.
std::span<const int32_t> followedValueIds();
/// Every row, in tag order (for tests and the fuzz target).
std::span<const PropertyRow> rows();

} // namespace PropertyTable

} // namespace vortal
