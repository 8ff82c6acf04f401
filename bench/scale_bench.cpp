// The scaling chain against its peers on a large scan: a 6000 x 6000 16-bit RGB TIFF (uncompressed,
// 16-row strips) to 25% and 30%, read and written by the engine's TIFF codec around Tscale > TscaleBCY >
// TscaleBCX, and the 8-bit RGB file with the tone decompression before and the 8-bit output after; beside
// them libvips (`vips resize ... --kernel cubic`, one thread) and ImageMagick (`convert-im6.q16 -filter
// Catrom -resize`, one thread) on the same files.
//
// Every run is a child process, timed from its start to its end (manual time), and its peak resident
// memory is taken from wait4 ("peak_MB"). Our rows also run vips once on the same case and report
// "x_vips" (vips' time over ours: above 1 is faster). The generated-source rows scale a 6000-wide image of
// 6000 and of 24000 lines that no file holds, to show that memory does not grow with the height
// ("rss_over_6000"). A missing peer is reported as skipped. The input files are made once in the
// temporary folder and kept.

#include "core/base/CollaboratorHub.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "pipeline/frame/Tdest.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "stages/spatial/scale/Tscale.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"
#include "support/TestSource.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program; runChild copies it into the environment
// of each child.
extern char** environ;

namespace {

using namespace vortal;

constexpr int32_t kSide = 6000;
constexpr int32_t kTallHeight = 24000;
// kSide must stay a multiple of this, since makeInput writes whole strips only: 6000 / 16 = 375.
constexpr int32_t kRowsPerStrip = 16;
constexpr int32_t kChunkLines = 16;
// The variable that turns a start of this program into a child run. Its value is the work to do,
// in the form runOurs reads.
constexpr char kChildVariable[] = "VORTAL_SCALE_CHILD";

// The name is fixed, with no process id in it, so that the children find the input files and later
// runs can use them again.
std::filesystem::path benchFolder()
{
    return std::filesystem::temp_directory_path() / "vortal-scale-bench";
}

std::filesystem::path inputFile(int bits)
{
    return benchFolder() / (bits == 16 ? "in16.tif" : "in8.tif");
}

/// A scanned photograph's stand-in: smooth shading, edges and a little noise.
uint16_t scanSample(int64_t x, int64_t y, int64_t c)
{
    // The product is cut to 32 bits and its top 6 bits are kept, so the noise is 0 to 63.
    const uint32_t noise = static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u)) >> 26;
    const int64_t shade = (x * 7 + y * 5 + c * 9000) % 60000;
    // Blocks of 300 x 200 pixels, of which every fifth along a row or column of blocks is
    // inverted; this puts hard edges into the smooth shading. At x = 300, y = 0, c = 0 the block
    // sum is 1, so the shade 2100 is used as it is.
    const bool edge = ((x / 300) + (y / 200)) % 5 == 0;
    return static_cast<uint16_t>((edge ? 65535 - shade : shade) + noise);
}

TimageMap rgbMap(int bits, int32_t width, int32_t height)
{
    TimageMap map;
    if (bits == 16)
        map.setFamily(kFamilyWork16);
    map.setFormat(bits == 16 ? kFmtRgb48 : kFmtRgb24);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(600);
    map.setYResolution(600);
    return map;
}

// Both depths come from the same 16-bit sample and the 8-bit line keeps its high byte: 2100
// becomes 8. The 16-bit branch writes in the byte order of the machine.
void fillLine(const TimageMap& map, int64_t y, std::span<uint8_t> line)
{
    const int64_t w = map.width();
    if (map.bytesPerSample() == 2) {
        auto* s = reinterpret_cast<uint16_t*>(line.data());
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c)
                s[x * 3 + c] = scanSample(x, y, c);
    } else {
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c)
                line[static_cast<size_t>(x * 3 + c)] = static_cast<uint8_t>(scanSample(x, y, c) >> 8);
    }
}

/// A TIFF writer of the map's rows: uncompressed, 16-row strips, RGB.
std::unique_ptr<TtiffFile> createTiff(const std::filesystem::path& file, const TimageMap& map)
{
    // The tags are set first and the directory is written from them; the caller adds the rows
    // afterwards. In TIFF terms, compression 1 is none, planar configuration 1 is interleaved
    // samples and photometric 2 is RGB. A failed directory gives a null pointer.
    auto tiff = std::make_unique<TtiffFile>(file, kTiffLittleEndian, TiffOpenMode::kCreate);
    tiff->setImageWidth(map.width());
    tiff->setImageLength(map.height());
    tiff->setBitsPerSample(static_cast<uint16_t>(map.bytesPerSample() * 8));
    tiff->setSamplesPerPixel(3);
    tiff->setRowsPerStrip(kRowsPerStrip);
    tiff->setCompression(1);
    tiff->setPlanarConfiguration(1);
    tiff->setXResolution(map.xResolution(), 1);
    tiff->setYResolution(map.yResolution(), 1);
    tiff->setPhotometric(2);
    if (!tiff->writeDirectory())
        return nullptr;
    return tiff;
}

bool makeInput(int bits)
{
    // An existing file is taken as it is, without looking inside. After a change to scanSample,
    // rgbMap or the size, the old files must be deleted by hand or the runs will still use them.
    const std::filesystem::path file = inputFile(bits);
    if (std::filesystem::exists(file))
        return true;
    std::filesystem::create_directories(benchFolder());
    const TimageMap map = rgbMap(bits, kSide, kSide);
    // The rows go to a ".part" file that gets its final name only after a successful close. An
    // interrupted run therefore leaves no half-written file that the existence check above would
    // accept.
    const std::filesystem::path part = file.string() + ".part";
    auto tiff = createTiff(part, map);
    if (!tiff)
        return false;
    std::vector<uint8_t> rows(static_cast<size_t>(map.bytesPerLine()) * kRowsPerStrip);
    for (int32_t y = 0; y < kSide; y += kRowsPerStrip) {
        for (int32_t r = 0; r < kRowsPerStrip; ++r)
            fillLine(map, y + r, std::span(rows).subspan(static_cast<size_t>(r * map.bytesPerLine()),
                                                         static_cast<size_t>(map.bytesPerLine())));
        if (!tiff->writeRows(rows, y, kRowsPerStrip))
            return false;
    }
    if (tiff->close() != kTiffOk)
        return false;
    std::filesystem::rename(part, file);
    return true;
}

/// The head of a chain reading a TIFF's rows on demand.
class TiffRowSource : public TransformSW
{
public:
    TiffRowSource(CollaboratorHub* hub, TtiffFile& file, const TimageMap& map)
        : TransformSW(hub), m_file(file), m_map(map)
    {
        setName("TiffRowSource");
    }
protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override
    {
        // Takes the smallest of the lines asked for, the room in the buffer and the rows left.
        // With 6000 rows and 5990 already read, a request for 16 gives 10 and the next one 0,
        // which runChainToFile takes as the end.
        const int32_t count = std::min({*lines, buffer->lines(), m_map.height() - m_next});
        if (count > 0 &&
            !m_file.readRows({buffer->data(), static_cast<size_t>(buffer->bytesPerLine() * count)}, m_next, count))
            return kErrFileAccess;
        m_next += std::max(count, 0);
        *lines = std::max(count, 0);
        return kErrNone;
    }
    Status postInit() override
    {
        m_outMap = m_map;
        // Starts again at the first row whenever the chain is initialised.
        m_next = 0;
        return kErrNone;
    }

private:
    // Only a reference is kept, so the file must be open and alive for as long as rows are pulled.
    TtiffFile& m_file;
    TimageMap m_map;
    int32_t m_next = 0;
};

/// The end of the 8-bit chains: a destination that asks for packed 8-bit rows.
class PackedDest : public Tdest
{
public:
    explicit PackedDest(CollaboratorHub* hub) : Tdest(hub) { setFormatFamily(kFamilyPacked8); }
};

/// Pulls the chain to its end and writes its rows into a TIFF.
int runChainToFile(Transform& last, const std::filesystem::path& out)
{
    if (last.init() != kErrNone)
        return 2;
    // The output map is read after init, and the size of the TIFF is taken from it.
    const TimageMap map = last.getOutputMap();
    auto tiff = createTiff(out, map);
    if (!tiff)
        return 3;
    // The buffer is given a pointer to this map, so the map is declared first and outlives it.
    TimageMap bufferMap = map;
    TlineBuffer buffer(&bufferMap);
    if (!buffer.resize(kChunkLines))
        return 4;
    int32_t written = 0;
    for (;;) {
        // Set anew in each turn, because getImage writes the number of lines delivered back into
        // it.
        int32_t lines = kChunkLines;
        if (last.getImage(&lines, &buffer) != kErrNone)
            return 5;
        if (lines == 0)
            break;
        if (!tiff->writeRows({buffer.data(), static_cast<size_t>(buffer.bytesPerLine() * lines)}, written, lines))
            return 6;
        written += lines;
    }
    if (last.term() != kErrNone)
        return 7;
    // Success needs a clean close and also the full number of rows; a chain that ends early is
    // reported as 8 even if none of its calls failed.
    return tiff->close() == kTiffOk && written == map.height() ? 0 : 8;
}

/// What one of our child processes does: "16 25", "8 30", "gen 24000" (a generated 16-bit source).
int runOurs(const std::string& what)
{
    CollaboratorHub hub;
    TscaleBCX x(&hub);
    TscaleBCY y(&hub);
    Tscale scale(&hub, &x, &y);
    (void)y.setSource(&scale);
    (void)x.setSource(&y);
    const std::filesystem::path out = benchFolder() / ("ours-" + std::to_string(::getpid()) + ".tif");
    int status = 0;
    const auto request = [&](int32_t side, int percent) {
        for (Transform* s : {static_cast<Transform*>(&scale), static_cast<Transform*>(&x),
                             static_cast<Transform*>(&y)})
            (void)s->configure(0);
        // For a side of 6000, 25 percent gives 1500 and 30 percent 1800.
        const int32_t fit = side * percent / 100;
        scale.setFitRect(TpixelRect(0, 0, fit, fit));
    };
    // rfind with position 0 only tests the start of the string, so this is a prefix check; the
    // number after "gen " is the height.
    if (what.rfind("gen ", 0) == 0) {
        const int32_t height = std::stoi(what.substr(4));
        const TimageMap map = rgbMap(16, kSide, height);
        test::TestSource source(&hub, map, [map](int64_t line, std::span<uint8_t> bytes) { fillLine(map, line, bytes); });
        (void)scale.setSource(&source);
        for (Transform* s : {static_cast<Transform*>(&scale), static_cast<Transform*>(&x),
                             static_cast<Transform*>(&y)})
            (void)s->configure(0);
        // Only the third value grows with the height: 24000 lines give 6000, while the fourth
        // stays at 1500. Both heights are thus scaled by the same factor of 4.
        scale.setFitRect(TpixelRect(0, 0, height / 4, kSide / 4));
        status = runChainToFile(x, out);
    } else {
        // stoi stops at the space, so "16 25" gives 16 here, and the text after the space gives
        // 25.
        const int bits = std::stoi(what);
        const int percent = std::stoi(what.substr(what.find(' ') + 1));
        TtiffFile file(inputFile(bits), kTiffLittleEndian, TiffOpenMode::kReadOnly);
        TiffRowSource source(&hub, file, rgbMap(bits, kSide, kSide));
        request(kSide, percent);
        if (bits == 16) {
            (void)scale.setSource(&source);
            status = runChainToFile(x, out);
        } else {
            // For 8 bits the chain is source > widen > scale > y > x > narrow > dest and is pulled
            // from dest. These three stages live only in this block while the scaling stages live
            // longer, so the links are undone before the block ends.
            TunCompress widen(&hub, 1);
            Tconv8 narrow(&hub);
            PackedDest dest(&hub);
            (void)widen.setSource(&source);
            (void)scale.setSource(&widen);
            (void)narrow.setSource(&x);
            (void)dest.setSource(&narrow);
            status = runChainToFile(dest, out);
            (void)dest.setSource(nullptr);
            (void)narrow.setSource(nullptr);
            (void)scale.setSource(nullptr);
        }
    }
    std::filesystem::remove(out);
    return status;
}

/// Runs the child work when this process was started as a child, and ends the process then.
[[maybe_unused]] const bool kRanAsChild = [] {
    const char* what = std::getenv(kChildVariable);
    if (what == nullptr)
        return false;
    // _Exit ends the process at once, without destructors of globals or exit handlers, and passes
    // the status of the run to the parent.
    std::_Exit(runOurs(what));
}();

// The default values describe a run that failed to start, so runChild can return the object
// untouched on an early error.
struct ChildRun
{
    bool started = false;
    int status = -1;
    double seconds = 0;
    double peakMB = 0;
};

/// Starts a program (found on the path) with arguments and extra environment, waits for it.
ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    // The extra entries come before the inherited ones, so a lookup that takes the first match, as
    // getenv does in glibc, finds them first.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    // These arrays point into the strings of argv and env. They are filled only when env is
    // complete, since a growing vector would move its strings and leave the pointers invalid. Both
    // must end with a null pointer.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What the child prints is thrown away, so a failure is visible only through its status.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this one child, so earlier children do not affect the
    // peak.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // By convention 127 means that the program could not be executed, so it counts as not started.
    // A child ended by a signal has no exit code and gets status -1.
    run.started = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in kB: 204800 becomes 200 MB.
    run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

ChildRun runOursChild(const std::string& what)
{
    // /proc/self/exe starts this same program again, wherever it is installed; the variable makes
    // it a child.
    return runChild({"/proc/self/exe"}, {std::string(kChildVariable) + "=" + what});
}

bool onPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

ChildRun runVips(int bits, int percent)
{
    const std::string out = (benchFolder() / "vips-out.tif").string();
    // The scale is passed as a fraction: 25 becomes "0.250000". The output is removed after the
    // child has ended, so deleting it is not timed.
    ChildRun run = runChild({"vips", "resize", inputFile(bits).string(), out, std::to_string(percent / 100.0),
                             "--kernel", "cubic"},
                            {"VIPS_CONCURRENCY=1"});
    std::filesystem::remove(out);
    return run;
}

ChildRun runConvert(int bits, int percent)
{
    const std::string out = (benchFolder() / "convert-out.tif").string();
    ChildRun run = runChild({"convert-im6.q16", "-limit", "thread", "1", inputFile(bits).string(), "-filter",
                             "Catrom", "-resize", std::to_string(percent) + "%", out},
                            {});
    std::filesystem::remove(out);
    return run;
}

/// Times the child runs as the benchmark's iterations, with their peak memory.
template <typename Run>
bool timeRuns(benchmark::State& state, Run run)
{
    double peak = 0;
    for (auto _ : state) {
        const ChildRun r = run();
        // Any failed run ends the whole benchmark with its status as the message, and false tells
        // the caller not to add counters.
        if (!r.started || r.status != 0) {
            state.SkipWithError(("the run failed, status " + std::to_string(r.status)).c_str());
            return false;
        }
        state.SetIterationTime(r.seconds);
        // The peak is the highest of the iterations, while the time is reported for each one.
        peak = std::max(peak, r.peakMB);
    }
    state.counters["peak_MB"] = peak;
    return true;
}

void BM_Ours(benchmark::State& state, int bits, int percent)
{
    // The input is made before the first timed run, so writing it never counts. The child itself
    // does not create it.
    if (!makeInput(bits)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const std::string what = std::to_string(bits) + " " + std::to_string(percent);
    double total = 0;
    int64_t runs = 0;
    // The lambda adds up the times alongside timeRuns, because the mean is needed again below for
    // the comparison.
    if (!timeRuns(state, [&] {
            ChildRun r = runOursChild(what);
            total += r.seconds;
            ++runs;
            return r;
        }))
        return;
    // Without vips only the counter is missing; our own timing is still reported. One vips run of
    // 1.2 s against our mean of 0.8 s gives 1.5.
    if (onPath("vips")) {
        const ChildRun vips = runVips(bits, percent);
        if (vips.started && vips.status == 0)
            state.counters["x_vips"] = vips.seconds / (total / static_cast<double>(runs));
    }
}

void BM_Vips(benchmark::State& state, int bits, int percent)
{
    if (!onPath("vips")) {
        state.SkipWithError("skipped: vips is not installed");
        return;
    }
    if (!makeInput(bits)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    (void)timeRuns(state, [&] { return runVips(bits, percent); });
}

void BM_Convert(benchmark::State& state, int bits, int percent)
{
    if (!onPath("convert-im6.q16")) {
        state.SkipWithError("skipped: convert-im6.q16 is not installed");
        return;
    }
    if (!makeInput(bits)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    (void)timeRuns(state, [&] { return runConvert(bits, percent); });
}

void BM_OursGenerated(benchmark::State& state)
{
    const int32_t height = static_cast<int32_t>(state.range(0));
    if (!timeRuns(state, [&] { return runOursChild("gen " + std::to_string(height)); }))
        return;
    // The 6000-line row is itself the base, so it gets no ratio. For the tall image a fresh child
    // measures the base; peaks of 105 MB and 100 MB give 1.05, while memory growing with the
    // height would move the ratio towards 4.
    if (height != kSide) {
        const ChildRun base = runOursChild("gen " + std::to_string(kSide));
        if (base.started && base.status == 0 && base.peakMB > 0)
            state.counters["rss_over_6000"] = state.counters["peak_MB"] / base.peakMB;
    }
}

// Manual time is needed in all these rows: the work happens in a child, so the parent's own
// processor time would say nothing about it.
BENCHMARK_CAPTURE(BM_Ours, rgb16_25pct, 16, 25)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vips, rgb16_25pct, 16, 25)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb16_25pct, 16, 25)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, rgb8_25pct, 8, 25)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vips, rgb8_25pct, 8, 25)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb8_25pct, 8, 25)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, rgb16_30pct, 16, 30)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vips, rgb16_30pct, 16, 30)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, rgb8_30pct, 8, 30)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vips, rgb8_30pct, 8, 30)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursGenerated)->Arg(kSide)->Arg(kTallHeight)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
