#pragma once

#include "core/base/Status.h"
#include "pipeline/frame/TimageMap.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/Tsource.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vortal::test {

/// A map of the format and size, every other field at its default.
TimageMap testMap(uint32_t format, int32_t width, int32_t height);

/// A whole image: its description and its lines, bytesPerLine apart.
struct TestImage
{
    TimageMap map;
    std::vector<uint8_t> bytes;

    /// An image (300 dpi) whose byte at offset i holds (i * 131 + i / 7) & 0xFF: no two neighbouring
    /// bytes, lines or pixels are equal, so a lost, doubled or shifted line shows.
    static TestImage pattern(uint32_t format, int32_t width, int32_t height);
    /// The image of a map with the given bytes, line after line (given pixels).
    static TestImage of(const TimageMap& map, std::vector<uint8_t> bytes);

    const uint8_t* line(int64_t y) const { return bytes.data() + y * map.bytesPerLine(); }
};

/// A closed formula: sample c of pixel (x, y).
using SampleFormula = std::function<uint32_t(int64_t x, int64_t y, int64_t c)>;
/// Fills line y of an image (the line's whole stride).
using LineFill = std::function<void(int64_t y, std::span<uint8_t> line)>;

/// Line y computed from a formula: pixels 0 .. width - 1, every sample of the map (8 or 16 bits each,
/// the formula's value cut to the sample's width); the padding after them is left as it is.
LineFill formulaLines(const TimageMap& map, SampleFormula formula);

/// The one test source: it serves a TestImage (given pixels or the pattern), or lines that a formula or a
/// fill computes one line at a time (so that a source of any height holds no image).
///
/// Each pull delivers as many lines as asked, at most the strip height (0: no limit) and at most what the
/// buffer holds. It can stop early (announce the full height, run dry after fewer lines; a source that ran
/// dry shortens the maps below it at term), fail pull n with a status, and run an action at pull n before
/// it delivers (raise the cancel level, for instance). Its production runs inside the framework's checked
/// pull, so arguments, the cancel level and the profiler are handled as for every source.
class TestSource : public Tsource
{
public:
    /// Serves image in strips of at most stripHeight lines (0: as many as asked). The image is not
    /// copied: it must outlive the source.
    TestSource(CollaboratorHub* hub, const TestImage& image, int32_t stripHeight = 0);
    /// Serves the map's lines as fill computes them.
    TestSource(CollaboratorHub* hub, const TimageMap& map, LineFill fill);
    /// Serves the map's lines as the formula computes them.
    TestSource(CollaboratorHub* hub, const TimageMap& map, SampleFormula formula);

    void setStripHeight(int32_t lines) { m_stripHeight = lines; }
    /// Runs dry after this many lines (the maps still announce the full height until term).
    void setDeliverLines(int32_t lines);
    /// Pull n (counted from 1 in each job) fails with status, delivering nothing.
    void failAtPull(int32_t pull, Status status);
    /// action runs at pull n (counted from 1 in each job) before the pull delivers.
    void atPull(int32_t pull, std::function<void()> action);
    /// At pull n the source raises the engine's cancel level to `level` through the hub before the pull
    /// delivers (somebody must publish `kIMcancelLevel`, as TestHub and JobValues can).
    void cancelAtPull(int32_t pull, int32_t level = 1);

    /// Lines delivered in this job.
    int32_t served() const { return m_next; }
    /// Pulls that reached the source in this job (a pull refused by the framework does not).
    int32_t pulls() const { return m_pulls; }

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    TimageMap m_map;
    LineFill m_fill;
    int32_t m_stripHeight = 0;
    int32_t m_deliverLines;
    int32_t m_next = 0;
    int32_t m_pulls = 0;
    int32_t m_failAtPull = -1;
    Status m_failure = kErrNone;
    int32_t m_actionAtPull = -1;
    std::function<void()> m_action;
};

} // namespace vortal::test
