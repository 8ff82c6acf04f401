/*
 * Builds test images and feeds them, or computed lines, into a chain as its source. The
 * constructors all end in one that takes a map and a line fill, so produceLines has a single way
 * to make a line. postInit rewinds the position and the pull count for a job, produceLines
 * advances both, and postterm fits the output map to what was delivered. The limits and faults a
 * test sets outlast postInit and so apply again in the next job.
 */
#include "support/TestSource.h"

#include "core/base/MessageIds.h"

#include <algorithm>
#include <cstring>

namespace vortal::test {

TimageMap testMap(uint32_t format, int32_t width, int32_t height)
{
    TimageMap map;
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    return map;
}

TestImage TestImage::pattern(uint32_t format, int32_t width, int32_t height)
{
    TestImage image;
    image.map = testMap(format, width, height);
    image.map.setXResolution(300);
    image.map.setYResolution(300);
    image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine() * std::max(height, 0)));
    // The i / 7 term keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 36.
    for (size_t i = 0; i < image.bytes.size(); ++i)
        image.bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
    return image;
}

TestImage TestImage::of(const TimageMap& map, std::vector<uint8_t> bytes)
{
    TestImage image;
    image.map = map;
    image.bytes = std::move(bytes);
    // Pads short input with zeros and cuts surplus, so the bytes match the map's size exactly.
    image.bytes.resize(static_cast<size_t>(map.bytesPerLine() * std::max(map.height(), 0)));
    return image;
}

LineFill formulaLines(const TimageMap& map, SampleFormula formula)
{
    const int64_t width = map.width();
    const int64_t samples = map.samples();
    const bool wide = map.bytesPerSample() == 2;
    // Captures the sizes by value, so the fill does not depend on the map's lifetime.
    return [width, samples, wide, formula = std::move(formula)](int64_t y, std::span<uint8_t> line) {
        for (int64_t x = 0; x < width; ++x)
            for (int64_t c = 0; c < samples; ++c) {
                const uint32_t value = formula(x, y, c);
                // Index within the line in samples, not bytes: with 3 samples a pixel, x = 2 and c
                // = 1 give 7, which is bytes 14 and 15 when wide. Samples past the line's end are
                // dropped.
                const size_t at = static_cast<size_t>(x * samples + c);
                if (wide) {
                    const auto sample = static_cast<uint16_t>(value);
                    if ((at + 1) * 2 <= line.size())
                        std::memcpy(line.data() + at * 2, &sample, 2);
                } else if (at < line.size()) {
                    line[at] = static_cast<uint8_t>(value);
                }
            }
    };
}

TestSource::TestSource(CollaboratorHub* hub, const TestImage& image, int32_t stripHeight)
    : TestSource(hub, image.map, [&image](int64_t y, std::span<uint8_t> line) {
          // The fill holds a reference to the image, so the image must outlive the source.
          const size_t bytes = std::min(line.size(), static_cast<size_t>(image.map.bytesPerLine()));
          std::copy_n(image.line(y), bytes, line.data());
      })
{
    m_stripHeight = stripHeight;
}

TestSource::TestSource(CollaboratorHub* hub, const TimageMap& map, LineFill fill)
    : Tsource(hub), m_map(map), m_fill(std::move(fill)), m_deliverLines(map.height())
{
    setName("TestSource");
}

TestSource::TestSource(CollaboratorHub* hub, const TimageMap& map, SampleFormula formula)
    : TestSource(hub, map, formulaLines(map, std::move(formula)))
{}

void TestSource::setDeliverLines(int32_t lines)
{
    // For a map of 10 lines, 15 becomes 10 and -1 becomes 0.
    m_deliverLines = std::clamp(lines, 0, std::max(m_map.height(), 0));
}

void TestSource::failAtPull(int32_t pull, Status status)
{
    m_failAtPull = pull;
    m_failure = status;
}

void TestSource::atPull(int32_t pull, std::function<void()> action)
{
    // There is one action slot, which cancelAtPull uses too, so a later call replaces the earlier
    // action.
    m_actionAtPull = pull;
    m_action = std::move(action);
}

void TestSource::cancelAtPull(int32_t pull, int32_t level)
{
    atPull(pull, [this, level] { (void)CoPutValue(kIMcancelLevel, level); });
}

Status TestSource::postInit()
{
    // Restores the full height that postterm may have cut in the job before.
    m_outMap = m_map;
    m_inMap = m_map;
    m_next = 0;
    m_pulls = 0;
    return kErrNone;
}

Status TestSource::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    // Counted before the comparisons, so the first pull is number 1. An action set for the failing
    // pull still runs before the failure returns.
    ++m_pulls;
    if (m_pulls == m_actionAtPull && m_action)
        m_action();
    if (m_pulls == m_failAtPull)
        return m_failure;
    // With 10 lines, strips of 7 and 16 asked for, in a buffer with room for them, successive
    // pulls give 7, 3 and 0; a count of 0 with kErrNone marks the end.
    int32_t count = std::min({*lines, m_deliverLines - m_next, buffer->lines()});
    if (m_stripHeight > 0)
        count = std::min(count, m_stripHeight);
    count = std::max(count, 0);
    // An empty buffer gets no pixels, yet its count still advances the position.
    for (int32_t y = 0; y < count && !buffer->empty(); ++y)
        m_fill(m_next + y, buffer->row8(y));
    m_next += count;
    *lines = count;
    return kErrNone;
}

Status TestSource::postterm()
{
    if (m_next < m_outMap.height())
        m_outMap.setHeight(m_next); // a source that ran dry shortens the maps below it
    return kErrNone;
}

} // namespace vortal::test
