#include "stages/colour/photo/TphotNeg2.h"

#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/control/TscanControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/TphotNeg.h"

#include <new>

namespace vortal {

namespace {

/// The activity value of a running progressive scan.
constexpr int32_t kActivityProgressiveScan = 2;

/// The cast vectors: the ids of the image's two components and the id the analysed vector is put under.
struct CastIds
{
    int32_t x;
    int32_t y;
    int32_t put;
};
constexpr CastIds kCastIds[3] = {{kIMhueHighlightX, kIMhueHighlightY, kIMautoHueHighlightXY},
                                 {kIMhueMidtoneX, kIMhueMidtoneY, kIMautoHueMidtoneXY},
                                 {kIMhueShadowX, kIMhueShadowY, kIMautoHueShadowXY}};

std::unique_ptr<Ttonemap> fullTable()
{
    std::unique_ptr<Ttonemap> table(new (std::nothrow) Ttonemap(Tlut::kFullCurveSize, Ttonemap::kPlain));
    if (table && table->size() != Tlut::kFullCurveSize)
        table.reset();
    return table;
}

} // namespace

TphotNeg2::TphotNeg2(CollaboratorHub* hub, ImageId image)
    : Tphoto(hub, image, photoPolicy(4)), m_analyser(hub, image)
{
    m_softwareWork = false;
    // A table whose memory cannot be had stays null: every pass start then fails.
    m_redMap = fullTable();
    m_greenMap = fullTable();
    m_blueMap = fullTable();
}

TphotNeg2::~TphotNeg2() = default;

void TphotNeg2::makeGrey(const TimageMap& map, int32_t lines, TlineBuffer& buffer)
{
    TphotNeg::greyFromFirstChannel(map, lines, buffer);
}

Status TphotNeg2::preInit()
{
    m_sampling.start();
    return Tphoto::preInit();
}

Status TphotNeg2::postInit()
{
    // The analyser's decision from its last analysis.
    if (!m_skipTransform)
        setMonochrome(m_analyser.isMonochrome());
    return Tphoto::postInit();
}

Status TphotNeg2::takeToneMaps()
{
    m_analyser.buildToneMaps(0);
    if (!m_redMap || !m_greenMap || !m_blueMap)
        return LogError(kErrNoMemory);
    m_analyser.copyRedMap(*m_redMap);
    m_analyser.copyGreenMap(*m_greenMap);
    m_analyser.copyBlueMap(*m_blueMap);
    return kErrNone;
}

Status TphotNeg2::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Black and white turns grey before the tables, outside the analysis: the analyser sees the colours.
    if (isMonochrome() && purpose() != kPurposeAnalysis && m_softwareWork && !m_skipTransform &&
        buffer != nullptr && CoGetValue(kIMactivity) != kActivityProgressiveScan)
        makeGrey(m_inMap, *lines, *buffer);
    return Tphoto::postGetImage(lines, buffer);
}

void TphotNeg2::sampleLine(std::span<const uint16_t> line, uint32_t spp, int32_t first, int32_t last)
{
    m_sampling.sampleLine(m_analyser, line, spp, first, last);
}

Status TphotNeg2::postterm()
{
    const Status status = Tphoto::postterm();
    publishCastVectors();
    return status;
}

void TphotNeg2::publishCastVectors()
{
    const uint32_t key = stageImage().key();
    for (int32_t i = 0; i < 3; ++i) {
        const DoublePair v = m_analyser.getColorVector(i);
        const CastIds& ids = kCastIds[i];
        if (CoGetDoubleKeyed(ids.x, key) != v.x || CoGetDoubleKeyed(ids.y, key) != v.y) {
            DoublePair& put = m_castsPut[static_cast<size_t>(i)];
            put = v;
            PutColourCast(*this, ids.put, put, stageImage());
        }
    }
}

int32_t TphotNeg2::offerToHardware(TscanControl* block)
{
    if (!isMonochrome() && m_softwareWork)
        return Tlut::offerToHardware(block);
    return kFoldPassOn;
}

std::unique_ptr<Tphoto> makeTphotNeg2(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TphotNeg2>(hub, image);
}

} // namespace vortal
