// Fuzz target of the TIFF reader: any bytes, opened as a file and read row by row in several orders.
// A decode budget keeps a tiny file that claims a huge image from costing more than a few megabytes.

#include "pipeline/files/tiff/TtiffFile.h"

#include "FuzzInputFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

/// Destination bytes of one read, and bytes decoded per input in all.
constexpr uint64_t kChunkBytes = uint64_t{1} << 20;
constexpr uint64_t kBudgetBytes = uint64_t{8} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = vortal::fuzz::WriteInputFile("vortal-fuzz-tiff", ".tif", data, size);
    if (path.empty())
        return 0;
    vortal::TtiffFile tiff(path, vortal::kTiffLittleEndian, vortal::TiffOpenMode::kReadOnly);
    if (!tiff.isOpen())
        return 0;
    const uint64_t rowBytes = static_cast<uint64_t>(tiff.rowBytes());
    const int32_t length = tiff.imageLength();
    if (rowBytes == 0 || rowBytes > kChunkBytes || length <= 0)
        return 0;
    const int32_t chunkRows =
        static_cast<int32_t>(std::max<uint64_t>(1, std::min<uint64_t>(16, kChunkBytes / rowBytes)));
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * size_t(chunkRows));
    uint64_t decoded = 0;
    const auto read = [&](int32_t first, int32_t count) {
        count = std::min(count, length - first);
        if (first < 0 || count <= 0 || decoded > kBudgetBytes)
            return false;
        decoded += rowBytes * uint64_t(count);
        return tiff.readRows(rows, first, count);
    };
    // Forwards in groups, then the last rows and a middle row, which restart strips part-way.
    for (int32_t y = 0; y < length && read(y, chunkRows); y += chunkRows) {
    }
    (void)read(length - 1, 1);
    (void)read(length / 2, 2);
    (void)read(0, chunkRows);
    return 0;
}
