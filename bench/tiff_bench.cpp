// Decoding speed of the TIFF codec against libtiff on the same large LZW and PackBits files.
// Each benchmark reports decoded bytes per second; ours also reports "vs_libtiff", its speed over
// libtiff's measured on the same file right after.

#include "pipeline/files/tiff/TtiffFile.h"
#include "tools/TiffOracle.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vortal::tifftest::TiffCase;

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1536;
constexpr uint32_t kRowsPerStrip = 16;
/// Rows per read call, as the scan-from-file source asks for them.
constexpr int32_t kGroupRows = 64;

TiffCase benchCase(uint16_t compression)
{
    TiffCase c;
    c.compression = compression;
    c.bits = 8;
    c.samples = 3;
    c.width = kWidth;
    c.height = kHeight;
    c.rowsPerStrip = kRowsPerStrip;
    c.photometric = 2;
    return c;
}

/// A photograph-like picture: smooth shading with mild noise, so that both coders find runs and strings.
std::vector<uint8_t> picture(const TiffCase& c)
{
    std::vector<uint8_t> pixels(c.rowBytes() * c.height);
    uint32_t state = 7;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
            for (uint32_t s = 0; s < 3; ++s) {
                state = state * 1103515245u + 12345u;
                const uint32_t base = (x / 8 + y / 6 + s * 40) & 0xFF;
                const uint32_t noise = (state >> 29) & 1;
                pixels[(size_t(y) * c.width + x) * 3 + s] =
                    uint8_t(((x / 64 + y / 64) % 3 == 0) ? base : base + noise);
            }
    return pixels;
}

const std::filesystem::path& benchFile(uint16_t compression)
{
    static std::filesystem::path paths[2];
    std::filesystem::path& path = paths[compression == vortal::kTiffCompressionLzw ? 0 : 1];
    if (path.empty()) {
        path = std::filesystem::temp_directory_path() /
               ("vortal-tiff-bench-" + std::to_string(compression) + ".tif");
        const TiffCase c = benchCase(compression);
        vortal::tifftest::libtiffWrite(path, c, picture(c));
    }
    return path;
}

bool decodeOurs(const std::filesystem::path& path, std::vector<uint8_t>& rows)
{
    vortal::TtiffFile tiff(path, vortal::kTiffLittleEndian, vortal::TiffOpenMode::kReadOnly);
    const int32_t length = tiff.imageLength();
    for (int32_t y = 0; y < length; y += kGroupRows)
        if (!tiff.readRows(rows, y, std::min(kGroupRows, length - y)))
            return false;
    return tiff.isOpen();
}

bool decodeLibtiff(const std::filesystem::path& path, std::vector<uint8_t>& strip)
{
    vortal::tifftest::quietLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s)
        ok = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())) > 0;
    TIFFClose(tif);
    return ok;
}

double secondsOf(bool (*decode)(const std::filesystem::path&, std::vector<uint8_t>&),
                 const std::filesystem::path& path, std::vector<uint8_t>& buffer)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decode(path, buffer));
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void runOurs(benchmark::State& state, uint16_t compression)
{
    const auto& path = benchFile(compression);
    const TiffCase c = benchCase(compression);
    std::vector<uint8_t> rows(c.rowBytes() * kGroupRows);
    for (auto _ : state)
        if (!decodeOurs(path, rows))
            state.SkipWithError("our decode failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.rowBytes() * c.height));
    std::vector<uint8_t> strip(c.rowBytes() * kRowsPerStrip);
    state.counters["vs_libtiff"] = secondsOf(decodeLibtiff, path, strip) / secondsOf(decodeOurs, path, rows);
}

void runLibtiff(benchmark::State& state, uint16_t compression)
{
    const auto& path = benchFile(compression);
    const TiffCase c = benchCase(compression);
    std::vector<uint8_t> strip(c.rowBytes() * kRowsPerStrip);
    for (auto _ : state)
        if (!decodeLibtiff(path, strip))
            state.SkipWithError("libtiff decode failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.rowBytes() * c.height));
}

void BM_OursLzw(benchmark::State& state)
{
    runOurs(state, vortal::kTiffCompressionLzw);
}
void BM_LibtiffLzw(benchmark::State& state)
{
    runLibtiff(state, vortal::kTiffCompressionLzw);
}
void BM_OursPackBits(benchmark::State& state)
{
    runOurs(state, vortal::kTiffCompressionPackBits);
}
void BM_LibtiffPackBits(benchmark::State& state)
{
    runLibtiff(state, vortal::kTiffCompressionPackBits);
}

BENCHMARK(BM_OursLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffPackBits)->Unit(benchmark::kMillisecond);

} // namespace
