// The output stages on a 6000 x 4000 image pulled in strips of 64 lines, one thread, all in one run:
// the threshold (16-bit grey to 1 bit, with and without the client histogram), the error diffusion to the
// cube and to the standard palette, the adaptive palette (analysis pass, build, render pass), the clip
// warning and the inversion. Each row times the same work written as a plain loop over the same strips
// ("speed_vs_loop": the loop's time over the stage's, above 1 is faster) and, where there is one, a peer:
// libvips in process (VIPS_CONCURRENCY=1, operation cache off) for the threshold ("speed_vs_vips"), and
// ImageMagick (`convert-im6.q16 -limit thread 1`) as a child process minus its null pipeline (reading the
// same file to null:) for the diffusions ("speed_vs_convert"). A missing peer is reported as skipped.
//
// BM_PeakMemory runs the threshold and the cube diffusion over generated images of 4000 and 16000 lines
// in a child process and reports its peak resident memory ("peak_MB") and the ratio of the two heights.

#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/output/Tclip.h"
#include "stages/colour/output/Tnegative.h"
#include "stages/colour/output/Tthreshold.h"
#include "stages/colour/palette/TpalDiffusion.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

// Times image stages by pulling their output strip by strip and sets the result against plain
// loops and outside tools. A row fills a Hub with settings, builds a stage on it, and timeStage
// joins the stage to a source over a shared generated image, while loopOverStrips feeds the same
// image to the hand-written loop. Times are seconds, and a value below zero stands for a failed or
// missing measurement. The memory row instead starts this program again with an environment
// variable set, and that copy does its work during static initialisation and exits before main.
extern char** environ;

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kTallHeight = 16000;
// The source, the output strip and the plain loops all use this height, so their working sets
// match. 4000 lines make 62 full strips and a last one of 32 lines; 16000 lines make exactly 250.
constexpr int32_t kStripLines = 64;
// Shared by the hub setting, loopPack and the libvips call. The comparison is strict in the loop:
// 30000 gives 0 and 30001 gives 1.
constexpr uint16_t kThreshold = 30000;
constexpr ImageId kImage{1};
// Its presence turns this program into the memory child; its value is the image height in lines,
// read with atoi.
constexpr char kChildVariable[] = "VORTAL_OUTPUT_CHILD";

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// A scanned photograph's stand-in: smooth shading, edges and a little noise.
uint32_t scanSample(int64_t x, int64_t y, int64_t c)
{
    // The shift keeps the top 10 of 32 bits, so the noise lies in 0..1023.
    const uint32_t noise = static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u)) >> 22;
    const int64_t shade = (x * 7 + y * 5 + c * 9000) % 60000;
    const bool edge = ((x / 300) + (y / 200)) % 5 == 0;
    // An edge block holds the inverted shade, up to 65535, so adding noise can pass 16 bits. The
    // mask then wraps it: 65535 + 1 becomes 0, which leaves dark specks in the brightest places.
    return static_cast<uint32_t>(((edge ? 65535 - shade : shade) + noise) & 0xFFFF);
}

// Images, sources and output strips get their maps here, so width and family agree throughout and
// just the format and height differ.
TimageMap workMap(uint32_t format, int32_t height)
{
    TimageMap map = test::testMap(format, kWidth, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    return map;
}

// The first call builds both images, whichever format it asks for, and they stay in memory until
// the process ends. Any format other than kFmtGray16 answers the RGB image. The memory child must
// not come through here, or whole images would count in its peak.
const test::TestImage& imageOf(uint32_t format)
{
    static const auto make = [](uint32_t f) {
        const TimageMap map = workMap(f, kHeight);
        std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * kHeight);
        const test::LineFill fill = test::formulaLines(map, scanSample);
        for (int32_t y = 0; y < kHeight; ++y)
            fill(y, std::span(bytes).subspan(static_cast<size_t>(y * map.bytesPerLine()),
                                              static_cast<size_t>(map.bytesPerLine())));
        return test::TestImage::of(map, std::move(bytes));
    };
    static const test::TestImage grey = make(kFmtGray16);
    static const test::TestImage rgb = make(kFmtRgb48);
    return format == kFmtGray16 ? grey : rgb;
}

/// Pulls the chain ending in `last` in strips into `strip`; the seconds it took (below 0 on failure).
double pullAll(Transform& last, TlineBuffer& strip)
{
    // The clock covers init, all strips and term, so work a stage does at either end counts as
    // part of its time.
    const auto start = Clock::now();
    if (last.init() != kErrNone)
        return -1;
    for (;;) {
        // The count goes in as the number of lines wanted and comes back as the number delivered,
        // so it is set again for each pull. Zero lines back means the image has ended.
        int32_t lines = kStripLines;
        if (last.getImage(&lines, &strip) != kErrNone)
            return -1;
        if (lines == 0)
            break;
        // Makes the compiler treat the strip as read, so writes to it can't be dropped.
        benchmark::ClobberMemory();
    }
    (void)last.term();
    return seconds(start);
}

/// Copies each strip out of the image into a strip of samples and runs work(strip, first line, lines).
template <typename Work>
double loopOverStrips(const test::TestImage& image, Work&& work)
{
    // The loops step through rows by kWidth pixels, so they rely on bytesPerLine being exactly the
    // samples of one row, without padding.
    const size_t lineBytes = static_cast<size_t>(image.map.bytesPerLine());
    std::vector<uint16_t> strip(lineBytes / 2 * kStripLines);
    const auto start = Clock::now();
    for (int32_t y = 0; y < kHeight; y += kStripLines) {
        const int32_t lines = std::min(kStripLines, kHeight - y);
        // The copy is inside the timed part, as the loop's counterpart to the source handing over
        // a strip. It also gives loops that write in place their own samples, so the shared image
        // stays unchanged for later rows.
        std::memcpy(strip.data(), image.line(y), lineBytes * static_cast<size_t>(lines));
        // The work gets just the samples and the line count; a loop that needs its place in the
        // image, such as PlainDiffusion, counts rows itself.
        work(strip.data(), lines);
        benchmark::ClobberMemory();
    }
    return seconds(start);
}

// A loop time of 0 means there is no loop to compare with, and its two counters are left out.
// Counters are overwritten at each iteration and so show the last one, while the benchmark's own
// time is averaged over the iterations. A stage of 20 ms beside a loop of 50 ms gives
// speed_vs_loop 2.5.
void report(benchmark::State& state, double stage, double loop)
{
    state.SetIterationTime(stage);
    state.counters["stage_ms"] = stage * 1e3;
    if (loop > 0) {
        state.counters["loop_ms"] = loop * 1e3;
        state.counters["speed_vs_loop"] = loop / stage;
    }
}

// A peer time of zero or less means it could not be run, and a "_skipped" counter takes the place
// of the time and ratio.
void reportPeer(benchmark::State& state, const char* name, double stage, double peer)
{
    if (peer > 0) {
        state.counters[std::string(name) + "_ms"] = peer * 1e3;
        state.counters["speed_vs_" + std::string(name)] = peer / stage;
    } else {
        state.counters[std::string(name) + "_skipped"] = 1;
    }
}

// One set of settings for all rows. The type is 0 for the threshold, 3 for the clip warning and
// the inversion and 4 for the diffusion; the kind selects the palette: 1 standard, 2 cube, 3
// adaptive. Invert and black-is-zero are both 1, which leaves the inversion on.
struct Hub
{
    test::TestHub hub;
    Hub(int32_t type, int32_t kind = 1, int32_t histogram = 0)
    {
        hub.publish(kIMimageType, kImage, type);
        hub.publish(kIMblackWhiteThreshold, kImage, kThreshold);
        hub.publish(kIMhistogramEnable, histogram);
        hub.publish(kIMpaletteType, kImage, kind);
        hub.publish(kIMditherSerpentine, kImage, 1);
        hub.publish(kIMditherNoise, kImage, 0);
        hub.publish(kIMinvertColors, kImage, 1);
        hub.publish(kIMblackIsZero, kImage, 1);
        hub.publish(kIMhighlightClipAlarm, kImage, 1);
        hub.publish(kIMshadowClipAlarm, kImage, 1);
        hub.publish(kIMclipAlarmSensitivity, kImage, 1);
    }
};

/// Runs `stage` over the image `runs` times; the fastest run.
double timeStage(Transform& stage, test::TestHub& hub, const test::TestImage& image, uint32_t outFormat)
{
    // A new source for each call starts again at the first line. Building it and the strip stays
    // outside the measured time, which pullAll takes alone.
    test::TestSource source(hub.hub(), image, kStripLines);
    if (stage.setSource(&source) != kErrNone)
        return -1;
    TimageMap map = workMap(outFormat, kStripLines);
    TlineBuffer strip(&map);
    if (!strip.resize(kStripLines))
        return -1;
    const double t = pullAll(stage, strip);
    (void)stage.setSource(nullptr);
    return t;
}

// ---------------------------------------------------------------------------------------------------------
// Plain loops.

void loopPack(const uint16_t* s, int32_t lines, std::vector<uint8_t>& out)
{
    const size_t rowBytes = (kWidth + 7) / 8;
    for (int32_t y = 0; y < lines; ++y) {
        const uint16_t* row = s + static_cast<size_t>(y) * kWidth;
        uint8_t* o = out.data() + static_cast<size_t>(y) * rowBytes;
        // Packs eight pixels to a byte, the leftmost in the highest bit: if just the first of
        // eight is above the threshold, the byte is 0x80. The test on x + k covers a last byte
        // that is not full; at 6000 pixels the 750 bytes of a row come out even.
        for (size_t x = 0; x < static_cast<size_t>(kWidth); x += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8 && x + k < static_cast<size_t>(kWidth); ++k)
                b = static_cast<uint8_t>(b | ((row[x + k] > kThreshold) << (7 - k)));
            o[x / 8] = b;
        }
    }
}

/// Error diffusion as plainly as it can be written: the same register, halves and serpentine rows.
struct PlainDiffusion
{
    // Both pointers are borrowed from the stage, which must outlive this object.
    const uint8_t* map;
    const Tpalette256* palette;
    // Holds, per column and channel, the half error left by the row before. It and the carry last
    // across strips, so one object must see the whole image in order from the top.
    std::vector<int> below = std::vector<int>(3 * kWidth, 0);
    int carry[3] = {0, 0, 0};
    uint32_t reg = 12354;
    int64_t row = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(kWidth);

    void run(const uint16_t* s, int32_t lines)
    {
        for (int32_t y = 0; y < lines; ++y, ++row) {
            const bool forward = row % 2 == 0;
            for (int32_t i = 0; i < kWidth; ++i) {
                // Odd rows run right to left. A row therefore starts in the column where the last
                // one ended, and the carry passes on to the pixel directly below.
                const int32_t x = forward ? i : kWidth - 1 - i;
                const uint16_t* px = s + 3 * (static_cast<size_t>(y) * kWidth + x);
                int p[3], q[3];
                for (int c = 0; c < 3; ++c) {
                    // The carried sum may leave 0..255 but is held to -256..511, so errors can't
                    // grow without bound.
                    p[c] = std::clamp((px[c] >> 8) + carry[c], -256, 511);
                    reg = (reg << 1) & 0xFFFF;
                    if (reg & 0x8000)
                        reg ^= 0x457;
                    // The clamped copy is for the table lookup alone. The error below is taken
                    // from p, so an overshoot is passed on: p = 300 matched by 255 still carries
                    // 45.
                    q[c] = std::clamp(p[c], 0, 255);
                }
                // The top four bits of each channel form a 12-bit index, red highest: (0x12, 0xAB,
                // 0xFF) gives 0x100 + 0xA0 + 0x0F = 0x1AF. The map needs 4096 entries.
                const uint8_t k = map[((q[0] & 0xF0) << 4) + (q[1] & 0xF0) + ((q[2] & 0xF0) >> 4)];
                out[static_cast<size_t>(x)] = k;
                const PaletteEntry& e = palette->entry(k);
                const int pc[3] = {e.red, e.green, e.blue};
                for (int c = 0; c < 3; ++c) {
                    // The shift rounds down and the rest goes to the carry, so the two parts
                    // always add up to the error: 5 splits into 2 and 3, -5 into -3 and -2.
                    const int err = p[c] - pc[c], h = err >> 1;
                    // The next pixel gets its half plus what the previous row left in this column.
                    // That value must be read before the next line replaces it with the new half
                    // for the row to come.
                    carry[c] = err - h + below[static_cast<size_t>(3 * x + c)];
                    below[static_cast<size_t>(3 * x + c)] = h;
                }
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// Peers.

double vipsMoreConst(const test::TestImage& image)
{
#if VORTAL_HAVE_VIPS
    // Set up once per process, and the answer is kept, failure included. The variable has to be
    // set before VIPS_INIT, which reads the environment.
    static const bool ready = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("output_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!ready)
        return -1;
    const auto start = Clock::now();
    // Wraps the image's bytes without copying them, so the image must live until the result is
    // written out.
    VipsImage* in = vips_image_new_from_memory(image.bytes.data(), image.bytes.size(), kWidth, kHeight, 1,
                                               VIPS_FORMAT_USHORT);
    VipsImage* out = nullptr;
    double result = -1;
    if (in != nullptr && vips_more_const1(in, &out, kThreshold, nullptr) == 0) {
        size_t size = 0;
        // libvips builds its pipeline lazily; the pixels are computed here, so the clock must run
        // past this call. The result has one byte per pixel, not one bit as in the stage's output.
        void* bytes = vips_image_write_to_memory(out, &size);
        if (bytes != nullptr) {
            benchmark::DoNotOptimize(static_cast<uint8_t*>(bytes)[size / 2]);
            g_free(bytes);
            result = seconds(start);
        }
    }
    // Releases whatever was created, on failure too; either may still be null.
    for (VipsImage* object : {out, in})
        if (object != nullptr)
            g_object_unref(object);
    return result;
#else
    (void)image;
    return -1;
#endif
}

std::filesystem::path benchFolder()
{
    return std::filesystem::temp_directory_path() / "vortal-output-bench";
}

/// Writes a binary PPM of 16-bit samples (big-endian) or of 8-bit palette colours.
bool writePpm(const std::filesystem::path& path, int32_t width, int32_t height, int maxval,
              const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fprintf(f, "P6\n%d %d\n%d\n", width, height, maxval);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Writes the input image and the two palettes once per process; later calls answer the first
// result, even a failure.
bool makePeerFiles()
{
    static const bool made = [] {
        std::filesystem::create_directories(benchFolder());
        const test::TestImage& image = imageOf(kFmtRgb48);
        std::vector<uint8_t> big(image.bytes.size());
        // A PPM with a maximum above 255 stores the high byte first, so the two bytes of each
        // little-endian sample are swapped: 34 12 becomes 12 34.
        for (size_t i = 0; i + 1 < big.size(); i += 2) {
            big[i] = image.bytes[i + 1];
            big[i + 1] = image.bytes[i];
        }
        if (!writePpm(benchFolder() / "in.ppm", kWidth, kHeight, 65535, big))
            return false;
        for (const bool cube : {true, false}) {
            Tpalette256 palette;
            cube ? palette.makeCube() : palette.makeStandard();
            std::vector<uint8_t> colours;
            for (int32_t i = 0; i < palette.count(); ++i)
                colours.insert(colours.end(), {static_cast<uint8_t>(palette.entry(i).red),
                                               static_cast<uint8_t>(palette.entry(i).green),
                                               static_cast<uint8_t>(palette.entry(i).blue)});
            // The palette is an image one pixel high with a pixel per colour, the form that -remap
            // takes.
            if (!writePpm(benchFolder() / (cube ? "cube.ppm" : "standard.ppm"), palette.count(), 1, 255, colours))
                return false;
        }
        return true;
    }();
    return made;
}

// The time and peak are filled in once the child has been waited for, even if it exited with an
// error, so look at ok first.
struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
};

ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    // The extra variables come before the inherited ones, so a lookup that takes the first match
    // finds them ahead of an inherited variable of the same name.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    // These arrays point into the strings of argv and env. Both must be complete by now, since a
    // growing vector moves its strings and would leave the pointers dangling.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // Unlike getrusage with RUSAGE_CHILDREN, wait4 reports on this one child, so earlier children
    // don't affect the peak.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = seconds(start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Linux gives ru_maxrss in KiB.
    run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

bool onPath(const char* program)
{
    // The name goes into a shell command unquoted, so pass plain program names.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

/// convert's time for the options over the input file, minus its null pipeline; below 0 when missing.
double convertSeconds(const std::vector<std::string>& options)
{
    // The program is looked for first, so the large input file is not written when there is
    // nothing to read it.
    if (!onPath("convert-im6.q16") || !makePeerFiles())
        return -1;
    const std::string in = (benchFolder() / "in.ppm").string();
    std::vector<std::string> argv{"convert-im6.q16", "-limit", "thread", "1", in};
    const ChildRun null = runChild({"convert-im6.q16", "-limit", "thread", "1", in, "null:"}, {});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("null:");
    const ChildRun run = runChild(argv, {});
    if (!run.ok || !null.ok)
        return -1;
    // Noise can make the null run the slower one: 1.20 s against 1.25 s would give -0.05, which
    // reportPeer takes for a missing peer. The floor keeps the result positive.
    return std::max(run.seconds - null.seconds, 1e-6);
}

// ---------------------------------------------------------------------------------------------------------
// The rows.

void BM_Threshold(benchmark::State& state, bool histogram)
{
    Hub h(0, 1, histogram ? 1 : 0);
    Tthreshold stage(h.hub.hub(), kImage);
    (void)stage.configure(kPurposeRender);
    const test::TestImage& image = imageOf(kFmtGray16);
    std::vector<uint8_t> packed(static_cast<size_t>((kWidth + 7) / 8) * kStripLines);
    // One bin for each 16-bit value, so a sample can index it directly.
    std::vector<uint64_t> counts(65536);
    for (auto _ : state) {
        const double t = timeStage(stage, h.hub, image, kFmtLineArt1);
        const double loop = loopOverStrips(image, [&](const uint16_t* s, int32_t lines) {
            if (histogram)
                for (size_t i = 0; i < static_cast<size_t>(lines) * kWidth; ++i)
                    ++counts[s[i]];
            loopPack(s, lines, packed);
            benchmark::DoNotOptimize(packed.data());
        });
        report(state, t, loop);
        // libvips is compared just with the plain threshold, as its call counts no histogram.
        if (!histogram)
            reportPeer(state, "vips", t, vipsMoreConst(image));
    }
}

void BM_Diffusion(benchmark::State& state, int32_t kind)
{
    Hub h(4, kind);
    TpalDiffusion stage(h.hub.hub(), kImage);
    (void)stage.configure(kPurposeRender);
    const test::TestImage& image = imageOf(kFmtRgb48);
    for (auto _ : state) {
        const double t = timeStage(stage, h.hub, image, kFmtIndexed8);
        // Made anew for each iteration, so its errors and row count start from zero. It takes the
        // stage's own map and palette, so both choose colours from the same tables.
        PlainDiffusion plain{stage.colourMap().data(), &stage.workPalette()};
        const double loop = loopOverStrips(image, [&](const uint16_t* s, int32_t lines) { plain.run(s, lines); });
        report(state, t, loop);
        // Just the path is formed here; convertSeconds makes the file before convert reads it.
        const std::string remap = (benchFolder() / (kind == 2 ? "cube.ppm" : "standard.ppm")).string();
        reportPeer(state, "convert", t, convertSeconds({"-dither", "FloydSteinberg", "-remap", remap}));
    }
}

// One stage object serves both passes, so what the analysis gathers is there for the render. The
// purpose is switched inside the loop, outside the timed part, and the reported time is the sum of
// the two passes.
void BM_AdaptivePalette(benchmark::State& state)
{
    Hub h(4, 3);
    TpalDiffusion stage(h.hub.hub(), kImage);
    const test::TestImage& image = imageOf(kFmtRgb48);
    for (auto _ : state) {
        (void)stage.configure(kPurposeAnalysis);
        const double analysis = timeStage(stage, h.hub, image, kFmtIndexed8);
        (void)stage.configure(kPurposeRender);
        const double render = timeStage(stage, h.hub, image, kFmtIndexed8);
        const double t = analysis + render;
        report(state, t, 0);
        state.counters["analysis_ms"] = analysis * 1e3;
        reportPeer(state, "convert", t, convertSeconds({"-dither", "FloydSteinberg", "-colors", "240"}));
    }
}

void BM_Clip(benchmark::State& state)
{
    Hub h(3);
    Tclip stage(h.hub.hub(), kImage);
    (void)stage.configure(kPurposeRender);
    const test::TestImage& image = imageOf(kFmtRgb48);
    for (auto _ : state) {
        const double t = timeStage(stage, h.hub, image, kFmtRgb48);
        const double loop = loopOverStrips(image, [&](uint16_t* s, int32_t lines) {
            for (size_t i = 0; i < static_cast<size_t>(lines) * kWidth; ++i, s += 3) {
                const uint16_t hi = std::max({s[0], s[1], s[2]}), lo = std::min({s[0], s[1], s[2]});
                // Highlights are tested first, so a pixel that clips at both ends turns red:
                // (65300, 0, 0) becomes (65535, 0, 0).
                if (hi >= 65280) {
                    s[0] = 65535, s[1] = 0, s[2] = 0;
                } else if (lo < 256) {
                    s[0] = 0, s[1] = 65535, s[2] = 0;
                } else {
                    // Unclipped pixels are pressed into a dull middle range, 16447 to 32702, so
                    // that the marks stand out: 40000 becomes 10000 + 16383 = 26383.
                    for (int c = 0; c < 3; ++c)
                        s[c] = static_cast<uint16_t>((s[c] >> 2) + 16383);
                }
            }
        });
        report(state, t, loop);
    }
}

void BM_Negative(benchmark::State& state)
{
    Hub h(3);
    Tnegative stage(h.hub.hub(), kImage);
    (void)stage.configure(kPurposeRender);
    const test::TestImage& image = imageOf(kFmtRgb48);
    for (auto _ : state) {
        const double t = timeStage(stage, h.hub, image, kFmtRgb48);
        const double loop = loopOverStrips(image, [&](uint16_t* s, int32_t lines) {
            for (size_t i = 0; i < static_cast<size_t>(lines) * kWidth * 3; ++i)
                s[i] = static_cast<uint16_t>(65535 - s[i]);
        });
        report(state, t, loop);
    }
}

/// The chain alone: the inversion switched off (invert and black-is-zero disagree), so only the source's
/// strips move; beside the copy loop that every plain loop starts with.
void BM_PassThrough(benchmark::State& state)
{
    Hub h(3);
    h.hub.set(kIMinvertColors, kImage, 0);
    Tnegative stage(h.hub.hub(), kImage);
    (void)stage.configure(kPurposeRender);
    const test::TestImage& image = imageOf(kFmtRgb48);
    for (auto _ : state) {
        const double t = timeStage(stage, h.hub, image, kFmtRgb48);
        // The body does nothing but keep the copy alive, so loop_ms here is the copying share of
        // the other RGB loops.
        const double loop = loopOverStrips(image, [](uint16_t* s, int32_t) { benchmark::DoNotOptimize(s); });
        report(state, t, loop);
    }
}

/// The child's work: threshold and cube diffusion over generated images of the height.
int runChildWork(int32_t height)
{
    Hub grey(0), colour(4, 2);
    Tthreshold threshold(grey.hub.hub(), kImage);
    TpalDiffusion diffusion(colour.hub.hub(), kImage);
    (void)threshold.configure(kPurposeRender);
    (void)diffusion.configure(kPurposeRender);
    const std::pair<Transform*, uint32_t> runs[] = {{&threshold, kFmtGray16}, {&diffusion, kFmtRgb48}};
    for (const auto& [stage, format] : runs) {
        // The source computes lines from the formula instead of holding an image, so the peak
        // doesn't include one that grows with the height.
        test::TestSource source(grey.hub.hub(), workMap(format, height), test::SampleFormula(scanSample));
        if (stage->setSource(&source) != kErrNone)
            return 1;
        TimageMap map = workMap(format, kStripLines);
        TlineBuffer strip(&map);
        if (!strip.resize(kStripLines) || pullAll(*stage, strip) < 0)
            return 1;
        (void)stage->setSource(nullptr);
    }
    return 0;
}

// Runs during static initialisation. With the variable set, the process does the child's work and
// leaves through _Exit, so main and the benchmarks never start; otherwise the value is simply
// false.
[[maybe_unused]] const bool kRanAsChild = [] {
    const char* what = std::getenv(kChildVariable);
    if (what == nullptr)
        return false;
    std::_Exit(runChildWork(std::atoi(what)));
}();

// Runs the two heights one after the other, each in its own process. A ratio near 1 means memory
// doesn't depend on the height; memory in proportion to it would give 4. The time shown is that of
// the taller run.
void BM_PeakMemory(benchmark::State& state)
{
    double peak[2] = {0, 0};
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const int32_t height = i == 0 ? kHeight : kTallHeight;
            const ChildRun run = runChild({"/proc/self/exe"}, {std::string(kChildVariable) + "=" + std::to_string(height)});
            if (!run.ok) {
                state.SkipWithError("the child failed");
                return;
            }
            peak[i] = run.peakMB;
            if (i == 1)
                state.SetIterationTime(run.seconds);
        }
    }
    state.counters["peak_MB_4000"] = peak[0];
    state.counters["peak_MB_16000"] = peak[1];
    state.counters["ratio"] = peak[1] / peak[0];
}

// First, while this process is small: a spawned child starts its peak from its parent's.
BENCHMARK(BM_PeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library take the seconds given to SetIterationTime, so the plain loops
// and peers run inside an iteration without counting in its time.
BENCHMARK_CAPTURE(BM_Threshold, with_histogram, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threshold, no_histogram, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The number is the palette kind passed to Hub; BM_Diffusion also uses it to pick the matching
// palette file.
BENCHMARK_CAPTURE(BM_Diffusion, cube, 2)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Diffusion, standard, 1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaptivePalette)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThrough)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Negative)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
