// Speed of the TIFF codec against libtiff on the same pictures, decoding and encoding, for every coder:
// uncompressed, PackBits, LZW, LZW with predictor 2 and modified Huffman; 8 and 16 bits; one strip and
// strips of 16 rows. Each row reports the bytes per second of ours and "vs_libtiff": libtiff's best time
// over ours, both measured in turns on the same file right after (above 1.0, ours is faster).
//
// Ours reads and writes through `TtiffFile` in groups of 64 rows, as the file source and the spool do;
// libtiff reads and writes whole strips (TIFFReadEncodedStrip, TIFFWriteEncodedStrip), its fastest way.
// Decoding reads a file that libtiff wrote; encoding writes the same pixels into two new files. libtiff maps
// a file it reads into memory and decodes from the mapping, where ours reads it with read() through a
// 256 KiB buffer (a mapped file turns a file cut short under the reader into a crash); decoding rows also
// report "vs_libtiff_read", against libtiff reading with read() too. One row places our rows 8 bytes ahead
// of the file's bytes within a page, where the kernel's copy into them is slow.

#include "pipeline/files/tiff/TtiffFile.h"
#include "tools/TiffOracle.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {

using vortal::tifftest::TiffCase;

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1536;
constexpr uint32_t kManyStripRows = 16;
/// Rows per read or write call, as the scan-from-file source and the spool move them.
constexpr int32_t kGroupRows = 64;
constexpr size_t kPage = 4096;
constexpr size_t kFirstStripOffset = 8;
/// Turns of ours and libtiff for the ratio; the best of each counts.
constexpr int kTurns = 5;

struct BenchCase
{
    const char* coder;
    uint16_t compression;
    uint16_t predictor;
    uint16_t bits;
    bool oneStrip;
    /// When not 0, our rows lie this many bytes ahead of the file's strip bytes within a page (a strip at
    /// offset 8 read into a heap block at 16 past a page), where the kernel copies reads slowly.
    uint32_t rowsAhead = 0;
};

TiffCase tiffCase(const BenchCase& b)
{
    TiffCase c;
    c.compression = b.compression;
    c.predictor = b.predictor;
    c.bits = b.bits;
    if (b.bits == 1) { // a page of text: one sample, twice the width and height
        c.samples = 1;
        c.width = 2 * kWidth;
        c.height = 2 * kHeight;
        c.photometric = 0;
    } else {
        c.samples = 3;
        c.width = kWidth;
        c.height = kHeight;
        c.photometric = 2;
    }
    c.rowsPerStrip = b.oneStrip ? c.height : kManyStripRows;
    return c;
}

/// A photograph-like picture: smooth shading in 8 x 6 pixel steps, with one bit of noise in two of three
/// 64 x 64 blocks (16-bit samples: the shading in the high byte, noise in the two low bits).
std::vector<uint8_t> photo(const TiffCase& c)
{
    std::vector<uint8_t> pixels(c.rowBytes() * c.height);
    uint32_t state = 7;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
            for (uint32_t s = 0; s < 3; ++s) {
                state = state * 1103515245u + 12345u;
                const uint32_t base = (x / 8 + y / 6 + s * 40) & 0xFF;
                const bool noisy = (x / 64 + y / 64) % 3 != 0;
                const size_t i = size_t(y) * c.width + x;
                if (c.bits == 8) {
                    pixels[i * 3 + s] = uint8_t(noisy ? base + ((state >> 29) & 1) : base);
                } else {
                    const uint16_t v = uint16_t(base << 8 | (noisy ? (state >> 28) & 3 : 0));
                    std::memcpy(&pixels[(i * 3 + s) * 2], &v, 2);
                }
            }
    return pixels;
}

/// A page of text: lines of black strokes of 1 to 24 pixels between white gaps, and white margins.
std::vector<uint8_t> page(const TiffCase& c)
{
    std::vector<uint8_t> pixels(c.rowBytes() * c.height, 0);
    uint32_t state = 11;
    const auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (uint32_t y = 0; y < c.height; ++y) {
        if (y % 48 >= 30)
            continue; // the gap between two lines of text
        uint8_t* row = pixels.data() + y * c.rowBytes();
        for (uint32_t x = 200 + next(40); x < c.width - 200;) {
            const uint32_t stroke = 1 + next(24);
            for (uint32_t k = 0; k < stroke && x + k < c.width; ++k)
                row[(x + k) / 8] |= uint8_t(0x80 >> ((x + k) % 8));
            x += stroke + 2 + next(60);
        }
    }
    return pixels;
}

struct Prepared
{
    TiffCase c;
    std::vector<uint8_t> pixels;
    std::filesystem::path input;  ///< written by libtiff: what both decode
    std::filesystem::path ours;   ///< what our encoder writes
    std::filesystem::path theirs; ///< what libtiff's encoder writes
    std::vector<uint8_t> rowsStore;
    std::span<uint8_t> rows;      ///< a group of rows for our calls
    std::vector<uint8_t> strip;   ///< one strip for libtiff's calls
};

std::filesystem::path benchPath(const TiffCase& c, const char* what)
{
    return std::filesystem::temp_directory_path() / ("vortal-tiff-bench-" + c.name() + "-" + what + ".tif");
}

Prepared prepare(const BenchCase& b)
{
    Prepared p;
    p.c = tiffCase(b);
    p.pixels = b.bits == 1 ? page(p.c) : photo(p.c);
    p.input = benchPath(p.c, "input");
    p.ours = benchPath(p.c, "ours");
    p.theirs = benchPath(p.c, "libtiff");
    const size_t groupBytes = p.c.rowBytes() * kGroupRows;
    p.rowsStore.resize(groupBytes + 2 * kPage);
    size_t start = 0;
    if (b.rowsAhead != 0) // libtiff writes the first strip at offset 8; rows of 64 keep the page offset
        start = (kPage - reinterpret_cast<uintptr_t>(p.rowsStore.data()) % kPage + kFirstStripOffset +
                 b.rowsAhead) % kPage;
    p.rows = std::span<uint8_t>(p.rowsStore).subspan(start, groupBytes);
    p.strip.resize(p.c.rowBytes() * p.c.rowsPerStrip);
    return p;
}

bool decodeOurs(Prepared& p)
{
    vortal::TtiffFile tiff(p.input, vortal::kTiffLittleEndian, vortal::TiffOpenMode::kReadOnly);
    const int32_t length = tiff.imageLength();
    for (int32_t y = 0; y < length; y += kGroupRows)
        if (!tiff.readRows(p.rows, y, std::min(kGroupRows, length - y)))
            return false;
    return tiff.isOpen() && length > 0;
}

bool decodeLibtiffWith(Prepared& p, const char* mode)
{
    TIFF* tif = TIFFOpen(p.input.c_str(), mode);
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s)
        ok = TIFFReadEncodedStrip(tif, s, p.strip.data(), tmsize_t(p.strip.size())) > 0;
    TIFFClose(tif);
    return ok;
}

/// libtiff as it reads by default: the file mapped into memory, strips decoded straight from the mapping.
bool decodeLibtiff(Prepared& p)
{
    return decodeLibtiffWith(p, "r");
}

/// libtiff reading the file with read(), as ours does (its "m" mode: no mapping).
bool decodeLibtiffRead(Prepared& p)
{
    return decodeLibtiffWith(p, "rm");
}

bool encodeOurs(Prepared& p)
{
    const TiffCase& c = p.c;
    vortal::TtiffFile tiff(p.ours, vortal::kTiffLittleEndian, vortal::TiffOpenMode::kCreate);
    tiff.setImageWidth(int32_t(c.width));
    tiff.setImageLength(int32_t(c.height));
    tiff.setBitsPerSample(c.bits);
    tiff.setSamplesPerPixel(c.samples);
    tiff.setRowsPerStrip(int32_t(c.rowsPerStrip));
    tiff.setCompression(c.compression);
    tiff.setPredictor(c.predictor);
    tiff.setPhotometric(c.photometric);
    if (!tiff.writeDirectory())
        return false;
    const auto pixels = std::span<const uint8_t>(p.pixels);
    for (int32_t y = 0; y < int32_t(c.height); y += kGroupRows) {
        const int32_t n = std::min(kGroupRows, int32_t(c.height) - y);
        if (!tiff.writeRows(pixels.subspan(size_t(y) * c.rowBytes(), size_t(n) * c.rowBytes()), y, n))
            return false;
    }
    return tiff.close() == vortal::kTiffOk;
}

bool encodeLibtiff(Prepared& p)
{
    const TiffCase& c = p.c;
    TIFF* tif = TIFFOpen(p.theirs.c_str(), "wl");
    if (tif == nullptr)
        return false;
    vortal::tifftest::libtiffSetFields(tif, c);
    bool ok = true;
    const size_t stripBytes = c.rowBytes() * c.rowsPerStrip;
    for (uint32_t s = 0; s * c.rowsPerStrip < c.height && ok; ++s) {
        const uint32_t rows = std::min(c.rowsPerStrip, c.height - s * c.rowsPerStrip);
        const uint8_t* from = p.pixels.data() + s * stripBytes;
        // libtiff differences the rows it is given in place: it gets a copy, as ours makes one per row.
        if (c.predictor != 1)
            from = static_cast<const uint8_t*>(std::memcpy(p.strip.data(), from, rows * c.rowBytes()));
        ok = TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(from), tmsize_t(rows * c.rowBytes())) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

/// Removes the files the encoders write, so that each run writes a new file (as the spool and the dumps
/// do) rather than waiting for the last run's pages to reach the disk before it can truncate them.
void removeOutputs(const Prepared& p)
{
    std::filesystem::remove(p.ours);
    std::filesystem::remove(p.theirs);
}

double secondsOf(bool (*run)(Prepared&), Prepared& p)
{
    removeOutputs(p);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run(p));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// libtiff's best time over ours, in turns.
double versusLibtiff(bool (*ours)(Prepared&), bool (*theirs)(Prepared&), Prepared& p)
{
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int i = 0; i < kTurns; ++i) {
        bestOurs = std::min(bestOurs, secondsOf(ours, p));
        bestTheirs = std::min(bestTheirs, secondsOf(theirs, p));
    }
    return bestTheirs / bestOurs;
}

void run(benchmark::State& state, const BenchCase& b, bool decode)
{
    vortal::tifftest::quietLibtiff();
    Prepared p = prepare(b);
    if (decode && !vortal::tifftest::libtiffWrite(p.input, p.c, p.pixels)) {
        state.SkipWithError("libtiff could not write the input");
        return;
    }
    bool (*ours)(Prepared&) = decode ? decodeOurs : encodeOurs;
    bool (*theirs)(Prepared&) = decode ? decodeLibtiff : encodeLibtiff;
    // Once: both sides work, and what ours wrote reads back as the picture in libtiff.
    if (!ours(p) || !theirs(p) || (!decode && vortal::tifftest::libtiffRead(p.ours).pixels != p.pixels)) {
        state.SkipWithError("a coder failed or wrote another picture");
        return;
    }
    for (auto _ : state) {
        if (!decode) {
            state.PauseTiming();
            removeOutputs(p);
            state.ResumeTiming();
        }
        if (!ours(p)) {
            state.SkipWithError("our coder failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.pixels.size()));
    state.counters["vs_libtiff"] = versusLibtiff(ours, theirs, p);
    if (decode)
        state.counters["vs_libtiff_read"] = versusLibtiff(ours, decodeLibtiffRead, p);
    for (const auto& path : {p.input, p.ours, p.theirs})
        std::filesystem::remove(path);
}

const bool kRegistered = [] {
    const BenchCase cases[] = {
        {"none", vortal::kTiffCompressionNone, 1, 8, false},
        {"none", vortal::kTiffCompressionNone, 1, 8, true},
        {"none", vortal::kTiffCompressionNone, 1, 16, false},
        {"none", vortal::kTiffCompressionNone, 1, 16, true},
        {"none-rows-8-ahead", vortal::kTiffCompressionNone, 1, 8, true, 8},
        {"packbits", vortal::kTiffCompressionPackBits, 1, 8, false},
        {"packbits", vortal::kTiffCompressionPackBits, 1, 8, true},
        {"packbits", vortal::kTiffCompressionPackBits, 1, 16, false},
        {"packbits", vortal::kTiffCompressionPackBits, 1, 16, true},
        {"lzw", vortal::kTiffCompressionLzw, 1, 8, false},
        {"lzw", vortal::kTiffCompressionLzw, 1, 8, true},
        {"lzw", vortal::kTiffCompressionLzw, 1, 16, false},
        {"lzw", vortal::kTiffCompressionLzw, 1, 16, true},
        {"lzw-predictor", vortal::kTiffCompressionLzw, 2, 8, false},
        {"lzw-predictor", vortal::kTiffCompressionLzw, 2, 8, true},
        {"mh", vortal::kTiffCompressionMh, 1, 1, false},
        {"mh", vortal::kTiffCompressionMh, 1, 1, true},
    };
    for (bool decode : {true, false})
        for (const BenchCase& b : cases) {
            const std::string name = std::string(decode ? "Decode" : "Encode") + "/" + b.coder + "/" +
                                     std::to_string(b.bits) + "-bit/" +
                                     (b.oneStrip ? "one-strip" : "strips-of-16");
            benchmark::RegisterBenchmark(name.c_str(), [b, decode](benchmark::State& state) {
                run(state, b, decode);
            })->Unit(benchmark::kMillisecond);
        }
    return true;
}();

} // namespace
