// The file sources' getImage over 100-megapixel files: a 24-bit BMP, bottom-up, with unpadded rows (10000
// pixels, 30000 bytes) and with padded ones (9999 pixels, 29997 bytes in 30000-byte rows), and a 48-bit
// RGB TIFF (10000 x 10000, one uncompressed strip). Each run pulls the source in the scan job's chunks of
// 524,288 bytes and, in the same run, preads the same bytes in the same chunks (the floor); it reports both
// in MB/s and their ratio ("source_over_pread"; the target is at least 0.7), and the heap's peak during the
// pull ("peak_heap_mb", which must stay near one request, never the image). The inputs are written once into
// $TMPDIR (about 1.2 GB) and removed at exit; the first run also warms the page cache for both.

#include "device/file/TBmpFileSource.h"
#include "device/file/TTIFFileSource.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "support/TestHub.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSide = 10000;
constexpr int64_t kChunkBytes = 524288;

int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

void putLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/// The input files, written on first use and removed at exit.
struct Inputs
{
    std::filesystem::path folder;
    std::filesystem::path bmpUnpadded, bmpPadded, tiff;

    Inputs()
    {
        folder = std::filesystem::temp_directory_path() / ("vortal-filesrc-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        bmpUnpadded = folder / "unpadded.bmp";
        bmpPadded = folder / "padded.bmp";
        tiff = folder / "deep.tif";
        writeBmp(bmpUnpadded, kSide);
        writeBmp(bmpPadded, kSide - 1);
        writeTiff(tiff);
    }
    ~Inputs()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void writeBmp(const std::filesystem::path& path, int32_t width)
    {
        const uint32_t rowBytes = (24u * uint32_t(width) + 31) / 32 * 4;
        const uint64_t size = 54 + uint64_t(rowBytes) * kSide;
        uint8_t header[54] = {'B', 'M'};
        putLe(header + 2, uint32_t(size), 4);
        putLe(header + 10, 54, 4);
        putLe(header + 14, 40, 4);
        putLe(header + 18, uint32_t(width), 4);
        putLe(header + 22, uint32_t(kSide), 4);
        putLe(header + 26, 1, 2);
        putLe(header + 28, 24, 2);
        putLe(header + 38, 11811, 4);
        putLe(header + 42, 11811, 4);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(header, 1, sizeof header, file);
        std::vector<uint8_t> row(rowBytes);
        for (int32_t y = 0; y < kSide; ++y) {
            for (uint32_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<uint8_t>(i * 7 + uint32_t(y));
            std::fwrite(row.data(), 1, row.size(), file);
        }
        std::fclose(file);
    }

    static void writeTiff(const std::filesystem::path& path)
    {
        TtiffFile file(path, kTiffLittleEndian, TiffOpenMode::kCreate);
        TiffPlainLayout layout;
        layout.width = kSide;
        layout.height = kSide;
        layout.bitsPerSample = 16;
        layout.samples = 3;
        layout.photometric = kTiffPhotometricRgb;
        layout.xResolution = layout.yResolution = 300;
        file.setPlainStripLayout(layout);
        (void)file.writeDirectory();
        std::vector<uint8_t> rows(size_t(kSide) * 6 * 16);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>(i * 13);
        for (int32_t y = 0; y < kSide; y += 16)
            (void)file.writeRows(rows, y, std::min(16, kSide - y));
        (void)file.close();
    }
};

const Inputs& inputs()
{
    static const Inputs files;
    return files;
}

struct Pass
{
    double seconds = 0;
    int64_t bytes = 0;
    int64_t peakHeap = 0;
};

/// The source pulled whole in chunks, as a scan job pulls it.
Pass pullSource(TfileSource& source)
{
    Pass pass;
    const int64_t start = heapInUse();
    const auto began = Clock::now();
    if (source.init() != kErrNone)
        return pass;
    TimageMap map = source.getOutputMap();
    const int32_t chunk = static_cast<int32_t>(std::max<int64_t>(kChunkBytes / map.bytesPerLine(), 1));
    {
        TlineBuffer buffer(&map);
        if (!buffer.resize(chunk))
            return pass;
        for (;;) {
            int32_t lines = chunk;
            if (source.getImage(&lines, &buffer) != kErrNone || lines == 0)
                break;
            pass.bytes += lines * map.bytesPerLine();
            pass.peakHeap = std::max(pass.peakHeap, heapInUse() - start);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    (void)source.term();
    pass.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return pass;
}

/// The floor: the same file bytes preads in the same chunks of whole rows.
Pass preadFile(const std::filesystem::path& path, int64_t offset, int64_t rowBytes)
{
    Pass pass;
    const auto began = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return pass;
    const int64_t chunk = std::max<int64_t>(kChunkBytes / rowBytes, 1) * rowBytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    const int64_t end = offset + rowBytes * kSide;
    for (int64_t at = offset; at < end; at += chunk) {
        const ssize_t got = ::pread(fd, buffer.data(), static_cast<size_t>(std::min(chunk, end - at)), at);
        if (got <= 0)
            break;
        pass.bytes += got;
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    pass.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return pass;
}

template <typename Source>
void run(benchmark::State& state, const std::filesystem::path& path, int64_t offset, int64_t rowBytes)
{
    test::TestHub hub;
    Source source(hub.hub(), path);
    double sourceSeconds = 0, preadSeconds = 0;
    int64_t bytes = 0, peak = 0;
    for (auto _ : state) {
        const Pass floor = preadFile(path, offset, rowBytes);
        const Pass pulled = pullSource(source);
        if (pulled.bytes == 0 || floor.bytes == 0) {
            state.SkipWithError("a pass read nothing");
            return;
        }
        sourceSeconds += pulled.seconds;
        preadSeconds += floor.seconds;
        bytes += floor.bytes;
        peak = std::max(peak, pulled.peakHeap);
    }
    const double mb = double(bytes) / 1e6;
    state.counters["pread_mb_per_s"] = mb / preadSeconds;
    state.counters["source_mb_per_s"] = mb / sourceSeconds;
    state.counters["source_over_pread"] = preadSeconds / sourceSeconds;
    state.counters["peak_heap_mb"] = double(peak) / (1 << 20);
}

void BM_BmpUnpadded(benchmark::State& state)
{
    run<TBmpFileSource>(state, inputs().bmpUnpadded, 54, 3 * kSide);
}
void BM_BmpPadded(benchmark::State& state)
{
    run<TBmpFileSource>(state, inputs().bmpPadded, 54, 3 * kSide);
}
void BM_Tiff48(benchmark::State& state)
{
    // The codec writes the directory before the rows: the strip starts after it.
    TtiffFile probe(inputs().tiff, kTiffLittleEndian, TiffOpenMode::kReadOnly);
    const int64_t rowBytes = probe.rowBytes();
    const int64_t offset = int64_t(std::filesystem::file_size(inputs().tiff)) - rowBytes * kSide;
    (void)probe.close();
    run<TTIFFileSource>(state, inputs().tiff, offset, rowBytes);
}
BENCHMARK(BM_BmpUnpadded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BmpPadded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Tiff48)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
