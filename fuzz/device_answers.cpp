// Fuzz target of the device answers: the bytes choose what a simulated scanner answers (its facets,
// calibration records with any doubles, NaN included, table rows, page-analysis records and buffer, texts),
// the tone-table geometry the model would publish and a GUID map file. The device attribute cache is
// connected and every id is read in every source, touching every pointer answer as far as its count says;
// the hardware stages program the device and initialise; the device class is looked up in the map.

#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "device/hardware/DevicePointers.h"
#include "device/hardware/TimtypOskaHW.h"
#include "device/hardware/TlutOskaHW.h"
#include "device/hardware/TscanAttribOska.h"
#include "device/scanner/FenwynGuidMap.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/TestHub.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace vortal;

/// Reads the fuzz bytes in order; past the end everything is 0.
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    int32_t i32() { return static_cast<int32_t>(uint32_t{u16()} | (uint32_t{u16()} << 16)); }
    // Takes eight bytes, lowest first, and copies the bit pattern into a double, so every pattern
    // can occur, infinities and denormals included. Six bytes of 00, then F0 and 3F, give 1.0.
    double real()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t{u8()} << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Consumes all that is left, so each number read after this call would be 0.
    std::string rest()
    {
        std::string text(reinterpret_cast<const char*>(m_data + m_at), m_size - m_at);
        m_at = m_size;
        return text;
    }

private:
    // Borrowed from the caller; the buffer has to outlive this reader.
    const uint8_t* m_data;
    size_t m_size;
    // Never passes m_size, which keeps the subtraction in rest() from wrapping around.
    size_t m_at = 0;
};

/// A count that is mostly small and sometimes just past the cap.
size_t countOf(Bytes& in, int64_t cap)
{
    const uint8_t b = in.u8();
    // The two top byte values are tested before the modulo, which would otherwise turn them into 7
    // and 6. 0xFF gives one more than the cap, 0xFE exactly the cap, and a byte such as 0xFD gives
    // 253 % 8 = 5.
    if (b == 0xFF)
        return static_cast<size_t>(cap + 1);
    if (b == 0xFE)
        return static_cast<size_t>(cap);
    return b % 8;
}

template <class Array>
void fill(Bytes& in, Array& a)
{
    for (auto& v : a)
        v = in.real();
}

// Each read moves the shared position in the input, so adding, removing or reordering one changes
// what the later bytes of a saved input mean.
SimulatedScannerConfig configFrom(Bytes& in)
{
    SimulatedScannerConfig c;
    // Three bytes are used, so only the low 24 facet bits can be set.
    const uint32_t facets = uint32_t{in.u16()} | (uint32_t{in.u8()} << 16);
    c.facets = DeviceFacetSet(facets);
    c.connectCaps = {in.u8(), in.u8(), 0, 0};
    // This loop and those below overwrite entries that a default configuration already holds; the
    // input changes their contents but adds no call.
    for (auto& [call, record] : c.linearisation) {
        record.valid = in.u8() & 1;
        fill(in, record.startLevel);
        record.gamma[0] = in.real();
        record.filmDensity = in.real();
    }
    for (auto& [call, record] : c.tuning) {
        record.valid = in.u8() & 1;
        record.flag1 = in.u8();
        record.values[0] = in.real();
    }
    for (auto& [call, record] : c.darkRegions) {
        record.valid = in.u8() & 1;
        record.darkDensity = in.real();
    }
    // A matrix whose switch bit is 0 keeps its default and takes no further bytes from the input.
    for (auto& [call, matrix] : c.matrices)
        if (in.u8() & 1)
            fill(in, matrix);
    for (auto& [call, terms] : c.crosstalk)
        terms[0] = in.real();
    // The count varies but the rows are copies of a single decoded row, so a table at the cap
    // costs only a few input bytes.
    for (auto& [call, rows] : c.mediaTables)
        rows.assign(countOf(in, device_limits::kMaxTableRows), MediaRow{{in.i32()}});
    for (auto& [call, rows] : c.dustTables)
        rows.assign(countOf(in, device_limits::kMaxTableRows), DustRow{in.i32(), in.i32(), 0, 0});
    for (auto& [call, rows] : c.irDustTables)
        rows.assign(countOf(in, device_limits::kMaxTableRows),
                    IrDustRow{in.i32(), in.i32(), in.real(), in.real()});
    c.pageRecords.assign(countOf(in, device_limits::kMaxPageRecords),
                         PageRecord{static_cast<uint32_t>(in.i32())});
    const uint8_t buffer = in.u8();
    c.pageAnalysisBuffer.assign(
        buffer == 0xFF ? static_cast<size_t>(device_limits::kMaxPageBufferBytes + 1) : buffer % 16, in.u8());
    // The first byte only selects the overlong text. Otherwise a second byte is read for the
    // length, 0 to 7 characters.
    c.firmwareVersion.assign(
        in.u8() == 0xFF ? static_cast<size_t>(device_limits::kMaxTextChars + 1) : in.u8() % 8, L'v');
    c.capabilities.valid = in.u8() & 1;
    c.capabilities.highlight = in.i32();
    c.density.valid = in.u8() & 1;
    c.density.percentages[0] = static_cast<uint32_t>(in.i32());
    c.density.density1 = in.real();
    c.luma.valid = in.u8() & 1;
    fill(in, c.luma.weights);
    c.threshold.valid = in.u8() & 1;
    c.threshold.lightPointWeight = in.real();
    c.values[DriverCall::kHasColourMatrix] = in.u8() & 1;
    c.takesToneTables = in.u8() & 1;
    if (in.u8() & 1)
        c.imageTypeAnswer = ImageTypeRecord{in.i32(), in.i32(), in.i32()};
    return c;
}

volatile uint64_t g_sink; // keeps the reads of the answers

// Reads every byte of the range, so a sanitizer can report an answer that is shorter than its
// announced size. The volatile store makes the sum observable, so the loop cannot be dropped.
void touch(const void* p, size_t bytes)
{
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += b[i];
    g_sink = g_sink + sum;
}

/// Reads every id as a long and as a pointer, and walks the pointer answers as far as they reach.
void readEverything(const cCollaborator& reader)
{
    for (int32_t id = kMessageIdFirst; id <= kMessageIdLast; ++id) {
        // The cast keeps a negative answer from being sign-extended to 64 bits: -1 adds
        // 4294967295.
        g_sink = g_sink + static_cast<uint32_t>(reader.CoGetValue(id));
        (void)reader.CoGetPointer(id);
    }
    for (int32_t id :
         {kIMslideMatrix, kIMkodachromeMatrix, kIMprintMatrix, kIMhwColorMatrix, kIMinterImageMatrix})
        if (const ColourMatrix* m = ReadColourMatrix(reader, id))
            touch(m, sizeof *m);
    for (int32_t id : {kIMslideMatrixCross, kIMkodachromeMatrixCross, kIMprintMatrixCross})
        if (const CrosstalkTerms* t = ReadCrosstalkTerms(reader, id))
            touch(t, sizeof *t);
    if (const auto* c = ReadInterImageCoefficients(reader))
        touch(c, sizeof *c);
    if (const auto* r = ReadNegativeDensityRanges(reader))
        touch(r, sizeof *r);
    if (const auto* w = ReadLumaWeights(reader))
        touch(w, sizeof *w);
    // The length is found by scanning for the terminator, which is then read too, so an
    // unterminated text shows up as an overrun.
    if (const wchar_t* text = ReadFirmwareVersion(reader))
        touch(text, (std::wcslen(text) + 1) * sizeof(wchar_t));
    // The count and the rows are two separate answers that must agree. A negative count beside a
    // non-null pointer would become a huge size_t here and the walk would leave the table; the
    // same holds for the three tables below.
    const int32_t media = reader.CoGetValue(kIMhwMediaParam);
    if (const MediaRow* rows = ReadMediaRows(reader))
        touch(rows, static_cast<size_t>(media) * sizeof *rows);
    const int32_t dust = reader.CoGetValue(kIMdustScratchTableSize);
    if (const DustRow* rows = ReadDustRows(reader))
        touch(rows, static_cast<size_t>(dust) * sizeof *rows);
    const int32_t ir = reader.CoGetValue(kIMirDustScratchTableSize);
    if (const IrDustRow* rows = ReadIrDustRows(reader))
        touch(rows, static_cast<size_t>(ir) * sizeof *rows);
    const int32_t pages = reader.CoGetValue(kIMpageAnalysisParam73);
    if (const PageRecord* rows = ReadPageRecords(reader))
        touch(rows, static_cast<size_t>(pages) * sizeof *rows);
    if (const RegionRecord* region = ReadPageRegion(reader))
        touch(region, sizeof *region);
    // This answer serves as a byte length, not a flag, and one byte more is read: an answer of 15
    // touches 16 bytes.
    const int32_t length = reader.CoGetValue(kIMpageAnalysisParam77Valid);
    if (const uint8_t* buffer = ReadPageBuffer(reader))
        touch(buffer, static_cast<size_t>(length) + 1);
}

const std::filesystem::path& scratchFolder()
{
    // The static initialiser runs once per process, so all inputs share one folder, while the
    // random suffix keeps parallel processes apart.
    static const std::filesystem::path folder = [] {
        std::random_device random;
        const auto path =
            std::filesystem::temp_directory_path() / ("vortal-fuzz-device-" + std::to_string(random()));
        std::filesystem::create_directories(path);
        ::setenv("VORTAL_SETTINGS", (path / "settings.ini").c_str(), 1);
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Called first so that VORTAL_SETTINGS is set before any hub, scanner or stage exists.
    const std::filesystem::path& folder = scratchFolder();
    Bytes in(data, size);
    auto scanner = std::make_shared<SimulatedScanner>(configFrom(in));

    test::TestHub values;
    for (int32_t id : {kIMuseQUM, kIMphotNeg, kIMuseADF, kIMqumTemplate, kIMqumTemplateNumber, kIMscanS3L,
                       kIMadfAvailable, kIMkodachrome, kIMscanDeepPixel})
        values.publish(id, in.u8() % 4);
    // Passed on raw, so the table geometry can be zero, negative or enormous.
    values.publish(kIMhwLutEntries, in.i32());
    values.publish(kIMhwLutMaxValue, in.i32());
    values.publish(kIMhwLutBytesPerEntry, in.u8() % 4);
    values.publish(kIMhwBitDepth, in.u8() % 20);
    values.publish(kIMblackWhiteThreshold, in.i32());
    values.publish(kIMdefBlackWhiteScanChannel, in.i32());
    // The second byte is read only if the first is even: 1 gives line art, 2 then 3 gives
    // halftone, 2 then 4 gives 12.
    const int32_t sourceMode = in.u8() % 2   ? TlutOskaHW::kSourceLineArt
                               : in.u8() % 2 ? TlutOskaHW::kSourceHalftone
                                             : 12;
    const bool deep = in.u8() & 1;
    const uint8_t threshold = in.u8();
    Guid deviceClass{static_cast<uint32_t>(in.i32()), in.u16(), in.u16(), {}};
    // Must stay the last read, as it empties the input.
    const std::string guidMap = in.rest();
    {
        // The inner block closes the stream, so the whole text is on disk before mapGuid runs.
        // Truncation removes the map of the previous input.
        std::ofstream out(folder / kGuidMapFileName, std::ios::binary | std::ios::trunc);
        out << "[FenwynOskaGuidMap]\n" << guidMap;
    }

    {
        // The cache, reader and stages live in this block and are destroyed while the hub they use
        // still exists.
        TscanAttribOska cache(values.hub(), scanner);
        cache.connect();
        cCollaborator reader(values.hub());
        // The five passes are: no source switch, ADF, QUM with template 2, QUM with photNeg, and
        // QUM with template 3. These settings replace the decoded values published above.
        for (int source = 0; source < 5; ++source) {
            values.set(kIMuseQUM, source >= 2);
            values.set(kIMphotNeg, source == 3);
            values.set(kIMuseADF, source == 1);
            values.set(kIMqumTemplate, source == 4 ? 3 : 2);
            // Reads once before the notifications below and again after them, so answers are
            // exercised on both sides of the change.
            readEverything(reader);
            for (int32_t input :
                 {kIMuseQUM, kIMphotNeg, kIMuseADF, kIMqumTemplate, kIMscanS3L, kIMadfAvailable})
                reader.CoNotifySubscribers(input);
            // These two messages are handed straight to the cache instead of going through the
            // subscribers.
            cache.CoReceiveMessage(kIMkodachrome);
            cache.CoReceiveMessage(kIMscanDeepPixel);
            readEverything(reader);
        }

        TimtypOskaHW type(values.hub(), scanner);
        TlutOskaHW lut(values.hub(), scanner);
        (void)lut.setSource(&type);
        type.setDeepPixel(deep);
        lut.setDeepPixel(deep);
        lut.setSourceMode(sourceMode);
        (void)type.programDevice();
        // The threshold block is filled only when programDevice returns that very block; other
        // results leave it alone.
        if (lut.programDevice() == &lut.thresholdBlock())
            lut.thresholdBlock().fill(threshold);
        // The record is read only after a successful init and before term.
        if (lut.init() == kErrNone)
            touch(lut.record().red.data(), lut.record().red.size());
        (void)lut.term();
        (void)lut.setSource(nullptr);
    }

    // A class without an entry is an ordinary outcome, so the result is ignored.
    Guid classId;
    (void)mapGuid(deviceClass, &classId);
    return 0;
}
