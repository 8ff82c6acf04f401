// The stage framework's overhead: a chain of three pass-through stages pulling a 16-bit RGB image in
// job-sized chunks, against a plain memcpy of the same bytes, in the same run. bytes_per_second of the two
// gives the ratio; max_rss_kib is the run's peak resident memory, which must not grow with the height
// (the chain holds one chunk, never the image).

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TransformSW.h"
#include "support/TestSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <span>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace vortal;

constexpr int32_t kWidth = 10000;
constexpr int64_t kChunkBytes = 1 << 20; // a job's chunk of about 1 MiB

/// A source of one repeated pattern line, so that the source itself holds one line only.
std::unique_ptr<test::TestSource> lineSource(CollaboratorHub* hub, int32_t height)
{
    const TimageMap map = test::testMap(kFmtRgb48, kWidth, height);
    auto line = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(map.bytesPerLine()), 0x5A);
    return std::make_unique<test::TestSource>(hub, map, [line](int64_t, std::span<uint8_t> row) {
        std::memcpy(row.data(), line->data(), std::min(row.size(), line->size()));
    });
}

long maxRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ThreePassThroughStages(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    CollaboratorHub hub;
    const std::unique_ptr<test::TestSource> source = lineSource(&hub, height);
    TransformSW a(&hub), b(&hub), c(&hub);
    (void)a.setSource(source.get());
    (void)b.setSource(&a);
    (void)c.setSource(&b);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (c.init() != kErrNone)
            state.SkipWithError("init failed");
        TimageMap map = c.getOutputMap();
        TlineBuffer buffer(&map);
        const auto chunk = static_cast<int32_t>(std::max<int64_t>(kChunkBytes / map.bytesPerLine(), 1));
        if (!buffer.resize(chunk))
            state.SkipWithError("no memory");
        for (;;) {
            int32_t lines = chunk;
            if (c.getImage(&lines, &buffer) != kErrNone || lines == 0)
                break;
            bytes += lines * map.bytesPerLine();
            benchmark::DoNotOptimize(buffer.data());
        }
        (void)c.term();
    }
    state.SetBytesProcessed(bytes);
    state.counters["max_rss_kib"] = static_cast<double>(maxRssKib());
}
BENCHMARK(BM_ThreePassThroughStages)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);

/// The same bytes copied chunk by chunk from one pattern line into a chunk buffer, without a chain.
void BM_PlainMemcpy(benchmark::State& state)
{
    const auto height = static_cast<int64_t>(state.range(0));
    const int64_t lineBytes = int64_t{kWidth} * 6;
    const int64_t chunk = std::max<int64_t>(kChunkBytes / lineBytes, 1);
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes), 0x5A);
    std::vector<uint8_t> buffer(static_cast<size_t>(lineBytes * chunk));
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int64_t y = 0; y < height; y += chunk) {
            const int64_t lines = std::min(chunk, height - y);
            for (int64_t i = 0; i < lines; ++i)
                std::memcpy(buffer.data() + i * lineBytes, line.data(), line.size());
            bytes += lines * lineBytes;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["max_rss_kib"] = static_cast<double>(maxRssKib());
}
BENCHMARK(BM_PlainMemcpy)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
