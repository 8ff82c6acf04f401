/*
 * Turns strips of 16-bit RGB lines into rows of palette indices, spreading each pixel's colour
 * error over later pixels. `configure` reads the settings, `postInit` decides from the in map
 * whether to work, and `produceLines` pulls a strip, shows it to `postGetImage` and quantises it.
 * After a palette change `makePalette` rewrites the published block, and `buildMap` refreshes the
 * lookup map and `m_workPalette`, which errors are measured against. Carry, row errors, dither
 * register and row counter run on between strips, so a job's lines must come in order.
 */
#include "stages/colour/palette/Tdiffusion.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <limits>

namespace vortal {

namespace {

constexpr int32_t kTypePalette = 4;
constexpr size_t kColourSamples = 3;
constexpr int32_t kLevels = 16;
constexpr int32_t kMaxLevel = 15;
// Bounds on a sample plus its carried error, one 8-bit range below black and one above white:
// error that the palette cannot absorb stops growing there.
constexpr int32_t kLowClamp = -256;
constexpr int32_t kHighClamp = 511;
constexpr int32_t kMaxColour = 255;
constexpr int32_t kScreenBits = 24;
constexpr int32_t kPaletteScreenBits = 8;
constexpr size_t kGreyLevels = 256;
constexpr int32_t kBlackWhiteShift = 8;
constexpr int32_t kNibbleBits = 4;
constexpr int32_t kBitsPerByte = 8;
// Channel order within a pixel. The dither register steps once per channel, so the order decides
// which channel gets which noise value.
constexpr std::array<int, 3> kForward{0, 1, 2};
constexpr std::array<int, 3> kBackward{2, 1, 0};

/// The neighbourhood offsets by which each palette entry grows its region of cells, nearest first.
constexpr std::array<std::array<int8_t, 3>, 100> kNeighbourhood{{
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 0, 0}, {0, 2, 0},
    {0, 0, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {2, 1, 1}, {1, 2, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2},
    {2, 2, 0}, {2, 2, 1}, {2, 0, 2}, {2, 1, 2}, {1, 2, 2}, {0, 2, 2}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {3, 1, 0},
    {1, 3, 0}, {3, 0, 1}, {3, 1, 1}, {1, 3, 1}, {0, 3, 1}, {2, 2, 2}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}, {3, 2, 0},
    {2, 3, 0}, {3, 2, 1}, {2, 3, 1}, {3, 0, 2}, {3, 1, 2}, {1, 3, 2}, {0, 3, 2}, {2, 0, 3}, {2, 1, 3}, {1, 2, 3},
    {0, 2, 3}, {4, 0, 0}, {0, 4, 0}, {3, 2, 2}, {2, 3, 2}, {2, 2, 3}, {0, 0, 4}, {4, 1, 0}, {3, 3, 0}, {1, 4, 0},
    {4, 0, 1}, {4, 1, 1}, {3, 3, 1}, {1, 4, 1}, {0, 4, 1}, {3, 0, 3}, {3, 1, 3}, {1, 3, 3}, {0, 3, 3}, {1, 0, 4},
    {1, 1, 4}, {0, 1, 4}, {4, 2, 0}, {2, 4, 0}, {4, 2, 1}, {2, 4, 1}, {4, 0, 2}, {4, 1, 2}, {3, 3, 2}, {1, 4, 2},
    {0, 4, 2}, {3, 2, 3}, {2, 3, 3}, {2, 0, 4}, {2, 1, 4}, {1, 2, 4}, {0, 2, 4}, {4, 2, 2}, {2, 4, 2}, {2, 2, 4},
    {5, 0, 0}, {4, 3, 0}, {3, 4, 0}, {0, 5, 0}, {4, 3, 1}, {3, 4, 1}, {4, 0, 3}, {4, 1, 3}, {3, 3, 3}, {1, 4, 3},
}};

int32_t channel(const PaletteEntry& e, int c)
{
    return c == 0 ? e.red : c == 1 ? e.green : e.blue;
}

int32_t level(int32_t colour)
{
    // Rounds to the nearest multiple of 16: 200 gives 208 >> 4 = 13. 255 would round to 16, one
    // past the last level, hence the cap.
    return std::min((colour + 8) >> 4, kMaxLevel);
}

bool isGrey(const PaletteEntry& e)
{
    return e.red == e.green && e.green == e.blue;
}

} // namespace

// Virtual calls made here run this class's versions even while a derived stage is being built, so
// a derived class sets up its own palette in its own constructor.
Tdiffusion::Tdiffusion(CollaboratorHub* hub, ImageId image) : TransformSW(hub), m_imageId(image)
{
    setName("Tdiffusion");
    setStageImage(image);
    (void)readDisplayDepth();
    m_palette.makeStandard();
    installPalette(m_palette);
    (void)buildMap();
    (void)Tdiffusion::makePalette();
    // Published last, when the block already holds the standard palette.
    CoPublishKeyed(kIMdiffusionPalette, image.key());
}

Tdiffusion::~Tdiffusion()
{
    CoUnpublishKeyed(kIMdiffusionPalette, m_imageId.key());
}

void* Tdiffusion::CoPublisherGetPointer(int32_t id, uint32_t key)
{
    // The caller gets the stage's own array, not a copy: the address holds for the stage's
    // lifetime, while `makePalette` changes the contents.
    return id == kIMdiffusionPalette && key == m_imageId.key() ? m_paletteBlob.data() : nullptr;
}

int32_t Tdiffusion::CoPublisherGetValue(int32_t, uint32_t)
{
    return 0;
}

void Tdiffusion::packBits(std::span<const uint8_t> indices, std::span<uint8_t> row, int32_t bits)
{
    // Cleared first because the loop only ORs bits in; a width other than 1 or 4 therefore leaves
    // a row of zeros.
    std::fill(row.begin(), row.end(), 0);
    if (bits != 1 && bits != kNibbleBits)
        return;
    const size_t perByte = static_cast<size_t>(kBitsPerByte / bits);
    const uint32_t mask = (1u << bits) - 1;
    const size_t pixels = std::min(indices.size(), row.size() * perByte);
    for (size_t x = 0; x < pixels; ++x) {
        // The first pixel takes the highest bits. At 4 bits the shifts are 4 and 0, so indices
        // 0x1A and 0x0B become the byte 0xAB.
        const auto shift = static_cast<uint32_t>(kBitsPerByte - bits * static_cast<int32_t>(x % perByte + 1));
        row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | ((indices[x] & mask) << shift));
    }
}

Status Tdiffusion::configure(int32_t)
{
    const int32_t serpentine = imageValue(kIMditherSerpentine);
    m_serpentine = serpentine > 0;
    // Modulus for the row counter: 2 makes odd rows run backward, 1 makes every row run forward.
    m_rowHandlers = m_serpentine ? 2 : 1;
    m_ditherMask = static_cast<uint16_t>(imageValue(kIMditherNoise));
    m_wanted = imageValue(kIMimageType) == kTypePalette;
    if (m_wanted)
        m_outFormat = kFmtIndexed8;
    // Provisional, so that `refreshMaps` can announce the index format; `postInit` judges again by
    // the in map's depth and samples.
    m_skipTransform = !m_wanted;
    return kErrNone;
}

void Tdiffusion::applyOutMap()
{
    if (m_skipTransform)
        return;
    m_outMap.setFormat(m_outFormat);
    if (m_outFormat == kFmtIndexed8)
        m_outMap.setPalette(&m_palette);
}

Status Tdiffusion::refreshMaps()
{
    if (upstream() != nullptr) {
        m_inMap = upstream()->getOutputMap();
        m_outMap = m_inMap;
    }
    applyOutMap();
    // Passed on only once the out map is complete: a following stage that copies its input's map,
    // as this one does, would otherwise take the old format.
    return downstream() != nullptr ? downstream()->refreshMaps() : kErrNone;
}

int32_t Tdiffusion::probePixel(PixelProbe* probe)
{
    return TransformSW::probePixel(probe);
}

Status Tdiffusion::postInit()
{
    // The input is judged now that the maps have arrived.
    m_skipTransform = !(m_wanted && isWork16(m_inMap) && m_inMap.samples() == kColourSamples);
    if (m_skipTransform)
        return kErrNone;
    // State left over from the last job would change the indices, so counter, register, errors and
    // carry all restart here.
    m_rowCounter = 0;
    m_ditherRegister = kDitherSeed;
    m_rowHandlers = m_serpentine ? 2 : 1;
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    m_errors.assign((2 * width + 4) * kColourSamples, 0);
    m_carry.fill(0);
    // The palette or the number of input samples may have changed since the last build, and the
    // map depends on both.
    const Status built = buildMap();
    if (built != kErrNone)
        return LogError(built);
    applyOutMap();
    return kErrNone;
}

Status Tdiffusion::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform || upstream() == nullptr)
        return TransformSW::produceLines(lines, buffer);
    int32_t wanted = std::min(*lines, buffer->lines());
    if (m_sourceBuffer.lines() < wanted && !m_sourceBuffer.resize(wanted))
        return LogError(kErrNoMemory);
    const Status pulled = upstream()->getImage(&wanted, &m_sourceBuffer);
    if (pulled != kErrNone)
        return pulled;
    // Upstream may deliver fewer lines than asked. The count drives the row loops, so it is held
    // within both buffers.
    wanted = std::clamp(wanted, 0, std::min(m_sourceBuffer.lines(), buffer->lines()));
    // The source lines go through the stage's own hook first, as a passed strip does.
    if (const Status seen = postGetImage(&wanted, &m_sourceBuffer); seen != kErrNone)
        return seen;
    const Status done = m_inMap.samples() == 1 ? quantiseGreyRows(m_sourceBuffer, *buffer, wanted)
                                                : quantiseColourRows(m_sourceBuffer, *buffer, wanted);
    if (done != kErrNone)
        return done;
    *lines = wanted;
    return kErrNone;
}

Status Tdiffusion::postterm()
{
    if (!m_skipTransform) {
        m_errors.clear();
        m_errors.shrink_to_fit();
        (void)m_sourceBuffer.resize(0);
    }
    return kErrNone;
}

Status Tdiffusion::makePalette()
{
    // Rewritten in place: a reader holding the block never sees it freed.
    const auto count = static_cast<size_t>(std::clamp<int16_t>(m_palette.count(), 0, Tpalette256::kMaxEntries));
    m_paletteBlob.fill(0);
    // Both header words are stored low byte first whatever the host's byte order: version 0x300
    // becomes 0x00, 0x03 and a count of 256 becomes 0x00, 0x01.
    m_paletteBlob[0] = static_cast<uint8_t>(kLogicalPaletteVersion & 0xFF);
    m_paletteBlob[1] = static_cast<uint8_t>(kLogicalPaletteVersion >> 8);
    m_paletteBlob[2] = static_cast<uint8_t>(count & 0xFF);
    m_paletteBlob[3] = static_cast<uint8_t>(count >> 8);
    for (size_t i = 0; i < count; ++i) {
        const PaletteEntry& e = m_palette.entry(static_cast<int32_t>(i));
        // Entry 1 starts at byte 8. The clamp on the count keeps the last entry inside the block.
        uint8_t* out = m_paletteBlob.data() + kLogicalPaletteHeader + 4 * i;
        out[0] = static_cast<uint8_t>(e.red);
        out[1] = static_cast<uint8_t>(e.green);
        out[2] = static_cast<uint8_t>(e.blue);
        out[3] = 0;
    }
    return kErrNone;
}

bool Tdiffusion::readDisplayDepth()
{
    m_displayBits = kScreenBits;
    return m_displayBits <= kPaletteScreenBits;
}

void Tdiffusion::installPalette(const Tpalette256& palette)
{
    m_workPalette.setCount(palette.count());
    for (int32_t i = 0; i < palette.count(); ++i) {
        const PaletteEntry& e = palette.entry(i);
        // Places entries by index, not by position: an entry with index 5 stored first goes to
        // slot 5. The diffusion can then use the index it has just written to find the colour
        // behind it. When two entries share an index, the later one stays.
        if (e.index < Tpalette256::kMaxEntries)
            m_workPalette.entry(e.index) = e;
    }
}

Status Tdiffusion::buildMap()
{
    return m_inMap.samples() == 1 ? buildGreyMap() : buildColourMap();
}

Status Tdiffusion::buildGreyMap()
{
    installPalette(m_palette);
    const int32_t count = m_palette.count();
    if (count == 0)
        return kErrNone;
    if (count == 2) {
        // Black and white: a threshold at the image's bi-level threshold.
        const PaletteEntry& a = m_palette.entry(0);
        const PaletteEntry& b = m_palette.entry(1);
        // Brightness is the sum of the channels, so the two entries may come in either order; on
        // equal sums the first counts as the darker.
        const bool aDarker = a.red + a.green + a.blue <= b.red + b.green + b.blue;
        // The setting has 16 bits and the map is indexed by 8: 28160 >> 8 is 110, so grey 110 gets
        // the darker entry and 111 the lighter.
        const int32_t t = std::clamp(imageValue(kIMblackWhiteThreshold), 0, 65535) >> kBlackWhiteShift;
        for (size_t v = 0; v < kGreyLevels; ++v)
            m_colourMap[v] = static_cast<uint8_t>((static_cast<int32_t>(v) > t) == aDarker ? b.index : a.index);
        return kErrNone;
    }
    // A sorted copy of the grey entries (all entries when there is none); each keeps its palette index.
    std::vector<PaletteEntry> greys;
    for (int32_t i = 0; i < count; ++i)
        if (isGrey(m_palette.entry(i)))
            greys.push_back(m_palette.entry(i));
    if (greys.empty())
        for (int32_t i = 0; i < count; ++i)
            greys.push_back(m_palette.entry(i));
    // The walk below needs ascending values. Only red is compared: in a grey entry it equals the
    // other channels, and in the fallback it stands in for the whole colour.
    std::stable_sort(greys.begin(), greys.end(),
                     [](const PaletteEntry& a, const PaletteEntry& b) { return a.red < b.red; });
    size_t at = 0;
    for (size_t v = 0; v < kGreyLevels; ++v) {
        const auto gap = [v](const PaletteEntry& e) {
            const int64_t d = static_cast<int64_t>(v) - e.red;
            return d * d;
        };
        // Values and entries both ascend, so the nearest entry never moves back and one pass is
        // enough. A tie goes to the later entry: between 0 and 128, value 64 picks 128. The `<=`
        // also steps over duplicates; with `<`, two equal entries would hold the walk at the
        // first.
        while (at + 1 < greys.size() && gap(greys[at + 1]) <= gap(greys[at]))
            ++at;
        m_colourMap[v] = static_cast<uint8_t>(greys[at].index);
    }
    return kErrNone;
}

Status Tdiffusion::buildColourMap()
{
    installPalette(m_palette);
    // -1 marks a cell that no entry has claimed.
    m_cells.fill(-1);
    const int32_t count = m_workPalette.count();
    std::vector<std::array<int32_t, 3>> levels(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        const PaletteEntry& e = m_workPalette.entry(k);
        levels[static_cast<size_t>(k)] = {level(e.red), level(e.green), level(e.blue)};
    }
    size_t assigned = 0;
    // Offsets form the outer loop so that every entry grows by one step before any takes the next.
    // The first claimant keeps a cell, so at the same offset the entry in the lower slot wins.
    for (const auto& offset : kNeighbourhood) {
        if (assigned >= kCells)
            break;
        for (int32_t k = 0; k < count; ++k) {
            const auto& l = levels[static_cast<size_t>(k)];
            for (int sign = 0; sign < 8; ++sign) {
                // The three bits of `sign` mirror the offset along each axis, so {1, 0, 0} reaches
                // both red neighbours. A zero component only visits the same cell again, which is
                // taken by then.
                const int32_t r = l[0] + ((sign & 4) != 0 ? -offset[0] : offset[0]);
                const int32_t g = l[1] + ((sign & 2) != 0 ? -offset[1] : offset[1]);
                const int32_t b = l[2] + ((sign & 1) != 0 ? -offset[2] : offset[2]);
                // Has to precede the index sum: blue level 16 would otherwise land on the cell of
                // green level 1, blue level 0.
                if (r < 0 || r >= kLevels || g < 0 || g >= kLevels || b < 0 || b >= kLevels)
                    continue;
                int16_t& cell = m_cells[static_cast<size_t>(r * 256 + g * 16 + b)];
                if (cell < 0) {
                    cell = static_cast<int16_t>(m_workPalette.entry(k).index);
                    ++assigned;
                }
            }
        }
    }
    bool missing = false;
    for (size_t i = 0; i < kCells; ++i) {
        m_colourMap[i] = static_cast<uint8_t>(m_cells[i] & 0xFF);
        missing = missing || m_cells[i] < 0;
    }
    if (!missing)
        return kErrNone;
    // The fill works on a copy so that `m_cells` keeps its -1 marks, which `grownCells` reports.
    std::array<int16_t, kCells> cells = m_cells;
    return fillMapNearest(cells);
}

Status Tdiffusion::fillMapNearest(std::array<int16_t, kCells>& cells)
{
    const int32_t count = m_workPalette.count();
    for (size_t i = 0; i < kCells; ++i) {
        if (cells[i] >= 0 || count == 0)
            continue;
        // Takes the cell number apart into the lowest colour of the cell: 3343 is 13 * 256 + 0 *
        // 16 + 15, giving red 208, green 0, blue 240.
        const int32_t colour[3] = {static_cast<int32_t>((i >> 8) & 15) * 16, static_cast<int32_t>((i >> 4) & 15) * 16,
                                   static_cast<int32_t>(i & 15) * 16};
        int64_t best = std::numeric_limits<int64_t>::max();
        int32_t bestEntry = 0;
        for (int32_t k = 0; k < count; ++k) {
            const PaletteEntry& e = m_workPalette.entry(k);
            int64_t d = 0;
            for (int c = 0; c < 3; ++c) {
                const int64_t diff = colour[c] - channel(e, c);
                d += diff * diff;
            }
            if (d < best) {
                best = d;
                bestEntry = k;
            }
        }
        cells[i] = static_cast<int16_t>(m_workPalette.entry(bestEntry).index);
        m_colourMap[i] = static_cast<uint8_t>(cells[i] & 0xFF);
    }
    return kErrNone;
}

void Tdiffusion::diffusePixel(const uint16_t* source, uint8_t* dest, int16_t* errors, const std::array<int, 3>& order)
{
    int32_t p[3];
    int32_t q[3];
    for (const int c : order) {
        int32_t v = std::clamp((source[c] >> 8) + m_carry[static_cast<size_t>(c)], kLowClamp, kHighClamp);
        // Kept before the noise is added; otherwise the noise itself would be diffused as error.
        p[c] = v;
        // The noise is never negative and at most the mask. From the seed 12354 the first step
        // gives 24708, of which a mask of 7 would add 4.
        m_ditherRegister = stepRegister(m_ditherRegister);
        v += m_ditherRegister & m_ditherMask;
        q[c] = std::clamp(v, 0, kMaxColour);
    }
    const uint8_t k = m_colourMap[cellOf(static_cast<uint32_t>(q[0]), static_cast<uint32_t>(q[1]),
                                         static_cast<uint32_t>(q[2]))];
    *dest = k;
    const PaletteEntry& chosen = m_workPalette.entry(k);
    for (int c = 0; c < 3; ++c) {
        const int32_t e = p[c] - channel(chosen, c);
        // The shift rounds down and the carry takes the remainder, so nothing is lost: an error of
        // -5 splits into -3 for the row errors and -2 for the carry.
        const int32_t half = e >> 1;
        // The error stored in this slot by the previous row joins the carry and so reaches the
        // next pixel visited. It has to be read before the next line replaces it with this row's
        // share.
        m_carry[static_cast<size_t>(c)] = static_cast<int16_t>((e - half) + errors[c]);
        errors[c] = static_cast<int16_t>(half);
    }
}

void Tdiffusion::colourRowForward(std::span<const uint16_t> source, std::span<uint8_t> dest)
{
    // Covers the whole pixels that both spans hold. The length of `m_errors` is not tested here;
    // `quantiseColourRows` does that beforehand.
    const size_t width = std::min(dest.size(), source.size() / kColourSamples);
    for (size_t x = 0; x < width; ++x)
        diffusePixel(source.data() + kColourSamples * x, dest.data() + x, m_errors.data() + kColourSamples * x,
                     kForward);
}

void Tdiffusion::colourRowBackward(std::span<const uint16_t> source, std::span<uint8_t> dest)
{
    const size_t width = std::min(dest.size(), source.size() / kColourSamples);
    // Testing before the decrement lets the unsigned counter stop after pixel 0, and an empty row
    // does nothing.
    for (size_t x = width; x-- > 0;)
        diffusePixel(source.data() + kColourSamples * x, dest.data() + x, m_errors.data() + kColourSamples * x,
                     kBackward);
}

Status Tdiffusion::quantiseColourRows(const TlineBuffer& source, TlineBuffer& dest, int32_t lines)
{
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    // `first` on a span that is too short is undefined, so the sizes are checked before the loop.
    // Row 0 stands for the whole strip and is looked at only when there is a line.
    if (lines > 0 && (source.row16(0).size() < width * kColourSamples || dest.row8(0).size() < width ||
                      m_errors.size() < width * kColourSamples))
        return LogError(kErrInvalid);
    for (int32_t y = 0; y < lines; ++y) {
        const std::span<const uint16_t> in = source.row16(y).first(width * kColourSamples);
        const std::span<uint8_t> out = dest.row8(y);
        // The counter spans the whole job, so direction does not depend on strip height: after a
        // strip of three rows the next begins with row 3, backward when the modulus is 2. The
        // carry is not reset between rows; at a turn it falls on the pixel just below the last
        // one.
        if (m_rowCounter % m_rowHandlers == 0)
            colourRowForward(in, out.first(width));
        else
            colourRowBackward(in, out.first(width));
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(width), out.end(), 0);
        ++m_rowCounter;
    }
    return kErrNone;
}

// One-channel form of `diffusePixel`: it uses the first carry slot and one error per pixel, steps
// the register once, and takes the chosen entry's red as its grey level.
void Tdiffusion::diffuseGrey(uint16_t sample, uint8_t* dest, int16_t* error)
{
    const int32_t p = std::clamp((sample >> 8) + m_carry[0], kLowClamp, kHighClamp);
    m_ditherRegister = stepRegister(m_ditherRegister);
    const int32_t q = std::clamp(p + (m_ditherRegister & m_ditherMask), 0, kMaxColour);
    // Reads the first 256 map bytes, which must come from `buildGreyMap`; a colour build puts
    // 12-bit cells in the same place.
    const uint8_t k = m_colourMap[static_cast<size_t>(q)];
    *dest = k;
    const int32_t e = p - m_workPalette.entry(k).red;
    const int32_t half = e >> 1;
    m_carry[0] = static_cast<int16_t>((e - half) + *error);
    *error = static_cast<int16_t>(half);
}

void Tdiffusion::greyRowForward(std::span<const uint16_t> source, std::span<uint8_t> dest)
{
    const size_t width = std::min({dest.size(), source.size(), m_errors.size()});
    for (size_t x = 0; x < width; ++x)
        diffuseGrey(source[x], dest.data() + x, m_errors.data() + x);
}

void Tdiffusion::greyRowBackward(std::span<const uint16_t> source, std::span<uint8_t> dest)
{
    const size_t width = std::min({dest.size(), source.size(), m_errors.size()});
    for (size_t x = width; x-- > 0;)
        diffuseGrey(source[x], dest.data() + x, m_errors.data() + x);
}

Status Tdiffusion::quantiseGreyRows(const TlineBuffer& source, TlineBuffer& dest, int32_t lines)
{
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    // Also zeroes the row errors, so this happens only when the buffer is too short for the width.
    if (m_errors.size() < width)
        m_errors.assign(2 * width + 4, 0);
    for (int32_t y = 0; y < lines; ++y) {
        const std::span<const uint16_t> in = source.row16(y);
        const std::span<uint8_t> out = dest.row8(y);
        const size_t n = std::min({width, in.size(), out.size()});
        if (m_rowCounter % m_rowHandlers == 0)
            greyRowForward(in.first(n), out.first(n));
        else
            greyRowBackward(in.first(n), out.first(n));
        ++m_rowCounter;
    }
    return kErrNone;
}

void Tdiffusion::colourRowNibbles(std::span<const uint16_t> source, std::span<uint8_t> dest)
{
    const size_t width = source.size() / kColourSamples;
    std::vector<uint8_t> indices(width);
    for (size_t x = 0; x < width; ++x) {
        const uint16_t* s = source.data() + kColourSamples * x;
        // Looks the colour up from its top bits and leaves carry, row errors and register
        // untouched.
        indices[x] = m_colourMap[cellOf(s[0] >> 8, s[1] >> 8, s[2] >> 8)];
    }
    // Only the low four bits of an index survive, so 17 is packed as 1. With an odd width the last
    // low nibble stays 0.
    packBits(indices, dest, kNibbleBits);
}

} // namespace vortal
