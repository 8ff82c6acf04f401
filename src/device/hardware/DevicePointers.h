#pragma once

// Typed reads of the pointer values that the device attribute cache and the hardware stages publish, one
// per kind, so that no reader casts a bare pointer. What is pointed to stays with its publisher and is
// valid as the publisher says (for the cache: until the next read of an id of the same group); null when
// nobody answers.

#include "core/base/MessageIds.h"
#include "core/base/TpixelRect.h"
#include "core/base/cCollaborator.h"
#include "platform/driver/CalibrationRecords.h"
#include "platform/driver/DeviceRecords.h"

namespace vortal {

class Ttonemap;

/// A colour matrix: kIMslideMatrix, kIMkodachromeMatrix, kIMprintMatrix, kIMhwColorMatrix,
/// kIMinterImageMatrix.
inline const ColourMatrix* ReadColourMatrix(const cCollaborator& reader, int32_t id)
{
    return static_cast<const ColourMatrix*>(reader.CoGetPointer(id));
}
/// Crosstalk terms: kIMslideMatrixCross, kIMkodachromeMatrixCross, kIMprintMatrixCross.
inline const CrosstalkTerms* ReadCrosstalkTerms(const cCollaborator& reader, int32_t id)
{
    return static_cast<const CrosstalkTerms*>(reader.CoGetPointer(id));
}
inline const InterImageCoefficients* ReadInterImageCoefficients(const cCollaborator& reader)
{
    return static_cast<const InterImageCoefficients*>(reader.CoGetPointer(kIMinterImageCoefficients));
}
inline const DensityRanges* ReadNegativeDensityRanges(const cCollaborator& reader)
{
    return static_cast<const DensityRanges*>(reader.CoGetPointer(kIMnegDensityRanges));
}
/// The luminance weights of red, green and blue.
inline const ChannelTriple* ReadLumaWeights(const cCollaborator& reader)
{
    return static_cast<const ChannelTriple*>(reader.CoGetPointer(kIMlumaWeights));
}
/// The firmware version, a NUL-terminated wide text.
inline const wchar_t* ReadFirmwareVersion(const cCollaborator& reader)
{
    return static_cast<const wchar_t*>(reader.CoGetPointer(kIMhwFirmwareVersion));
}
/// The rows of the current source's tables; their counts are kIMhwMediaParam, kIMdustScratchTableSize and
/// kIMirDustScratchTableSize (read the count first: both belong to the same read).
inline const MediaRow* ReadMediaRows(const cCollaborator& reader)
{
    return static_cast<const MediaRow*>(reader.CoGetPointer(kIMhwMediaTable));
}
inline const DustRow* ReadDustRows(const cCollaborator& reader)
{
    return static_cast<const DustRow*>(reader.CoGetPointer(kIMdustScratchTable));
}
inline const IrDustRow* ReadIrDustRows(const cCollaborator& reader)
{
    return static_cast<const IrDustRow*>(reader.CoGetPointer(kIMirDustScratchTable));
}
/// The page-analysis records (kIMpageAnalysisParam73 of them), each pair of words in the engine's order.
inline const PageRecord* ReadPageRecords(const cCollaborator& reader)
{
    return static_cast<const PageRecord*>(reader.CoGetPointer(kIMpageAnalysisParam74));
}
inline const RegionRecord* ReadPageRegion(const cCollaborator& reader)
{
    return static_cast<const RegionRecord*>(reader.CoGetPointer(kIMpageAnalysisRegion));
}
/// The page-analysis buffer (kIMpageAnalysisParam77Valid bytes and a terminating zero).
inline const uint8_t* ReadPageBuffer(const cCollaborator& reader)
{
    return static_cast<const uint8_t*>(reader.CoGetPointer(kIMpageAnalysisParam77));
}
/// The scan window in 1/300 inch.
inline const TpixelRect* ReadScanWindow(const cCollaborator& reader)
{
    return static_cast<const TpixelRect*>(reader.CoGetPointer(kIMscanWindow));
}
/// One of the device's tone curves: kIMhwLutRed, kIMhwLutGreen, kIMhwLutBlue.
inline const Ttonemap* ReadDeviceCurve(const cCollaborator& reader, int32_t id)
{
    return static_cast<const Ttonemap*>(reader.CoGetPointer(id));
}
/// The tone tables for the device.
inline const ToneTableRecord* ReadToneTables(const cCollaborator& reader)
{
    return static_cast<const ToneTableRecord*>(reader.CoGetPointer(kIMhwLutBlock));
}

} // namespace vortal
