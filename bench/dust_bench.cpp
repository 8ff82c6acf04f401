// The software dust and scratch removal on one thread, from a generated 16-bit RGB image of 24 MP (6000 x 4000;
// DUST_BENCH_MP sets another size, the same 3:2 shape):
//   Median/k        the exact k x k median of the image's green plane, with in-process vips_median
//                   (VIPS_CONCURRENCY=1, operation cache off, memory to memory) timed in the same run
//                   ("ratio_to_vips", above 1 faster than libvips) and `convert-im6.q16 -limit thread 1
//                   -statistic Median kxk` on a band of the same plane (its first rows, half a megapixel, as
//                   convert takes minutes over the whole) as a 16-bit PGM ("ratio_to_convert" per pixel, its
//                   time less a plain read and write of the file by the same program). "vips_equal" and
//                   "convert_equal" are 1 when the peer's median matches ours on the interior (the peers
//                   treat the edges their own way). A missing peer is named in the label and skipped.
//   Candidates/k    the candidate pass over luminance and median planes, with "ratio_to_k3" against the
//                   k = 3 pass of the same run;
//   Stage/k         the whole stage (collection, detection, repair, delivery) in Mpx/s, with the growth of
//                   resident memory over the run ("peak_over_budget": that peak over the stage's budget,
//                   width x height x (bytes per pixel + 9) plus its 64-line strip);
//   Repair/permille the repair of 1 and 10 marks in a thousand (0.1 % and 1 %), kernel 7, in Mpx/s of the
//                   image and marks per second.

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "stages/spatial/restore/DustDetect.h"
#include "stages/spatial/restore/Tdustnscratch.h"
#include "support/StageHarness.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

struct Size
{
    int32_t width;
    int32_t height;
    size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

Size size()
{
    const char* mp = std::getenv("DUST_BENCH_MP");
    const double pixels = std::max(mp != nullptr ? std::atof(mp) * 1e6 : 24e6, 1536.0);
    const auto height = static_cast<int32_t>(std::sqrt(pixels / 1.5));
    return {static_cast<int32_t>(pixels / height), height};
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t sample(int64_t x, int64_t y, int64_t c)
{
    const auto h = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
    return static_cast<uint16_t>(20000 + 7 * x + 5 * y + 900 * c + (h >> 24) + ((h & 0xFFFF) < 40 ? 30000 : 0));
}

const std::vector<uint16_t>& plane()
{
    static const std::vector<uint16_t> p = [] {
        const Size n = size();
        std::vector<uint16_t> v(n.pixels());
        for (int32_t y = 0; y < n.height; ++y)
            for (int32_t x = 0; x < n.width; ++x)
                v[static_cast<size_t>(y) * n.width + x] = sample(x, y, 1);
        return v;
    }();
    return p;
}

/// The generated RGB image, as the stage's source delivers it.
const test::TestImage& rgbImage()
{
    static const test::TestImage image = [] {
        const Size n = size();
        TimageMap map;
        map.setFamily(kFamilyWork16);
        map.setFormat(kFmtRgb48);
        map.setWidth(n.width);
        map.setHeight(n.height);
        map.setXResolution(600);
        map.setYResolution(600);
        std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * n.height);
        auto* v = reinterpret_cast<uint16_t*>(bytes.data());
        for (int32_t y = 0; y < n.height; ++y)
            for (int32_t x = 0; x < n.width; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    v[(static_cast<size_t>(y) * n.width + x) * 3 + c] = sample(x, y, c);
        return test::TestImage::of(map, std::move(bytes));
    }();
    return image;
}

/// True when two planes agree everywhere at least r pixels inside.
bool interiorEqual(const uint16_t* a, const uint16_t* b, Size n, int32_t r)
{
    for (int32_t y = r; y < n.height - r; ++y)
        for (int32_t x = r; x < n.width - r; ++x) {
            const size_t i = static_cast<size_t>(y) * n.width + x;
            if (a[i] != b[i])
                return false;
        }
    return true;
}

/// Resident memory now (VmRSS) and at its peak since the last reset (VmHWM), in bytes.
int64_t statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == field) {
            int64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return 0;
}
void resetPeakRss()
{
    // Blocks of a megabyte and more always come from their own mappings, so that a freed plane leaves the
    // resident set at once and the peak is the stage's own.
    static const bool fixedThreshold = ::mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;
    (void)fixedThreshold;
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// The peer program convert-im6.q16, run without a shell on files of our own temporary folder.
constexpr const char* kConvert = "/usr/bin/convert-im6.q16";

double runSeconds(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return since(start);
}

struct PeerFiles
{
    std::filesystem::path folder;
    std::filesystem::path in, out;

    PeerFiles()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dust_bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        in = folder / "in.pgm";
        out = folder / "out.pgm";
    }
    ~PeerFiles()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

/// A 16-bit PGM (big-endian samples).
bool writePgm(const std::filesystem::path& path, const std::vector<uint16_t>& v, Size n)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << n.width << " " << n.height << "\n65535\n";
    std::vector<uint8_t> bytes(v.size() * 2);
    for (size_t i = 0; i < v.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(v[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(v[i] & 0xFF);
    }
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::vector<uint16_t> readPgm(const std::filesystem::path& path, Size n)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, maxval = 0;
    f >> magic >> w >> h >> maxval;
    f.get();
    if (magic != "P5" || w != n.width || h != n.height || maxval != 65535)
        return {};
    std::vector<uint8_t> bytes(n.pixels() * 2);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        return {};
    std::vector<uint16_t> v(n.pixels());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return v;
}

#ifdef VORTAL_HAVE_VIPS
double vipsMedianSeconds(int k, std::vector<uint16_t>& result)
{
    static const bool ready = [] {
        ::setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("dust_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!ready)
        return -1;
    const Size n = size();
    VipsImage* in = vips_image_new_from_memory(plane().data(), plane().size() * 2, n.width, n.height, 1,
                                               VIPS_FORMAT_USHORT);
    if (in == nullptr)
        return -1;
    const auto start = Clock::now();
    VipsImage* out = nullptr;
    double seconds = -1;
    if (vips_median(in, &out, k, nullptr) == 0) {
        size_t bytes = 0;
        void* memory = vips_image_write_to_memory(out, &bytes);
        seconds = since(start);
        if (bytes == plane().size() * 2) {
            result.resize(plane().size());
            std::memcpy(result.data(), memory, bytes);
        }
        g_free(memory);
        g_object_unref(out);
    }
    g_object_unref(in);
    return seconds;
}
#endif

void Median(benchmark::State& state)
{
    const auto k = static_cast<int32_t>(state.range(0));
    const Size n = size();
    std::vector<uint16_t> out(plane().size());
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        (void)dust::medianFilter(plane().data(), out.data(), n.width, n.height, k, {});
        ours = since(start);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpx_per_s"] = static_cast<double>(plane().size()) / ours / 1e6;
    std::string label;
#ifdef VORTAL_HAVE_VIPS
    std::vector<uint16_t> theirs;
    const double peer = vipsMedianSeconds(k, theirs);
    if (peer > 0 && !theirs.empty()) {
        state.counters["ratio_to_vips"] = peer / ours;
        state.counters["vips_equal"] = interiorEqual(out.data(), theirs.data(), n, k / 2) ? 1 : 0;
    } else {
        label += "vips_failed ";
    }
#else
    label += "vips_skipped ";
#endif
    PeerFiles files;
    const Size band{n.width, std::clamp(static_cast<int32_t>(5e5 / n.width), std::min(k, n.height), n.height)};
    const std::vector<uint16_t> bandPlane(plane().begin(), plane().begin() + static_cast<ptrdiff_t>(band.pixels()));
    if (::access(kConvert, X_OK) != 0 || files.folder.empty() || !writePgm(files.in, bandPlane, band)) {
        label += "convert_skipped";
    } else {
        const std::string window = std::to_string(k) + "x" + std::to_string(k);
        const double copy = runSeconds({kConvert, "-limit", "thread", "1", files.in, files.out});
        const double median =
            runSeconds({kConvert, "-limit", "thread", "1", files.in, "-statistic", "Median", window, files.out});
        const std::vector<uint16_t> theirs = median > 0 ? readPgm(files.out, band) : std::vector<uint16_t>{};
        if (copy > 0 && median > 0 && !theirs.empty()) {
            const double share = static_cast<double>(band.pixels()) / static_cast<double>(n.pixels());
            state.counters["convert_Mpx_per_s"] = static_cast<double>(band.pixels()) / median / 1e6;
            state.counters["ratio_to_convert"] = std::max(median - copy, 0.0) / (ours * share);
            state.counters["convert_equal"] = interiorEqual(out.data(), theirs.data(), band, k / 2) ? 1 : 0;
        } else {
            label += "convert_failed";
        }
    }
    state.SetLabel(label);
}
BENCHMARK(Median)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double candidateSeconds(int32_t k)
{
    const Size n = size();
    std::vector<uint16_t> med(plane().size());
    (void)dust::medianFilter(plane().data(), med.data(), n.width, n.height, k, {});
    std::vector<uint8_t> flags(plane().size());
    const auto start = Clock::now();
    (void)dust::markCandidates(plane().data(), med.data(), flags.data(), n.width, n.height, {k, 2560.0, 0.5, false},
                               {});
    benchmark::DoNotOptimize(flags.data());
    return since(start);
}

void Candidates(benchmark::State& state)
{
    const auto k = static_cast<int32_t>(state.range(0));
    double ours = 0;
    for (auto _ : state)
        ours = candidateSeconds(k);
    state.counters["Mpx_per_s"] = static_cast<double>(plane().size()) / ours / 1e6;
    state.counters["ratio_to_k3"] = ours / candidateSeconds(3);
}
BENCHMARK(Candidates)->Arg(3)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/// Pulls the stage to its end into one chunk buffer that each pull overwrites. `peak` is the growth of
/// resident memory from before `init` (source and sink already made) to the stage's term.
bool pullToEnd(Tdustnscratch& stage, const test::TestImage& image, int32_t chunkLines, int64_t& peak)
{
    test::TestSource source(stage.Hub(), image, chunkLines);
    TimageMap map = image.map;
    TlineBuffer buffer(&map);
    bool ok = buffer.resize(chunkLines) && stage.setSource(&source) == kErrNone;
    resetPeakRss();
    const int64_t before = statusBytes("VmRSS:");
    ok = ok && stage.init() == kErrNone;
    int64_t lines = 0;
    while (ok) {
        int32_t got = chunkLines;
        ok = stage.getImage(&got, &buffer) == kErrNone;
        if (got <= 0)
            break;
        lines += got;
    }
    ok = stage.term() == kErrNone && ok && lines == image.map.height();
    peak = statusBytes("VmHWM:") - before;
    return stage.setSource(nullptr) == kErrNone && ok;
}

void Stage(benchmark::State& state)
{
    constexpr int32_t kStripLines = 64;
    const auto k = static_cast<int32_t>(state.range(0));
    const Size n = size();
    test::TestHub hub;
    hub.publish(kIMdustAndScratchEnable, ImageId(1), 1);
    hub.publish(kIMcancelLevel, 0);
    std::vector<DustRow> rows = {DustRow{0, k, 4, 10}};
    hub.publish(kIMdustScratchTableSize, 1);
    hub.publishPointer(kIMdustScratchTable, rows.data());
    const test::TestImage& image = rgbImage();
    Tdustnscratch stage(hub.hub(), 1);
    (void)stage.configure(0);
    double seconds = 0;
    int64_t peak = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = pullToEnd(stage, image, kStripLines, peak);
        seconds = since(start);
        if (!ok)
            state.SkipWithError("the stage failed");
    }
    // The whole image and its planes, plus the strip the stage collects through.
    const int64_t budget =
        Tdustnscratch::bytesNeeded(n.width, n.height, static_cast<int64_t>(image.map.bytesPerPixel())) +
        int64_t{kStripLines} * image.map.bytesPerLine();
    state.counters["Mpx_per_s"] = static_cast<double>(n.pixels()) / seconds / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["budget_MB"] = static_cast<double>(budget) / 1e6;
    state.counters["peak_over_budget"] = static_cast<double>(peak) / static_cast<double>(budget);
}
BENCHMARK(Stage)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Repair(benchmark::State& state)
{
    const int64_t permille = state.range(0);
    constexpr int32_t kKernel = 7;
    const Size n = size();
    const test::TestImage& source = rgbImage();
    std::vector<uint8_t> flags(n.pixels(), dust::kClean);
    int64_t marks = 0;
    uint64_t seed = 12345;
    for (int32_t y = kKernel; y < n.height - kKernel; ++y)
        for (int32_t x = kKernel; x < n.width - kKernel; ++x) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            if (static_cast<int64_t>((seed >> 33) % 1000) < permille) {
                flags[static_cast<size_t>(y) * n.width + x] = dust::kMarked;
                ++marks;
            }
        }
    double seconds = 0;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = source.bytes;
        std::vector<uint8_t> f = flags;
        const auto start = Clock::now();
        (void)dust::repairMarked(reinterpret_cast<uint16_t*>(bytes.data()), static_cast<ptrdiff_t>(n.width) * 3, 3,
                                 f.data(), n.height, n.width, kKernel / 2, {});
        seconds = since(start);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["Mpx_per_s"] = static_cast<double>(n.pixels()) / seconds / 1e6;
    state.counters["marks_per_s"] = static_cast<double>(marks) / seconds;
}
BENCHMARK(Repair)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
