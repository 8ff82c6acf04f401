// Fuzz target of the colour-matrix stages and the image-type stage: any device values (matrices,
// crosstalk and weights as raw doubles, NaN and infinities included; bands, density centre and slope, bit
// depth as any 32-bit value), any client settings (saturation, channel, image type, scan channel) and
// any pixels, run through the print and slide matrix stages and the image-type stage in strips. A fault is
// a crash, a sanitizer report, or strips that disagree with a whole-image run.

#include "core/base/MessageIds.h"
#include "platform/driver/CalibrationRecords.h"
#include "stages/colour/matrix/TmatrPrint.h"
#include "stages/colour/matrix/TmatrSlide.h"
#include "stages/colour/output/Timtyp.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vortal;

/// Reads the input front to back; past its end every value is 0.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    T next()
    {
        T value{};
        const size_t n = std::min(sizeof(T), m_size - m_at);
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    const uint8_t* rest(size_t* size) const
    {
        *size = m_size - m_at;
        return m_data + m_at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr ImageId kImage{1};

void check(Transform& stage, const test::TestImage& image)
{
    const test::ChainRun whole = test::pullStage(stage, image, image.map.height(), 16);
    const test::ChainRun strips = test::pullStage(stage, image, 3, 5);
    if (whole.ok() != strips.ok() || whole.bytes != strips.bytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    ColourMatrix matrix;
    for (double& e : matrix)
        e = in.next<double>();
    CrosstalkTerms cross;
    for (double& e : cross)
        e = in.next<double>();
    ChannelTriple weights;
    for (double& e : weights)
        e = in.next<double>();

    test::TestHub hub;
    hub.publish(kIMhwColorCapable, in.next<int32_t>() & 1);
    hub.publish(kIMhwDensityMode, in.next<uint8_t>() & 1);
    hub.publish(kIMhwBitDepth, in.next<int32_t>());
    hub.publish(kIMdensityCurveEnable, in.next<int32_t>());
    hub.publish(kIMdensityCurveCenter, in.next<int32_t>());
    hub.publish(kIMdensityCurveSlope, in.next<int32_t>());
    for (int32_t id : {kIMprintMatrixBandCenter, kIMprintMatrixBandWidth, kIMslideMatrixBandCenter,
                       kIMslideMatrixBandWidth})
        hub.publish(id, in.next<int32_t>());
    hub.publish(kIMsaturation, kImage, in.next<int32_t>());
    hub.publish(kIMmatrixChannel, kImage, in.next<int32_t>());
    hub.publish(kIMenhancedColor, kImage, in.next<uint8_t>() & 1);
    hub.publish(kIMkodachrome, kImage, in.next<uint8_t>() & 1);
    hub.publish(kIMblackWhiteScanChannel, kImage, in.next<int32_t>());
    hub.publish(kIMdeepPixel, kImage, in.next<uint8_t>() & 1);
    const int32_t type = in.next<int32_t>();
    const int32_t darkSwitch = in.next<int32_t>();
    for (int32_t id : {kIMprintMatrix, kIMslideMatrix, kIMkodachromeMatrix})
        hub.publishPointer(id, &matrix);
    for (int32_t id : {kIMprintMatrixCross, kIMslideMatrixCross, kIMkodachromeMatrixCross})
        hub.publishPointer(id, &cross);
    hub.publishPointer(kIMlumaWeights, &weights);

    // The pixels: what is left, at most 64 pixels a line and 16 lines.
    size_t left = 0;
    const uint8_t* pixels = in.rest(&left);
    const int32_t width = static_cast<int32_t>(std::clamp<size_t>(left / 6, 1, 64));
    const int32_t height = static_cast<int32_t>(std::clamp<size_t>(left / 6 / 64, 1, 16));
    TimageMap map = test::testMap(kFmtRgb48, width, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * static_cast<size_t>(height));
    std::memcpy(bytes.data(), pixels, std::min(bytes.size(), left));
    const test::TestImage image = test::TestImage::of(map, std::move(bytes));

    TmatrPrint print(hub.hub(), kImage);
    TmatrSlide slide(hub.hub(), kImage);
    Timtyp imtyp(hub.hub(), kImage);
    (void)hub.CoPutValueKeyed(kIMimageType, type, kImage.key());
    for (Transform* stage : std::initializer_list<Transform*>{&print, &slide, &imtyp}) {
        (void)stage->configure(0);
        check(*stage, image);
    }
    hub.set(kIMdensityCurveEnable, darkSwitch);
    hub.CoPostMessage(kIMdensityCurveEnable);
    check(print, image);
    check(slide, image);
    return 0;
}
