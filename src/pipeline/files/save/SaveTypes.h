#pragma once

#include <cstdint>

namespace vortal {

/// The final file types (the values of `kIMfinalFileType`).
enum SaveType : int32_t
{
    kSaveKitFormat3 = 0,  ///< TIFF, uncompressed; pages can be appended
    kSaveKitFormat17 = 1, ///< TIFF, LZW; pages can be appended
    kSaveKitFormat56 = 2, ///< TIFF, CMYK
    kSaveBmp = 3,
    kSaveJpeg = 4,
    kSaveKitFormat1 = 5,  ///< PCX
    kSaveKitFormat2 = 6,  ///< GIF
    kSaveKitFormat80 = 7, ///< JPEG 2000
    kSaveKitFormat75 = 8, ///< PNG
    kSaveNoFile9 = 9,
    kSaveNoFile10 = 10,
    kSaveNoFile11 = 11,
    kSaveBmpDeep = 12,
    kSavePdf = 13,        ///< PDF; pages can be appended
};

/// Image types (`kIMimageType`).
enum SaveImageType : int32_t
{
    kImageLineArt = 0,
    kImageHalftone = 1,
    kImageGrey = 2,
    kImageColour = 3,
    kImageType4 = 4, ///< a colour type that the JPEG and PDF saves treat as colour
};

} // namespace vortal
