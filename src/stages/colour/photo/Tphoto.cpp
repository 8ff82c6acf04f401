/*
 * Gives the photo tone stages their common frame, with the differences between kinds read from a
 * `PhotoPolicy` record. `configure` fixes the flags of a pass and, outside analysis, hands the
 * user's levels and cast to the analyser; `postInit` then restores the analyser if needed, takes
 * its maps as curves and places the sampling rectangle. `postGetImage` samples or maps the strips,
 * and in an analysis pass `postterm` analyses, publishes and keeps the flags. Those kept flags
 * steer what the next analysis pass restores and publishes, and `m_skipTransform` is the shared
 * switch that turns a pass into a plain pass-through.
 */
#include "stages/colour/photo/Tphoto.h"

#include "analysis/exposure/TautoAnalysis.h"
#include "core/base/HubPointers.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vortal {

namespace {

/// A saturation that moved by more than this since the last analysis repeats an automatic colour.
constexpr double kSaturationChange = 0.005;
/// The activity value of a running progressive scan.
constexpr int32_t kActivityProgressiveScan = 2;
/// Share of each side left out around the central analysis rectangle (half of it on either side).
constexpr double kBorderShare = 0.25;
/// With negative film in the transparency adapter: the rectangle's share of each side (the
/// single-precision 0.667 that the film holder's geometry was measured in) and the inset, a sixth.
constexpr double kFilmShare = static_cast<double>(0.667f);
constexpr int32_t kFilmInsetDivisor = 6;
constexpr uint32_t kRgbSamples = 3;

constexpr int32_t clampLevel(int32_t v)
{
    return std::clamp(v, -TautoAnalysis::kMaxAdjustment, TautoAnalysis::kMaxAdjustment);
}

/// The five kinds as the factory numbers them.
const std::array<PhotoPolicy, 5> kPolicies = [] {
    PhotoPolicy document;
    document.kind = 0;
    document.restore = PhotoPolicy::Restore::kDocument;
    document.analyse = PhotoPolicy::Analyse::kDocument;
    document.levelsPut = PhotoPolicy::LevelsPut::kAlways;
    document.lock = PhotoPolicy::Lock::kNone;
    document.castXId = kIMhueMidtoneX;
    document.castYId = kIMhueMidtoneY;
    document.castPutId = kIMautoHueMidtoneXY;
    document.castAlways = false;
    document.remembersPass = false;
    document.remembersFaded = false;
    document.analysedLevel = kScreenRes;
    document.runsEveryAnalysisPass = true;

    PhotoPolicy print;
    print.kind = 1;
    print.castXId = kIMhueMidtoneX;
    print.castYId = kIMhueMidtoneY;
    print.castPutId = kIMautoHueMidtoneXY;
    print.analysedLevel = kFullRes;

    // Starts as a copy of the finished print record, as the negative one does, so a value changed
    // in `print` also reaches these kinds unless they set it again.
    PhotoPolicy transparency = print;
    transparency.kind = 2;
    transparency.messages = PhotoPolicy::Messages::kTransparency;
    transparency.castIndex = 0;
    transparency.castXId = kIMhueHighlightX;
    transparency.castYId = kIMhueHighlightY;
    transparency.castPutId = kIMautoHueHighlightXY;
    transparency.restsDuringProgressiveScan = true;
    transparency.appliesInAnalysis = true;

    PhotoPolicy negative = print;
    negative.kind = 3;
    negative.restore = PhotoPolicy::Restore::kNegative;
    negative.analyse = PhotoPolicy::Analyse::kNegative;
    negative.levelsPut = PhotoPolicy::LevelsPut::kIfAutoExpose;
    negative.lock = PhotoPolicy::Lock::kNeverLocked;
    negative.messages = PhotoPolicy::Messages::kNegative;
    negative.castAlways = false;
    negative.remembersFaded = false;
    negative.restsDuringProgressiveScan = true;
    negative.appliesInAnalysis = true;
    negative.runsEveryAnalysisPass = true;

    PhotoPolicy calibratedNegative = negative;
    calibratedNegative.kind = 4;
    return std::array<PhotoPolicy, 5>{document, print, transparency, negative, calibratedNegative};
}();

constexpr int32_t kPrintKind = 1;

} // namespace

// The reference points into a static table and can be kept; kinds such as -1 or 5 get the print
// record.
const PhotoPolicy& photoPolicy(int32_t kind)
{
    if (kind < 0 || kind >= static_cast<int32_t>(kPolicies.size()))
        kind = kPrintKind;
    return kPolicies[static_cast<size_t>(kind)];
}

// The stage keeps a reference to the policy, not a copy, so the record must outlive it. Kinds that
// answer no messages do not subscribe here.
Tphoto::Tphoto(CollaboratorHub* hub, ImageId image, const PhotoPolicy& policy) : Tlut(hub), m_policy(policy)
{
    setName("Tphoto");
    setStageImage(image);
    m_lutMode = kModeChannels;
    m_lastSaturation = imageReal(kIMsaturation);
    m_lastEnhanced = flag(kIMenhancedColor);
    if (m_policy.messages != PhotoPolicy::Messages::kNone) {
        for (int32_t id : {kIMrestoreAutoLevels, kIMresetLevels, kIMrestoreAutoColor, kIMresetColor})
            CoSubscribeKeyedQuiet(id, image.key());
    }
}

Tphoto::~Tphoto() = default;

bool Tphoto::flag(int32_t id) const
{
    return imageValue(id) != 0;
}

// Under `kNeverLocked` the stage still knows that colour is faded while its analyser stays
// unlocked; under `kNone` the request is dropped and `m_fadedColor` keeps its initial false.
void Tphoto::setLock(bool flag)
{
    switch (m_policy.lock) {
    case PhotoPolicy::Lock::kFollowsFaded:
        m_fadedColor = flag;
        analyser().setLocked(flag);
        break;
    case PhotoPolicy::Lock::kNeverLocked:
        m_fadedColor = flag;
        analyser().setLocked(false);
        break;
    case PhotoPolicy::Lock::kNone:
        break;
    }
}

// The last pass's faded colour counts too: once it is switched off, one more pass has to run so
// that `restoreForAnalysis` can take the analyser out of the faded state.
bool Tphoto::nothingToAnalyse() const
{
    return !m_autoExpose && !m_autoColor && !m_fadedColor && !m_lastFadedColor;
}

Status Tphoto::configure(int32_t purpose)
{
    m_purpose = purpose;
    m_skipTransform = false;
    if (purpose == kPurposeAnalysis) {
        const double saturation = imageReal(kIMsaturation);
        // Compared with the values kept by the last analysis pass that ran to its end, not with
        // the last `configure`. Going from 0.50 to 0.51 counts as a change, from 0.50 to 0.504
        // does not. It matters only if that pass had automatic colour.
        const bool changed = std::fabs(saturation - m_lastSaturation) > kSaturationChange ||
                             flag(kIMenhancedColor) != m_lastEnhanced;
        // Has to come before the skip is decided, because `nothingToAnalyse` reads the faded flag
        // set here.
        setLock(flag(kIMfadedColor));
        m_autoExpose = flag(kIMdoAutoExpose) || flag(kIMautoExpose);
        m_autoColor = flag(kIMdoAutoColor) || flag(kIMautoColor) || (m_lastAutoColor && changed);
        m_skipTransform = nothingToAnalyse();
    } else {
        // Only the stage's own flag is cleared, not through `setLock`: an analyser that follows
        // faded colour keeps the lock of the last analysis pass.
        m_fadedColor = false;
        m_autoExpose = false;
        m_autoColor = false;
    }
    // Read before `applyUserSettings`, which swaps and negates the levels by it.
    m_invert = flag(kIMinvertColors);
    if (purpose != kPurposeAnalysis)
        applyUserSettings();
    return kErrNone;
}

void Tphoto::setDoAutoExpose(bool flag)
{
    m_autoExpose = flag;
    // `configure` decided the skip from the hub's flags alone, so it is decided again with the new
    // one. A later `configure` overwrites both.
    if (m_purpose == kPurposeAnalysis)
        m_skipTransform = nothingToAnalyse();
}

void Tphoto::setDoAutoColor(bool flag)
{
    m_autoColor = flag;
    if (m_purpose == kPurposeAnalysis)
        m_skipTransform = nothingToAnalyse();
}

void Tphoto::applyUserSettings()
{
    TautoAnalysis& a = analyser();
    if (m_policy.lock == PhotoPolicy::Lock::kNeverLocked)
        setLock(false);
    const int32_t h = clampLevel(imageValue(kIMhighlight));
    const int32_t m = clampLevel(imageValue(kIMmidtoneGamma));
    const int32_t s = clampLevel(imageValue(kIMshadow));
    // Inverting exchanges the two ends of the scale, so highlight and shadow trade places and
    // signs. Highlight 20, midtone 10 and shadow -5 reach the analyser as 5, -10 and -20;
    // `publishResults` applies the same exchange on the way back, and the two must stay in step.
    if (!m_invert) {
        a.setHighlight(h);
        setAnalyserMidtone(m);
        a.setShadow(s);
    } else {
        a.setHighlight(-s);
        setAnalyserMidtone(-m);
        a.setShadow(-h);
    }
    DoublePair cast(imageReal(m_policy.castXId), imageReal(m_policy.castYId));
    a.setColorVector(cast, m_policy.castIndex);
}

void Tphoto::setAnalyserMidtone(int32_t value)
{
    analyser().setMidtone(value);
}

int32_t Tphoto::analyserMidtone()
{
    return analyser().getMidtone();
}

Status Tphoto::preInit()
{
    const Status status = Tlut::preInit();
    m_linesDone = 0;
    m_sampleRow = 0;
    // This undoes only the decision of `configure`; the level check in `postInit` can still set
    // the skip again.
    if (m_policy.runsEveryAnalysisPass)
        m_skipTransform = false;
    return status;
}

void Tphoto::restoreForAnalysis()
{
    TautoAnalysis& a = analyser();
    const bool publishedExpose = flag(kIMautoExpose);
    const bool publishedColour = flag(kIMautoColor);
    switch (m_policy.restore) {
    case PhotoPolicy::Restore::kPositive:
        // Without faded colour the levels are touched only when automatic exposure has just ended
        // or the last pass was faded; otherwise the analyser keeps what it has.
        if (!m_fadedColor) {
            if ((m_lastAutoExpose && !m_autoExpose) || m_lastFadedColor)
                a.restoreAdjustments(publishedExpose);
        } else {
            a.restoreAdjustments(m_autoExpose);
        }
        // Colour differs from the levels: automatic colour alone is enough to bring the saved
        // vectors back, whatever the last pass did.
        if (!m_autoColor && !m_fadedColor) {
            if (m_lastAutoColor || m_lastFadedColor)
                a.restoreColorVectors(publishedColour);
        } else {
            a.restoreColorVectors(true);
        }
        break;
    case PhotoPolicy::Restore::kNegative:
        // Negatives do not look at faded colour here. Once a flag goes off, the pass after an
        // automatic one restores by the published flag, and later passes leave the analyser alone.
        if (m_autoExpose)
            a.restoreAdjustments(true);
        else if (m_lastAutoExpose)
            a.restoreAdjustments(publishedExpose);
        if (m_autoColor)
            a.restoreColorVectors(true);
        else if (m_lastAutoColor)
            a.restoreColorVectors(publishedColour);
        break;
    case PhotoPolicy::Restore::kDocument:
        // Documents remember no pass, so there is no case for a flag that has just been switched
        // off.
        if (m_autoExpose)
            a.restoreAdjustments(true);
        if (m_autoColor)
            a.restoreColorVectors(true);
        break;
    }
}

Status Tphoto::takeToneMaps()
{
    TautoAnalysis& a = analyser();
    a.buildToneMaps(0);
    Ttonemap* red = a.toneMap(0);
    Ttonemap* green = a.toneMap(1);
    Ttonemap* blue = a.toneMap(2);
    // Checked before a curve is handed over, so that the stage never gets an incomplete set.
    if (red == nullptr || green == nullptr || blue == nullptr)
        return LogError(kErrNoMemory);
    borrowChannelCurves(red, green, blue);
    return kErrNone;
}

Status Tphoto::postInit()
{
    if (m_skipTransform)
        return kErrNone;
    const bool analysis = m_purpose == kPurposeAnalysis;
    // Documents are analysed at `kScreenRes`, the other kinds at `kFullRes`. Setting the skip at
    // another level also keeps `postterm` from analysing, publishing or overwriting the remembered
    // flags.
    if (analysis && m_inMap.level() != m_policy.analysedLevel) {
        m_skipTransform = true;
        return kErrNone;
    }
    // Must precede `takeToneMaps`: kinds that apply their maps during analysis would otherwise
    // show curves from before the restore.
    if (analysis)
        restoreForAnalysis();
    (void)analyser().reset(); // a map without its density tables still counts what it can
    const Status status = takeToneMaps();
    if (status != kErrNone)
        return status;
    setAnalysisRect();
    return Tlut::postInit();
}

void Tphoto::setAnalysisRect()
{
    const int32_t w = m_inMap.width();
    const int32_t h = m_inMap.height();
    if (w <= 0 || h <= 0)
        return;
    // The bounds go in as top, left, bottom, right, hence height before width.
    TpixelRect rect(0, 0, h, w);
    if (CoGetValue(kIMphotNeg) != 0) {
        const int32_t dx = w / kFilmInsetDivisor;
        const int32_t dy = h / kFilmInsetDivisor;
        // Scaled while its corner is still at the origin, then moved. A width of 1200 gives about
        // 800 columns starting at 200, which leaves about 200 on the right as well.
        rect.scale(kFilmShare);
        rect.offset(dx, dy);
    } else {
        // Half the border share goes to each side: a width of 1200 loses 150 columns left and
        // right, a height of 800 loses 100 rows at top and bottom.
        rect.inset(roundAddHalf<int32_t>(w * kBorderShare / 2), roundAddHalf<int32_t>(h * kBorderShare / 2));
    }
    m_analysisRect = rect;
}

void Tphoto::sampleLine(std::span<const uint16_t> line, uint32_t samplesPerPixel, int32_t first, int32_t last)
{
    if (first > last)
        return;
    // Both ends are included, hence the + 1: columns 150 to 1050 of RGB data start 450 samples
    // into the line and give 901 pixels.
    analyser().addSamples(line.data() + static_cast<size_t>(first) * samplesPerPixel,
                          int64_t{last} - first + 1, samplesPerPixel);
}

void Tphoto::sampleStrip(int32_t lines, const TlineBuffer& buffer)
{
    const uint32_t spp = m_inMap.samples();
    // Grey and data with three or more samples are counted; two samples per pixel are not.
    if (!isWork16(m_inMap) || (spp != 1 && spp < kRgbSamples) || buffer.empty())
        return;
    const int32_t count = std::min(lines, buffer.lines());
    // The rectangle's bounds are inclusive; rows and columns outside the image are never read.
    const int64_t top = std::max<int64_t>(m_analysisRect.top, 0);
    const int64_t bottom = std::min<int64_t>(m_analysisRect.bottom, int64_t{m_inMap.height()} - 1);
    for (int32_t y = 0; y < count; ++y) {
        const std::span<const uint16_t> line = buffer.row16(y);
        const int64_t pixels = std::min<int64_t>(m_inMap.width(), static_cast<int64_t>(line.size() / spp));
        const int64_t row = m_sampleRow + y;
        int64_t first = std::max<int64_t>(m_analysisRect.left, 0);
        int64_t last = std::min<int64_t>(m_analysisRect.right, pixels - 1);
        // Such lines are still passed on, with an empty range, because a kind that samples the
        // border replaces `sampleLine` and needs to see them.
        if (row < top || row > bottom || first > last) {
            first = 0; // a line outside the rectangle
            last = -1;
        }
        if (pixels > 0)
            sampleLine(line.first(static_cast<size_t>(pixels) * spp), spp, static_cast<int32_t>(first),
                       static_cast<int32_t>(last));
    }
}

Status Tphoto::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    Status status = kErrNone;
    const bool resting =
        m_policy.restsDuringProgressiveScan && CoGetValue(kIMactivity) == kActivityProgressiveScan;
    if (!m_skipTransform && !resting) {
        const bool analysis = m_purpose == kPurposeAnalysis;
        if (analysis && buffer != nullptr) {
            // Sampling comes before the curves are applied, since the analyser has to count the
            // pixels as they arrive and not its own output.
            sampleStrip(*lines, *buffer);
            m_sampleRow += *lines;
        }
        if (!analysis || m_policy.appliesInAnalysis)
            status = Tlut::postGetImage(lines, buffer);
    }
    // Skipped and resting strips count here too, whereas `m_sampleRow` moves only with strips
    // offered for sampling.
    m_linesDone += *lines;
    return status;
}

// With faded colour alone a positive kind analyses colour and a negative kind nothing. Documents
// never get -1, as they fall back to colour only.
int32_t Tphoto::analysisMode() const
{
    const bool colour = m_autoColor || (m_policy.analyse != PhotoPolicy::Analyse::kNegative && m_fadedColor);
    if (m_autoExpose && colour)
        return TautoAnalysis::kModeToneAndColour;
    if (m_autoExpose)
        return TautoAnalysis::kModeToneOnly;
    if (colour || m_policy.analyse == PhotoPolicy::Analyse::kDocument)
        return TautoAnalysis::kModeColourOnly;
    return -1;
}

bool Tphoto::levelsArePut() const
{
    switch (m_policy.levelsPut) {
    case PhotoPolicy::LevelsPut::kIfAutoExpose:
        return m_autoExpose;
    case PhotoPolicy::LevelsPut::kIfAnyAutomatic:
        // The flags of the last pass make the stage publish once more after automatic operation
        // ends, so that the restored levels replace the automatic ones in the hub.
        return m_autoExpose || m_lastAutoExpose || m_lastAutoColor || m_lastFadedColor;
    case PhotoPolicy::LevelsPut::kAlways:
        return true;
    }
    return false;
}

void Tphoto::publishResults()
{
    TautoAnalysis& a = analyser();
    const uint32_t key = stageImage().key();
    if (levelsArePut()) {
        const int32_t h = clampLevel(a.getHighlight());
        const int32_t m = clampLevel(analyserMidtone());
        const int32_t s = clampLevel(a.getShadow());
        CoPutValueKeyed(kIMautoHighlight, m_invert ? -s : h, key);
        CoPutValueKeyed(kIMautoMidtoneGamma, m_invert ? -m : m, key);
        CoPutValueKeyed(kIMautoShadow, m_invert ? -h : s, key);
    }
    // With `castAlways` the vector is put even when this pass did not analyse colour; it is then
    // the one the analyser was left with or restored to.
    if (m_policy.castAlways || m_autoColor) {
        m_castPut = a.getColorVector(m_policy.castIndex);
        PutColourCast(*this, m_policy.castPutId, m_castPut, stageImage());
    }
}

void Tphoto::rememberPass()
{
    // For documents the last-pass flags therefore stay false, and a change of saturation never
    // repeats their automatic colour.
    if (!m_policy.remembersPass)
        return;
    m_lastAutoExpose = m_autoExpose;
    m_lastAutoColor = m_autoColor;
    if (m_policy.remembersFaded)
        m_lastFadedColor = m_fadedColor;
    m_lastEnhanced = flag(kIMenhancedColor);
    m_lastSaturation = imageReal(kIMsaturation);
}

Status Tphoto::postterm()
{
    if (!m_skipTransform && m_purpose == kPurposeAnalysis) {
        const int32_t mode = analysisMode();
        // A pass without a mode still publishes and remembers: it may have run only to restore
        // levels after faded colour.
        if (mode >= 0)
            analyser().analyse(mode);
        publishResults();
        // Has to stay last, because `levelsArePut` still needs the flags of the previous pass.
        rememberPass();
    }
    m_linesDone = 0;
    return Tlut::postterm();
}

void Tphoto::CoReceiveMessage(int32_t id, uint32_t key)
{
    if (m_policy.messages == PhotoPolicy::Messages::kNone || key != stageImage().key())
        return;
    const bool negative = m_policy.messages == PhotoPolicy::Messages::kNegative;
    TautoAnalysis& a = analyser();
    bool levels = true;
    if (id == kIMrestoreAutoLevels) {
        a.restoreAdjustments(negative ? false : m_fadedColor);
    } else if (id == kIMresetLevels) {
        a.clearAdjustments();
    } else if (id == kIMrestoreAutoColor) {
        if (negative)
            a.restoreColorVectors(false);
        else
            a.clearColorVectors();
        levels = false;
    } else if (id == kIMresetColor) {
        a.clearColorVectors();
        levels = false;
    } else {
        // Leaves before the posts below, so an unrelated message does not announce a change.
        return;
    }
    // Tell the settings' readers that the values behind them changed: the negative stages unkeyed, the
    // transparency stage for its image.
    const auto post = [&](int32_t what) {
        if (negative)
            CoPostMessage(what);
        else
            CoPostMessageKeyed(what, key);
    };
    // The three level ids go out in order and then once more, six posts in all; a colour change
    // sends two.
    if (levels) {
        for (int round = 0; round < 2; ++round)
            for (int32_t what : {kIMhighlight, kIMmidtoneGamma, kIMshadow})
                post(what);
    } else {
        post(kIMhueMidtoneX);
        post(kIMhueMidtoneY);
    }
}

} // namespace vortal
