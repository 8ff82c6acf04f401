// Fuzz target of the BMP reader: any bytes, opened as a file, then read in groups of rows, backwards and
// with a padded stride. A size budget keeps a file that claims a huge picture from costing more than a few
// megabytes: a valid file's rows are all inside it, so its size bounds what a read can ask for.

#include "device/file/BmpFileReader.h"

#include "FuzzInputFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

constexpr uint64_t kChunkBytes = uint64_t{1} << 20;
constexpr uint64_t kBudgetBytes = uint64_t{8} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path path = vortal::fuzz::WriteInputFile("vortal-fuzz-bmp", ".bmp", data, size);
    if (path.empty())
        return 0;
    vortal::BmpFileReader reader(path);
    if (!reader.isValid())
        return 0;
    // What a valid file promises: its rows lie inside it.
    const uint64_t pixels = uint64_t(reader.width()) * 3;
    if (uint64_t(reader.height()) * uint64_t(reader.bytesPerRow()) > size || pixels > kChunkBytes)
        __builtin_trap();
    const int32_t height = reader.height();
    const int32_t chunkRows = static_cast<int32_t>(std::max<uint64_t>(1, std::min<uint64_t>(16, kChunkBytes / pixels)));
    const int64_t padded = int64_t(pixels) + 5;
    std::vector<uint8_t> rows(size_t(padded) * size_t(chunkRows));
    uint64_t read = 0;
    const auto readRows = [&](int32_t first, int32_t count, int64_t stride) {
        count = std::min(count, height - first);
        if (first < 0 || count <= 0 || read > kBudgetBytes)
            return false;
        read += pixels * uint64_t(count);
        return reader.readRows(first, count, rows, stride);
    };
    for (int32_t y = 0; y < height && readRows(y, chunkRows, int64_t(pixels)); y += chunkRows) {
    }
    (void)readRows(height - 1, 1, padded);
    (void)readRows(height / 2, chunkRows, padded);
    // Requests the reader must refuse.
    if (reader.readRows(height, 1, rows, int64_t(pixels)) || reader.readRows(0, 1, rows, int64_t(pixels) - 1))
        __builtin_trap();
    reader.close();
    return 0;
}
