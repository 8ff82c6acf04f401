#pragma once

// The one door to qpdf. qpdf 11's headers cannot be compiled as C++20 by clang over libstdc++ 12 (a
// std::vector of a class still being defined), so the file that includes them is compiled as C++17 and
// sees only this header, which keeps to what C++17 and C++20 share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vortal::kit {

/// One page holding one image, drawn over the whole page.
struct QpdfImagePage
{
    int32_t width = 0;  ///< image pixels across
    int32_t height = 0; ///< image pixels down
    bool colour = false;  ///< DeviceRGB, else DeviceGray
    bool bilevel = false; ///< 1-bit Flate data, else 8-bit JPEG (DCT) data
    double pageWidth = 0.0;  ///< points
    double pageHeight = 0.0; ///< points
};

enum class QpdfResult
{
    kOk,
    kUnreadable,    ///< the existing document cannot be read, or qpdf refused to write it
    kNoMemory,
    kOutputRefused, ///< `beginOutput` answered false
    kWriteFailed,   ///< writing stopped: `output` answered false, or qpdf failed while writing
};

/// Hands the encoded image's bytes to the given writer, in order; false when they cannot be had.
using QpdfImageBytes = std::function<bool(const std::function<void(const unsigned char*, size_t)>&)>;
/// Takes the document's bytes in order; false when they could not be written.
using QpdfOutput = std::function<bool(const unsigned char*, size_t)>;

/// Makes a document (a new one, or the one in `existingFile` when that is not empty), adds `page`
/// with the image whose bytes `image` gives, then calls `beginOutput` and writes the whole document
/// through `output`. Nothing is written before the document was read and the page made.
QpdfResult writeDocumentWithImagePage(const std::string& existingFile, const QpdfImagePage& page,
                                      const QpdfImageBytes& image, const std::function<bool()>& beginOutput,
                                      const QpdfOutput& output);

} // namespace vortal::kit
