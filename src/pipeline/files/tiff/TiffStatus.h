#pragma once

#include <cstdint>

namespace vortal {

/// Status numbers of the TIFF codec. They are the codec's own, not engine error codes: `TtiffFile` reduces
/// them to true or false, and its callers choose the engine error to report. Several meanings share one
/// number; the aliases name the meaning at the place that gives it.
enum [[nodiscard]] TiffStatus : uint8_t{
    kTiffOk = 0,
    kTiffCloseFailed = 1,  ///< closing failed, or there was no file to close
    kTiffCreateFailed = 2, ///< the file could not be created
    kTiffOpenFailed = 3,   ///< the file could not be opened, or a file was already open
    kTiffReadFailed = 4,   ///< reading failed or ran short, or a seek failed
    kTiffBadData = 4,      ///< compressed data or a directory is malformed
    kTiffOutOfRange = 4,   ///< rows outside the image, or a destination too small for them
    kTiffWriteFailed = 6,  ///< writing failed or ran short
    kTiffNotTiff = 7,      ///< bad header, a required tag missing or out of range, bad strip table type
    kTiffNotOpen = 8,      ///< no file is open
    kTiffTableFull = 8,    ///< the writer's entry table is full
    kTiffNoTag = 13,       ///< the requested tag is not in the directory
    kTiffNoMemory = 14,    ///< out of memory
    kTiffUnsupported = 15, ///< compression, predictor or sample layout that the codec does not handle
};

} // namespace vortal
