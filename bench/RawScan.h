#pragma once

// The floor of every scan benchmark: the simulated scanner's own read loop (`readScanData` until the image
// ends: the scanner's formula and nothing else), and the heap in use for peak-memory counters.

#include "platform/driver/SimulatedScanner.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace vortal::bench {

struct RawScan
{
    double seconds = 0;
    int64_t lines = 0;
};

/// Scan set-up, reads of chunks of about `chunkBytes`, end, over a fixed RGB image of the given size. With
/// `fd` open, each chunk is also written there one after the other (the floor of a scan that stores).
inline RawScan scanRaw(int32_t width, int32_t height, int32_t bits, int64_t chunkBytes, int fd = -1)
{
    SimulatedScannerConfig config;
    config.image = SimulatedImage{width, height, SimulatedImage::kRgb, bits};
    config.fixedImage = true;
    SimulatedScanner scanner(config);
    RawScan scan;
    const auto began = std::chrono::steady_clock::now();
    (void)scanner.scanInit(ScanInitRecord{});
    (void)scanner.finalScanInit();
    const int64_t bytesPerLine = config.image.bytesPerLine();
    std::vector<uint8_t> buffer(static_cast<size_t>(chunkBytes / bytesPerLine * bytesPerLine));
    for (;;) {
        const DriverAnswer<int64_t> answer =
            scanner.readScanData(ReadRequest{0, bytesPerLine}, std::span(buffer));
        if (answer.failed() || answer.value <= 0)
            break;
        if (fd >= 0 && ::pwrite(fd, buffer.data(), static_cast<size_t>(answer.value),
                                static_cast<off_t>(scan.lines * bytesPerLine)) != answer.value)
            break;
        scan.lines += answer.value / bytesPerLine;
        benchmark::DoNotOptimize(buffer.data());
    }
    (void)scanner.scanTerm();
    scan.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return scan;
}

/// Bytes of the heap in use now.
inline int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

} // namespace vortal::bench
