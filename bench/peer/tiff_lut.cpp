// The engine's side of the peer benchmark (bench/tiff_peer.sh): a 16-bit RGB TIFF read strip by strip,
// through a lookup-table stage with one curve, into our TIFF writer, as a scan from file runs through a
// tone stage into a save. It holds a few strips, never the image.
//
//   vortal-tiff-lut make OUT.tif WIDTH HEIGHT      writes a photograph-like 16-bit RGB picture
//   vortal-tiff-lut lut OUT.tif                    writes the curve as a 65536 x 1 16-bit image (for vips)
//   vortal-tiff-lut map IN.tif OUT.tif none|lzw    IN -> Tlut (the curve) -> OUT
//
// Exit status 0 on success, 1 with a message on failure.

#include "core/base/CollaboratorHub.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/Tlut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace vortal;

/// Lines a pull asks for, and rows per strip of the files written.
constexpr int32_t kStripLines = 64;
constexpr double kGamma = 2.2;
constexpr uint16_t kRgb = 2;
constexpr uint16_t kGrey = 1;

int fail(const std::string& message)
{
    std::fprintf(stderr, "vortal-tiff-lut: %s\n", message.c_str());
    return 1;
}

/// The one curve of the benchmark.
std::unique_ptr<Ttonemap> makeCurve()
{
    auto curve = std::make_unique<Ttonemap>(Tlut::kFullCurveSize, Ttonemap::kPlain);
    curve->makeGamma(kGamma);
    return curve;
}

/// A writer of 16-bit interleaved rows with our codec.
std::unique_ptr<TtiffFile> createWriter(const char* path, int32_t width, int32_t height, uint16_t samples,
                                        uint16_t compression)
{
    auto tiff = std::make_unique<TtiffFile>(path, kTiffLittleEndian, TiffOpenMode::kCreate);
    tiff->setImageWidth(width);
    tiff->setImageLength(height);
    tiff->setBitsPerSample(16);
    tiff->setSamplesPerPixel(samples);
    tiff->setRowsPerStrip(kStripLines);
    tiff->setCompression(compression);
    tiff->setPhotometric(samples == 3 ? kRgb : kGrey);
    if (!tiff->isOpen() || !tiff->writeDirectory())
        return nullptr;
    return tiff;
}

/// A source stage that serves the rows of a 16-bit RGB TIFF file, as many as each pull asks for.
class TiffRowSource : public TransformSW
{
public:
    TiffRowSource(CollaboratorHub* hub, const char* path)
        : TransformSW(hub), m_tiff(path, kTiffLittleEndian, TiffOpenMode::kReadOnly)
    {
        setName("TiffRowSource");
    }
    bool usable() const
    {
        return m_tiff.isOpen() && m_tiff.bitsPerSample() == 16 && m_tiff.samplesPerPixel() == 3;
    }

protected:
    Status postInit() override
    {
        m_outMap.setFamily(kFamilyWork16);
        m_outMap.setFormat(kFmtRgb48);
        m_outMap.setWidth(m_tiff.imageWidth());
        m_outMap.setHeight(m_tiff.imageLength());
        m_outMap.setXResolution(static_cast<uint32_t>(m_tiff.xResolution()));
        m_outMap.setYResolution(static_cast<uint32_t>(m_tiff.yResolution()));
        m_inMap = m_outMap;
        m_next = 0;
        return kErrNone;
    }
    Status preGetImage(int32_t* lines, TlineBuffer* buffer) override
    {
        const int32_t count = std::min({*lines, buffer->lines(), m_outMap.height() - m_next});
        const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(m_tiff.rowBytes());
        if (count > 0 && !m_tiff.readRows(std::span(buffer->data(), bytes), m_next, count))
            return kErrFileAccess;
        m_next += std::max(count, 0);
        *lines = std::max(count, 0);
        return kErrNone;
    }

private:
    TtiffFile m_tiff;
    int32_t m_next = 0;
};

/// The lookup-table stage with the benchmark's curve as its common curve.
class OneCurveLut : public Tlut
{
public:
    explicit OneCurveLut(CollaboratorHub* hub) : Tlut(hub)
    {
        m_lutMode = kModeCommon;
        m_commonMap = makeCurve();
    }
};

int make(const char* path, int32_t width, int32_t height)
{
    auto tiff = createWriter(path, width, height, 3, kTiffCompressionNone);
    if (!tiff)
        return fail(std::string("cannot create ") + path);
    // Smooth shading over the picture with two bits of noise, as a scanned photograph has.
    std::vector<uint16_t> rows(static_cast<size_t>(width) * 3 * kStripLines);
    uint32_t state = 1;
    for (int32_t y = 0; y < height; y += kStripLines) {
        const int32_t n = std::min(kStripLines, height - y);
        for (int32_t r = 0; r < n; ++r)
            for (int32_t x = 0; x < width; ++x)
                for (int32_t s = 0; s < 3; ++s) {
                    state = state * 1103515245u + 12345u;
                    const uint32_t shade = (uint32_t(x) * (40 + 10 * s) + uint32_t(y + r) * 25) % 65536;
                    rows[(size_t(r) * width + x) * 3 + s] =
                        static_cast<uint16_t>(shade ^ ((state >> 28) & 3));
                }
        const auto bytes = std::as_bytes(std::span(rows)).first(size_t(n) * width * 6);
        if (!tiff->writeRows({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, y, n))
            return fail(std::string("writing ") + path + " failed");
    }
    return tiff->close() == kTiffOk ? 0 : fail(std::string("closing ") + path + " failed");
}

int writeLut(const char* path)
{
    const auto curve = makeCurve();
    auto tiff = createWriter(path, Tlut::kFullCurveSize, 1, 1, kTiffCompressionNone);
    if (!tiff)
        return fail(std::string("cannot create ") + path);
    const auto entries = std::as_bytes(curve->entries());
    if (!tiff->writeRows({reinterpret_cast<const uint8_t*>(entries.data()), entries.size()}, 0, 1) ||
        tiff->close() != kTiffOk)
        return fail(std::string("writing ") + path + " failed");
    return 0;
}

int map(const char* from, const char* to, uint16_t compression)
{
    CollaboratorHub hub;
    TiffRowSource source(&hub, from);
    if (!source.usable())
        return fail(std::string(from) + " is not a readable 16-bit RGB TIFF");
    OneCurveLut lut(&hub);
    if (lut.setSource(&source) != kErrNone || lut.init() != kErrNone)
        return fail("the chain does not start");
    TimageMap map = lut.getOutputMap();
    auto tiff = createWriter(to, map.width(), map.height(), 3, compression);
    if (!tiff)
        return fail(std::string("cannot create ") + to);
    TlineBuffer strip(&map);
    if (!strip.resize(kStripLines))
        return fail("no memory for a strip");
    for (int32_t y = 0; y < map.height();) {
        int32_t lines = kStripLines;
        if (lut.getImage(&lines, &strip) != kErrNone || lines <= 0)
            return fail(std::string("reading ") + from + " failed");
        const size_t bytes = static_cast<size_t>(lines) * static_cast<size_t>(map.bytesPerLine());
        if (!tiff->writeRows({strip.data(), bytes}, y, lines))
            return fail(std::string("writing ") + to + " failed");
        y += lines;
    }
    const Status ended = lut.term();
    (void)lut.setSource(nullptr);
    if (ended != kErrNone || tiff->close() != kTiffOk)
        return fail(std::string("finishing ") + to + " failed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 5)
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "lut" && argc == 3)
        return writeLut(argv[2]);
    if (command == "map" && argc == 5 &&
        (std::strcmp(argv[4], "none") == 0 || std::strcmp(argv[4], "lzw") == 0))
        return map(argv[2], argv[3],
                   std::strcmp(argv[4], "lzw") == 0 ? kTiffCompressionLzw : kTiffCompressionNone);
    return fail(
        "usage: vortal-tiff-lut make OUT.tif WIDTH HEIGHT | lut OUT.tif | map IN.tif OUT.tif none|lzw");
}
