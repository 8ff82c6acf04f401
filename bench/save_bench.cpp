// The save job with the least chain (the record's replay alone) writing a 6000 x 4000 8-bit RGB image as
// JPEG (kit quality 28 = libjpeg 90, 4:2:0, islow, no Huffman optimisation) and as PNG (zlib 6), beside the
// libraries encoding the same rows from memory with the same settings, timed in the same run
// ("ratio_to_library": the job's time over the library's), and beside the command-line peers: cjpeg
// -quality 90 and `VIPS_CONCURRENCY=1 vips copy` (each from a PPM of the image, process start included).
// Peak memory: the resident high-water mark of a JPEG save alone (reset before it through
// /proc/self/clear_refs), for heights 4000 and 16000; the record's lines are on disk then.
// Run by hand: build/normal/bench/save_bench.

#include "core/base/MessageIds.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "pipeline/files/save/TsaveToFileSequencer.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/Tpipe.h"
#include "pipeline/frame/TfullImageSource.h"
#include "support/JobRunner.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vortal;
using namespace vortal::test;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kJpegKitQuality = 28; // libjpeg 90
constexpr int kLibjpegQuality = 90;
constexpr int kZipLevel = 6;

// A fixed function of the position, so the record, the rows in memory and the PPM hold the same
// pixels. The sum is cut to its low byte: x = 200, y = 10, c = 1 gives 400 + 30 + 31 = 461, stored
// as 205.
uint8_t sample(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint8_t>((x * (c + 1) + y * 3 + ((x * y) >> 6)) & 0xFF);
}

class BenchPipe : public Tpipe
{
public:
    using Tpipe::Tpipe;
    // The chain consists of the pipe's input alone, so no image stage adds to the time of the
    // save.
    ChainBuild buildSaveChain(const IntPair*, int32_t) override { return {linkChain({input()}), kErrNone}; }
};

/// The record with the image, the folder of the outputs, the image in memory and as a PPM file.
struct Bed
{
    // The hub is declared first and therefore destroyed last, after the store and the pipe that
    // were built on it.
    TestHub hub;
    std::filesystem::path root;
    std::unique_ptr<CImageBase> store;
    std::unique_ptr<BenchPipe> pipe;
    int32_t id = 0;
    std::vector<uint8_t> rows;

    explicit Bed(int32_t height = kHeight, bool inMemory = true)
    {
        root = std::filesystem::temp_directory_path() /
               ("vortal-save-bench-" + std::to_string(::getpid()) + "-" + std::to_string(height));
        std::filesystem::create_directories(root / "VortalExpressTemp");
        // Sets a starting value for these ids before the store, the pipe and the jobs are created
        // on the hub. The JPEG quality follows separately because it is not zero.
        for (const int32_t v : {kIMpipelineMode, kIMcancelLevel, kIMbusyState, kIMactivity, kIMliftedImageValid,
                                kIMdeviceEvent, kIMdeviceEventProgress, kIMjpegProgressive, kIMmultiPageFile,
                                kIMfinalFileType, kIMhwBitDepth, kIMcurrentImageID, kIMpdfQuality})
            hub.publish(v, 0);
        hub.publish(kIMjpegQuality, kJpegKitQuality);
        store = std::make_unique<CImageBase>(hub.hub(), TempFolderPlan{root / "VortalExpressTemp",
                                                                       std::to_string(::getpid()), {}});
        id = static_cast<int32_t>(store->newImage());
        hub.publish(kIMimageType, ImageId(id), 3);
        pipe = std::make_unique<BenchPipe>(hub.hub(), id);
        TimageMap map = testMap(kFmtRgb24, kWidth, height);
        map.setXResolution(300);
        map.setYResolution(300);
        // Fills the full-resolution buffer of the record by pulling the generated source through
        // it in steps of 64 lines. The source is a local object, so it is unlinked again before
        // the constructor returns; the buffer is then spooled.
        TImageRecDest& dest = *store->findRecord(static_cast<uint32_t>(id))->buffer(kImageBuffer, kFullRes);
        TestSource source(hub.hub(), map, [](int64_t x, int64_t y, int64_t c) -> uint32_t { return sample(x, y, c); });
        (void)dest.setSource(&source);
        (void)pullChain(dest, 64);
        (void)dest.setSource(nullptr);
        (void)dest.spoolBuffer();
        // The memory benchmark stops here: the 72 MB of rows would otherwise count in the resident
        // size it measures.
        if (!inMemory)
            return;
        // The rows and the PPM use kHeight and not the height argument, so a bed with rows in
        // memory has to keep the default height to match its record.
        rows.resize(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x)
                for (int64_t c = 0; c < 3; ++c)
                    rows[static_cast<size_t>((y * kWidth + x) * 3 + c)] = sample(x, y, c);
        FILE* ppm = std::fopen((root / "in.ppm").c_str(), "wb");
        // Binary PPM header: width, height and the largest sample value, followed directly by the
        // interleaved RGB bytes.
        std::fprintf(ppm, "P6\n%d %d\n255\n", kWidth, kHeight);
        std::fwrite(rows.data(), 1, rows.size(), ppm);
        std::fclose(ppm);
    }
    ~Bed()
    {
        // The pipe goes before the store and both before the folder, so nothing still works on the
        // files when they are deleted. The error_code overload keeps remove_all from throwing out
        // of the destructor.
        pipe.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // The type is given both to the hub and to the job. Building the job is not timed, only
    // running it; a job that ends with an error returns -1 in place of a time.
    double saveSeconds(int32_t type, const char* name)
    {
        hub.set(kIMfinalFileType, type);
        TsaveToFileSequencer job(hub.hub(), id, pipe.get(), kFullRes, (root / name).wstring(), type);
        const auto start = Clock::now();
        const auto [status, steps] = runJob(job);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return status == kErrNone ? seconds : -1;
    }
};

// Built on first use and shared by the benchmarks that need the rows or the PPM, so the image is
// generated once. It is destroyed when the process ends.
Bed& bed()
{
    static Bed instance;
    return instance;
}

// Opening and closing the file is part of the time, as the buffered output reaches the file at the
// latest in fclose. The standard libjpeg error handler ends the process on a fatal error, so there
// is no failure value here.
double libjpegSeconds(const Bed& b)
{
    const auto start = Clock::now();
    FILE* out = std::fopen((b.root / "lib.jpg").c_str(), "wb");
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults needs the input colour space to be set already, and it resets the coding
    // parameters. Quality, DCT method and Huffman setting must therefore come after it. Its
    // defaults for RGB input give YCbCr with 4:2:0 subsampling.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kLibjpegQuality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop. The cast is
    // needed because the row type is not const; the library only reads the row.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(b.rows.data() + static_cast<size_t>(info.next_scanline) * kWidth * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double libpngSeconds(const Bed& b)
{
    const auto start = Clock::now();
    FILE* out = std::fopen((b.root / "lib.png").c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. The
    // struct and the file are released and -1 is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return -1;
    }
    png_init_io(png, out);
    png_set_compression_level(png, kZipLevel);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // 11811 pixels per metre is 300 dpi (300 / 0.0254 = 11811.02), the resolution given to the
    // record's map. It has to be set before png_write_info, which writes the header chunks.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, b.rows.data() + static_cast<size_t>(y) * kWidth * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// std::system goes through a shell, so the time includes starting the shell as well as the tool. A
// non-zero exit code gives -1.
double commandSeconds(const std::string& command)
{
    const auto start = Clock::now();
    const int code = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code == 0 ? seconds : -1;
}

void reportPair(benchmark::State& state, double job, double library)
{
    state.SetIterationTime(job);
    state.counters["library_s"] = library;
    state.counters["ratio_to_library"] = library > 0 ? job / library : 0;
}

// The two timings are function arguments, so C++ leaves open which of them runs first. They write
// to different files in the shared folder and do not depend on each other.
void BM_SaveJobJpeg(benchmark::State& state)
{
    Bed& b = bed();
    for (auto _ : state)
        reportPair(state, b.saveSeconds(kSaveJpeg, "job.jpg"), libjpegSeconds(b));
}
BENCHMARK(BM_SaveJobJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveJobPng(benchmark::State& state)
{
    Bed& b = bed();
    for (auto _ : state)
        reportPair(state, b.saveSeconds(kSaveKitFormat75, "job.png"), libpngSeconds(b));
}
BENCHMARK(BM_SaveJobPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

/// The peak resident size in kB since the last reset.
long peakResidentKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    // Scans for the one line of the form "VmHWM: 123456 kB". If it is not there the result stays
    // -1.
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

// Writing 5 lowers the kernel's high-water mark to the present resident size. If the file cannot
// be opened nothing is reset, and the mark still covers the earlier life of the process.
void resetPeakResident()
{
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

void BM_SaveJobJpegPeakMemory(benchmark::State& state)
{
    Bed tall(static_cast<int32_t>(state.range(0)), false);
    for (auto _ : state) {
        resetPeakResident();
        // Read straight after the reset, this is the resident size the job starts from. The job's
        // own need is the difference: a peak of 180 MB over a start of 120 MB means 60 MB.
        const long before = peakResidentKb();
        state.SetIterationTime(tall.saveSeconds(kSaveJpeg, "peak.jpg"));
        state.counters["peak_rss_mb"] = static_cast<double>(peakResidentKb()) / 1024.0;
        state.counters["rss_at_start_mb"] = static_cast<double>(before) / 1024.0;
    }
}
// The taller image has 16000 x 18000 = 288 MB of raw rows against 72 MB, so a job that held the
// whole image would show it clearly in the peak.
BENCHMARK(BM_SaveJobJpegPeakMemory)->Arg(4000)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeerCommand(benchmark::State& state, const char* tool, const char* arguments)
{
    Bed& b = bed();
    // The shell's "command -v" fails for an unknown tool, and the benchmark is then reported as
    // skipped rather than timed.
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("tool not installed");
        return;
    }
    const std::string in = (b.root / "in.ppm").string();
    std::string command = arguments;
    // Replaces each IN by the path of the PPM and then each OUT by the output folder. Both loops
    // end when find no longer meets the placeholder.
    for (size_t at; (at = command.find("IN")) != std::string::npos;)
        command.replace(at, 2, in);
    for (size_t at; (at = command.find("OUT")) != std::string::npos;)
        command.replace(at, 3, b.root.string());
    for (auto _ : state)
        state.SetIterationTime(commandSeconds(command));
}
// "-dct int" selects the accurate integer transform, the same as JDCT_ISLOW in the library run.
// The redirection works because the command goes through a shell.
BENCHMARK_CAPTURE(BM_PeerCommand, cjpeg_q90, "cjpeg", "cjpeg -quality 90 -dct int IN > OUT/cjpeg.jpg")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// The options in brackets belong to the file name in libvips. They are in single quotes so that
// the shell does not treat the brackets as a pattern; subsample-mode=on asks for the reduced
// chroma of the other JPEG runs.
BENCHMARK_CAPTURE(BM_PeerCommand, vips_jpeg, "vips",
                  "VIPS_CONCURRENCY=1 vips copy IN 'OUT/vips.jpg[Q=90,subsample-mode=on]'")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PeerCommand, vips_png, "vips", "VIPS_CONCURRENCY=1 vips copy IN 'OUT/vips.png[compression=6]'")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
