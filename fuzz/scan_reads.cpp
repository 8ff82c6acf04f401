// Fuzz target of the scanner model's reads: a faulty device over the simulated scanner (tests/support/
// FaultyScanner.h) rewrites, as the bytes say, the counts and results of the reads, runs of pending reads
// and the image size of slot 11, over an image of any layout and size pulled in chunks of any size. The
// model must deliver the scanner's formula lines in order, or fail, and never more lines than were asked
// for or than the image has.

#include "core/base/MessageIds.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/driver/SimulatedImage.h"
#include "support/FaultyScanner.h"
#include "support/ScannerModelRig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    bool empty() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void fault(const char* what, long long a, long long b)
{
    std::fprintf(stderr, "scan_reads: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

/// A read result: mostly the scanner's, sometimes a failure, the cancel button or a success code. (A
/// pending answer comes only from the faulty device's pending runs, which deliver nothing: a device that
/// says "pending" after it delivered lines has lost them, which no reader can see.)
std::optional<DriverResult> resultOf(uint8_t b)
{
    switch (b % 16) {
    case 1:
        return kDrvCancelPressed;
    case 2:
        return kDrvFail;
    case 3:
        return kDrvFalse;
    case 4:
        return deviceFailure(b);
    default:
        return std::nullopt;
    }
}

/// A change of a byte count that the model must see as impossible: a part of a line, more than the
/// request, or a negative count. (A count of whole lines within the request that differs from what the
/// device wrote is a device losing lines, which no reader can see.)
int64_t countChangeOf(Bytes& in, int64_t bytesPerLine, int64_t requestBytes)
{
    const uint8_t b = in.u8();
    switch (b % 8) {
    case 1: {
        int64_t change = static_cast<int8_t>(in.u8());
        if (bytesPerLine > 0 && change % bytesPerLine == 0)
            change += 1;
        return change;
    }
    case 2:
        return requestBytes + 1 + in.u8();
    case 3:
        return -(int64_t{1} << 40) - in.u16();
    default:
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    SimulatedScannerConfig config = test::ScannerModelRig::defaultConfig();
    const uint8_t layout = in.u8();
    const int32_t bits = (layout & 1) != 0 ? 16 : 8;
    if ((layout & 6) == 2)
        config.imageTypeAnswer = ImageTypeRecord{6, bits, 0}; // with infrared
    test::ScannerModelRig rig(config);
    rig.setWindow(1 + in.u8() % 48, 1 + in.u8() % 48, 300);
    rig.values.set(kIMscanDeepPixel, bits > 8 ? 1 : 0);
    if ((layout & 6) == 4) { // document grey
        rig.values.set(kIMuserInterface, 0);
        rig.values.set(kIMpipelineMode, 1);
        rig.values.set(kIMdefImageType, 2);
    }
    auto faulty = std::make_shared<test::FaultyScanner>(rig.scanner);
    if (rig.open(faulty) != kErrNone)
        return 0;
    if ((layout & 8) != 0) {
        const ImageSize forced{in.i32() % 100, in.i32() % 100};
        faulty->setImageSize(forced, (layout & 16) != 0 ? kDrvFail : kDrvOk);
    }

    for (int32_t scan = 0; scan < 2; ++scan) {
        if (rig.model->init() != kErrNone) {
            (void)rig.model->term();
            continue;
        }
        const TimageMap map = rig.model->getOutputMap();
        const SimulatedImage image = rig.scanner->image();
        const int64_t height = std::min<int64_t>(map.height(), image.height);
        TimageMap bufferMap = map;
        TlineBuffer buffer(&bufferMap);
        std::vector<uint8_t> expected(static_cast<size_t>(std::max<int64_t>(image.bytesPerLine(), 0)));
        int64_t delivered = 0;
        for (int32_t pulls = 0; pulls < 64; ++pulls) {
            const int32_t chunk = 1 + in.u8() % 40;
            if (!buffer.resize(chunk))
                break;
            const uint8_t faults = in.u8();
            for (int32_t f = 0; f < faults % 4; ++f) {
                test::ReadFault readFault;
                readFault.pendingFirst = in.u8() % 5;
                readFault.result = resultOf(in.u8());
                readFault.countChange = countChangeOf(in, map.bytesPerLine(), chunk * map.bytesPerLine());
                faulty->queueRead(readFault);
            }
            int32_t lines = chunk;
            const Status status = rig.model->getImage(&lines, &buffer);
            if (status != kErrNone) {
                if (lines != 0)
                    fault("a failed pull delivered lines", lines, status);
                break;
            }
            if (lines < 0 || lines > chunk)
                fault("a pull delivered more lines than asked", lines, chunk);
            if (lines == 0)
                break;
            if (delivered + lines > height)
                fault("more lines than the image has", delivered + lines, height);
            if (map.bytesPerLine() != image.bytesPerLine())
                fault("lines delivered in a layout the scanner did not send", map.bytesPerLine(),
                      image.bytesPerLine());
            for (int32_t y = 0; y < lines; ++y) {
                image.fillLine(delivered + y, expected);
                if (std::memcmp(buffer.data() + y * map.bytesPerLine(), expected.data(), expected.size()) !=
                    0)
                    fault("a line differs from the scanner's", delivered + y, 0);
            }
            delivered += lines;
            if (in.empty())
                break;
        }
        (void)rig.model->term();
        rig.errors.cancelLevel = 0;
    }
    return 0;
}
