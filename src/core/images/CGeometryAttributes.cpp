/*
 * Holds the geometry of one image and answers for it on the hub: findRow looks an incoming id up
 * in one table, and the row's lambda reads a field, computes an answer or runs a put method. The
 * image and source rectangles describe the same area in two frames, so a put of either recomputes
 * the other, within the scan-bed image's rectangle. Puts do no image work; they set pending flags
 * that are read and cleared by id, and some post a message. Rotated rectangles and the final size
 * are computed on each get from the current fields.
 */
#include "core/images/CGeometryAttributes.h"

#include "core/base/FixedPoint.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "core/images/AttributeValue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vortal {

namespace {

// Limit of the small-angle rotation in degrees, in both directions; larger turns are made with the
// orientation, which counts quarter turns.
constexpr double kSmallAngleLimit = 45.0;
// Adding or subtracting this many quarter turns leaves the image facing the same way.
constexpr int32_t kTurnsPerCircle = 4;
constexpr int32_t kHalfTurn = 2;
constexpr int32_t kLastOrientation = 3;
/// Mirror 2: mirrored, with a half turn folded into the orientation.
constexpr int32_t kMirrorWithHalfTurn = 2;
/// The resolution at which the frames are mapped, and of every rectangle at the start.
constexpr double kFrameResolution = 300.0;
// Scale limits are factors, not percentages: a put of 0.05 is kept as 0.1 and a put of 30 as 24.
constexpr double kScaleMin = 0.1;
constexpr double kScaleMax = 24.0;
/// A scale put within this distance of the current scale changes nothing.
constexpr double kScaleStep = 0.01;
// Stored in place of a final resolution below 1, so a put of 0 or -1 reads back as 150.
constexpr int32_t kFallbackFinalResolution = 150;
/// Rounding of the output resolution: final resolution x scale + this, truncated.
constexpr double kOutputRounding = 0.49;
/// Smallest image rectangle side, in pixels at the capture resolution.
constexpr double kMinSidePixels = 5.0;
/// Largest ratio of the longer to the shorter side of an image rectangle.
constexpr double kMaxAspect = 20.0;

/// The ids published keyed with the image id.
constexpr std::array<int32_t, CGeometryAttributes::kPublishedCount> kPublishedIds = {kIMscanbedID,
                                                                                     kIMneedsGeometry,
                                                                                     kIMneedsConvert,
                                                                                     kIMneedsFullResConvert,
                                                                                     kIMimageRect,
                                                                                     kIMsourceRect,
                                                                                     kIMrotatedImageRect,
                                                                                     kIMrotatedSourceRect,
                                                                                     kIMreferenceRect,
                                                                                     kIMrotatedReferenceRect,
                                                                                     kIMfinalSize,
                                                                                     kIMfinalResolution,
                                                                                     kIMoutputResolution,
                                                                                     kIMskewAngle,
                                                                                     kIMsmallAngleRotation,
                                                                                     kIMsmallAngleDelta,
                                                                                     kIMorientation,
                                                                                     kIMorientationDelta,
                                                                                     kIMmirror,
                                                                                     kIMscale,
                                                                                     kIMblankPageStatus,
                                                                                     kIMliftedImageValid};

// Gives the 0 or 1 in which a flag crosses the hub. The puts take any nonzero value as set, so a
// put of 7 reads back as 1.
int32_t flag(bool value)
{
    return value ? 1 : 0;
}

// Refuses zero, negative, infinite and not-a-number resolutions, which would spoil the pixel sizes
// that putImageRect compares with its limits.
bool usableResolution(double dpi)
{
    return std::isfinite(dpi) && dpi > 0.0;
}

} // namespace

/// One published id: what its long and pointer gets answer and what its long and pointer puts do. A null
/// entry answers 0 or null, or ignores the put.
struct CGeometryAttributes::Row
{
    using Self = CGeometryAttributes;
    int32_t id;
    // The entries are plain function pointers, so a row's lambdas cannot capture anything and
    // receive the object as their first argument.
    int32_t (*get)(const Self&);
    void (*put)(Self&, int32_t);
    // Takes a mutable object even though it serves a get, because computed rectangles are written
    // into result members before their address is returned.
    void* (*getPointer)(Self&);
    void (*putPointer)(Self&, const TinchRect&);
};

// Searches a table that is built on the first call. The lambdas stand inside a member function so
// that they may use the private fields. The table and kPublishedIds must hold the same ids: an id
// missing here would be published, yet answer 0 or null and ignore its puts.
const CGeometryAttributes::Row* CGeometryAttributes::findRow(int32_t id)
{
    using G = CGeometryAttributes;
    static const std::array<Row, kPublishedCount> kRows = {{
        {kIMscanbedID, [](const G& g) { return static_cast<int32_t>(g.m_scanbedId); },
         [](G& g, int32_t v) { g.m_scanbedId = static_cast<uint32_t>(v); }, nullptr, nullptr},
        {kIMneedsGeometry, [](const G& g) { return flag(g.m_needsGeometry); },
         [](G& g, int32_t v) { g.m_needsGeometry = v != 0; }, nullptr, nullptr},
        {kIMneedsConvert, [](const G& g) { return flag(g.m_needsConvert); },
         [](G& g, int32_t v) { g.m_needsConvert = v != 0; }, nullptr, nullptr},
        {kIMneedsFullResConvert, [](const G& g) { return flag(g.m_needsFullResConvert); },
         [](G& g, int32_t v) { g.m_needsFullResConvert = v != 0; }, nullptr, nullptr},
        {kIMimageRect, nullptr, nullptr, [](G& g) -> void* { return &g.m_imageRect; },
         [](G& g, const TinchRect& r) { g.putImageRect(r); }},
        {kIMsourceRect, nullptr, nullptr, [](G& g) -> void* { return &g.m_sourceRect; },
         [](G& g, const TinchRect& r) { g.putSourceRect(r); }},
        {kIMrotatedImageRect, nullptr, nullptr,
         [](G& g) -> void* { return g.rotated(&g.m_rotatedImageResult, g.m_imageRect); },
         [](G& g, const TinchRect& r) { g.putRotatedImageRect(r); }},
        {kIMrotatedSourceRect, nullptr, nullptr,
         [](G& g) -> void* { return g.rotated(&g.m_rotatedSourceResult, g.m_sourceRect); }, nullptr},
        {kIMreferenceRect, nullptr, nullptr, [](G& g) -> void* { return &g.m_referenceRect; },
         [](G& g, const TinchRect& r) { g.m_referenceRect = r; }},
        {kIMrotatedReferenceRect, nullptr, nullptr,
         [](G& g) -> void* { return g.rotated(&g.m_rotatedReferenceResult, g.m_referenceRect); }, nullptr},
        {kIMfinalSize, nullptr, nullptr, [](G& g) -> void* { return g.finalSize(); }, nullptr},
        {kIMfinalResolution, [](const G& g) { return g.m_finalResolution; },
         [](G& g, int32_t v) { g.putFinalResolution(v); }, nullptr, nullptr},
        {kIMoutputResolution, [](const G& g) { return g.outputResolution(); }, nullptr, nullptr, nullptr},
        {kIMskewAngle, [](const G& g) { return doubleToFixed(g.m_skewAngle); },
         [](G& g, int32_t v) {
             // The skew angle is kept as put, while the rotation taken from it is limited: a skew
             // of 50 degrees reads back as 50 but gives a small angle of 45.
             g.m_skewAngle = fixedToDouble(v);
             g.m_smallAngle = clampSmallAngle(g.m_skewAngle);
             g.m_needsGeometry = true;
         },
         nullptr, nullptr},
        {kIMsmallAngleRotation, [](const G& g) { return doubleToFixed(g.m_smallAngle); },
         [](G& g, int32_t v) {
             // Changes the rotation alone. m_skewAngle keeps the last skew that was put, so the
             // two can differ from here on.
             g.m_smallAngle = clampSmallAngle(fixedToDouble(v));
             g.m_needsGeometry = true;
         },
         nullptr, nullptr},
        {kIMsmallAngleDelta, [](const G&) { return 0; }, [](G& g, int32_t v) { g.putSmallAngleDelta(v); },
         nullptr, nullptr},
        {kIMorientation, [](const G& g) { return g.m_orientation; },
         [](G& g, int32_t v) { g.putOrientation(v); }, nullptr, nullptr},
        {kIMorientationDelta, [](const G&) { return 0; }, [](G& g, int32_t v) { g.putOrientationDelta(v); },
         nullptr, nullptr},
        {kIMmirror, [](const G& g) { return g.m_mirror; }, [](G& g, int32_t v) { g.putMirror(v); }, nullptr,
         nullptr},
        {kIMscale, [](const G& g) { return doubleToFixed(g.m_scale); },
         [](G& g, int32_t v) { g.putScale(v); }, nullptr, nullptr},
        {kIMblankPageStatus, [](const G& g) { return g.m_blankPageStatus; },
         [](G& g, int32_t v) { g.m_blankPageStatus = v; }, nullptr, nullptr},
        {kIMliftedImageValid, [](const G& g) { return flag(g.m_liftedImageValid); },
         [](G& g, int32_t v) { g.m_liftedImageValid = v != 0; }, nullptr, nullptr},
    }};
    const auto* row = std::find_if(kRows.begin(), kRows.end(), [id](const Row& r) { return r.id == id; });
    return row != kRows.end() ? row : nullptr;
}

// Reads the default scale and final resolution once, so a later change of the defaults does not
// reach this image. m_scanbedId starts as 0; until another id is put, the image counts as its own
// scan-bed image only if its image id is 0.
CGeometryAttributes::CGeometryAttributes(CollaboratorHub* hub, uint32_t imageId)
    : cCollaborator(hub), m_imageId(imageId), m_scale(CoGetDouble(kIMdefScale)),
      m_finalResolution(CoGetValue(kIMdefFinalResolution))
{
    for (int32_t id : kPublishedIds)
        CoPublishKeyed(id, m_imageId);
    CoSubscribeKeyedQuiet(kIMdumpImageAttributes, m_imageId);
}

CGeometryAttributes::~CGeometryAttributes()
{
    // Withdraws the ids under the same key the constructor used, so that the hub keeps no entry
    // for a destroyed object.
    for (int32_t id : kPublishedIds)
        CoUnpublishKeyed(id, m_imageId);
    CoUnsubscribe(kIMdumpImageAttributes);
}

// The key is not looked at, since the ids are published under m_imageId alone. An unknown id and a
// row without a long get both answer 0, which a caller cannot tell from a stored 0.
int32_t CGeometryAttributes::CoPublisherGetValue(int32_t id, uint32_t)
{
    const Row* row = findRow(id);
    return row != nullptr && row->get != nullptr ? row->get(*this) : 0;
}

// For a stored rectangle this is the address of the field itself, so the caller sees later puts
// through it. Changes belong in a put, which also updates the partner rectangle and the geometry
// flag.
void* CGeometryAttributes::CoPublisherGetPointer(int32_t id, uint32_t)
{
    const Row* row = findRow(id);
    return row != nullptr && row->getPointer != nullptr ? row->getPointer(*this) : nullptr;
}

void CGeometryAttributes::CoPublisherPutValue(int32_t id, int32_t value, uint32_t)
{
    const Row* row = findRow(id);
    if (row != nullptr && row->put != nullptr)
        row->put(*this, value);
}

// The pointer must address a TinchRect, whatever the id. The put methods copy the rectangle, so
// the caller's object need not outlive the call.
void CGeometryAttributes::CoPublisherPutValue(int32_t id, void* pointer, uint32_t)
{
    const Row* row = findRow(id);
    if (row != nullptr && row->putPointer != nullptr && pointer != nullptr)
        row->putPointer(*this, *static_cast<const TinchRect*>(pointer));
}

void CGeometryAttributes::CoReceiveMessage(int32_t id, uint32_t key)
{
    if (id == kIMdumpImageAttributes && key == m_imageId)
        dump();
}

double CGeometryAttributes::clampSmallAngle(double degrees)
{
    return std::clamp(degrees, -kSmallAngleLimit, kSmallAngleLimit);
}

// Takes one step and is not a full modulo: 5 becomes 1 and -1 becomes 3, but 9 becomes 5. A value
// left outside 0..3 still works, because finalSize passes it through quarterTurns.
int32_t CGeometryAttributes::wrapOrientation(int32_t orientation)
{
    if (orientation > kLastOrientation)
        return orientation - kTurnsPerCircle;
    if (orientation < 0)
        return orientation + kTurnsPerCircle;
    return orientation;
}

// Gives the page within which the frame mappings mirror and turn. The caller's own rectangle
// stands in when the image is its own scan-bed image or when the scan-bed image's rectangle cannot
// be read.
TinchRect CGeometryAttributes::scanbedRect(int32_t id, const TinchRect& own) const
{
    if (isScanbedImage())
        return own;
    const auto* rect = ReadInchRect(*this, id, m_scanbedId);
    return rect != nullptr ? *rect : own;
}

TinchRect CGeometryAttributes::sourceToImageRect(const TinchRect& rect) const
{
    const int32_t turns = quarterTurns(CoGetValue(kIMsourceOrientation));
    const bool mirrors = CoGetValue(kIMsourceMirror) != 0;
    // Without a turn or a mirror the two frames coincide, so the rectangle goes back untouched.
    if (turns == 0 && !mirrors)
        return rect;
    const TinchRect page = scanbedRect(kIMsourceRect, rect);
    TinchRect result = rect;
    result.setResolution(kFrameResolution);
    if (mirrors)
        result.mirrorInPage(page);
    if (turns != 0)
        result.remapQuarterTurn(turns, page);
    // The mapping runs at the frame resolution; the result returns to the resolution it came in
    // at, so the caller's pixel figures keep their unit.
    result.setResolution(rect.resolution());
    return result;
}

// Undoes the turn first and the mirror second, because the forward mapping ends with the turn.
// With an odd number of quarter turns the steps cannot be swapped: the result would come out half
// a turn off.
TinchRect CGeometryAttributes::imageToSourceRect(const TinchRect& rect) const
{
    const int32_t turns = quarterTurns(CoGetValue(kIMsourceOrientation));
    const bool mirrors = CoGetValue(kIMsourceMirror) != 0;
    if (turns == 0 && !mirrors)
        return rect;
    const TinchRect page = scanbedRect(kIMimageRect, rect);
    TinchRect result = rect;
    result.setResolution(kFrameResolution);
    if (turns != 0)
        result.remapQuarterTurn(-turns, page);
    if (mirrors) {
        // The mirror belongs to the source frame: mirror within the page turned back into that frame, whose
        // width is the image page's height after an odd number of turns.
        TinchRect sourcePage = page;
        sourcePage.remapQuarterTurn(-turns, page);
        result.mirrorInPage(sourcePage);
    }
    result.setResolution(rect.resolution());
    return result;
}

// Fits the rectangle in three steps before storing it: into the scan-bed rectangle, up to the
// smallest side, then within the largest aspect. The smallest side comes before the aspect, so
// that the ratios are taken from sides that have already been raised.
void CGeometryAttributes::putImageRect(const TinchRect& rect)
{
    TinchRect fitted = rect;
    // The checks below are in capture pixels; without a usable capture resolution they are made at the
    // rectangle's own resolution (or the frame resolution), so that no size is lost to a zero scale.
    const double capture = CoGetValue(kIMactualCaptureResolution);
    // With a capture resolution of 0 and a rectangle at 150, the checks run at 150; when neither
    // is usable they run at 300.
    const double resolution = usableResolution(capture)             ? capture
                              : usableResolution(rect.resolution()) ? rect.resolution()
                                                                    : kFrameResolution;
    fitted.setResolution(resolution);

    bool changed = false;
    const auto* bed = isScanbedImage() ? &m_imageRect : ReadInchRect(*this, kIMimageRect, m_scanbedId);
    if (bed != nullptr)
        changed = fitted.fitInside(*bed, false);
    if (fitted.pixelHeight() < kMinSidePixels) {
        fitted.setHeightPixels(kMinSidePixels);
        changed = true;
    }
    if (fitted.pixelWidth() < kMinSidePixels) {
        fitted.setWidthPixels(kMinSidePixels);
        changed = true;
    }
    const double width = fitted.pixelWidth();
    const double height = fitted.pixelHeight();
    // The long side is kept and the short one raised: a strip 100 wide and 3000 high has a ratio
    // of 30, so its width becomes 3000 / 20 = 150.
    if (width > 0.0 && height / width > kMaxAspect) {
        fitted.setWidthPixels(height / kMaxAspect);
        changed = true;
    }
    const double newWidth = fitted.pixelWidth();
    // Uses the width as just corrected. If the step above applied, the width is now a twentieth of
    // the height, so at most one of the two aspect corrections takes effect.
    if (height > 0.0 && newWidth / height > kMaxAspect) {
        fitted.setHeightPixels(newWidth / kMaxAspect);
        changed = true;
    }
    // Kept at the resolution chosen for the checks, so the rectangle can read back at another
    // resolution than it was put at.
    m_imageRect = fitted;
    // Posted only when one of the limits altered the rectangle; one that fits is stored without a
    // message.
    if (changed)
        CoPostMessage(kIMimageRect);
    m_sourceRect = imageToSourceRect(m_imageRect);
    m_needsGeometry = true;
}

// Takes the rectangle as it is, without the fitting that putImageRect does, and derives the image
// rectangle from it.
void CGeometryAttributes::putSourceRect(const TinchRect& rect)
{
    m_sourceRect = rect;
    m_imageRect = sourceToImageRect(m_sourceRect);
    m_needsGeometry = true;
}

// Takes the bounding box of the rotated image and works back to the unrotated rectangle with the
// current small angle. A caller that changes both must put the angle first.
void CGeometryAttributes::putRotatedImageRect(const TinchRect& rect)
{
    m_imageRect = rect;
    m_imageRect.unrotateBounds(m_smallAngle);
    m_sourceRect = imageToSourceRect(m_imageRect);
    m_needsGeometry = true;
}

// Marks both conversions together; each flag has its own id and is cleared by its own put of 0.
void CGeometryAttributes::markConversions()
{
    m_needsConvert = true;
    m_needsFullResConvert = true;
}

// Stores the value unwrapped and posts nothing, unlike putOrientationDelta. Putting 4 over 0
// counts as a change although both face the same way.
void CGeometryAttributes::putOrientation(int32_t orientation)
{
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    markConversions();
}

void CGeometryAttributes::putOrientationDelta(int32_t delta)
{
    // In a mirrored image the turn runs the other way, so the delta is subtracted: orientation 0
    // with delta 1 gives -1, wrapped to 3. The sum is made in 64 bits because two 32-bit values
    // can overflow.
    const int64_t turned = m_mirror != 0 ? int64_t{m_orientation} - delta : int64_t{m_orientation} + delta;
    const int32_t orientation = wrapOrientation(saturateCast<int32_t>(turned));
    // A turn by the delta is a change of orientation like a direct put: the conversions must run again.
    if (orientation != m_orientation) {
        m_orientation = orientation;
        markConversions();
    }
    // Posted even when the orientation came out unchanged, as after a delta of 4.
    CoPostMessageKeyed(kIMorientation, m_imageId);
}

void CGeometryAttributes::putMirror(int32_t mirror)
{
    // Entering and leaving mirror 2 each add a half turn, and the second cancels the first: from
    // orientation 1, mirror 2 gives 3, and going back to mirror 1 gives 5, wrapped to 1. Putting 2
    // over 2 must not turn the image, hence the first test.
    if (mirror != m_mirror && (mirror == kMirrorWithHalfTurn || m_mirror == kMirrorWithHalfTurn))
        m_orientation = wrapOrientation(saturateCast<int32_t>(int64_t{m_orientation} + kHalfTurn));
    m_mirror = mirror;
    markConversions();
}

void CGeometryAttributes::putScale(int32_t fixed)
{
    const double scale = std::clamp(fixedToDouble(fixed), kScaleMin, kScaleMax);
    // Compared after clamping, so a put of 30 at scale 24 changes nothing. At 1.0 a put of 1.005
    // is dropped without a message; the next put is again measured from 1.0.
    if (!(std::fabs(scale - m_scale) > kScaleStep))
        return;
    m_scale = scale;
    CoPostMessageKeyed(kIMscale, m_imageId);
    CoPostMessage(kIMrescanPassesNeeded);
}

void CGeometryAttributes::putFinalResolution(int32_t resolution)
{
    m_finalResolution = resolution < 1 ? kFallbackFinalResolution : resolution;
    // Posted on each put, even of the same value, because the output resolution that a rescan
    // depends on follows from this field.
    CoPostMessage(kIMrescanPassesNeeded);
}

void CGeometryAttributes::putSmallAngleDelta(int32_t fixed)
{
    const double delta = fixedToDouble(fixed);
    // Mirrored images rotate the other way, as in putOrientationDelta. The sum is limited, not the
    // delta: 40 plus 10 gives 45, and a following -10 gives 35, not 40.
    m_smallAngle = clampSmallAngle(m_mirror != 0 ? m_smallAngle - delta : m_smallAngle + delta);
    m_needsGeometry = true;
    CoPostMessageKeyed(kIMsmallAngleRotation, m_imageId);
}

// A final resolution of 101 at scale 1.5 gives 151.5 + 0.49 = 151.99, so 151: an exact half goes
// down.
int32_t CGeometryAttributes::outputResolution() const
{
    return saturateCast<int32_t>(m_finalResolution * m_scale + kOutputRounding);
}

// Works on a copy, so the stored rectangle stays unrotated and a changed angle shows at the next
// get without any update.
TinchRect* CGeometryAttributes::rotated(TinchRect* result, const TinchRect& rect) const
{
    *result = rect;
    result->rotatedBoundingBox(m_smallAngle);
    return result;
}

TinchRect* CGeometryAttributes::finalSize()
{
    TinchRect size = m_imageRect;
    if (quarterTurns(m_orientation) % 2 == 1) {
        // Both sides are read from m_imageRect because this call has already replaced the height
        // in size. An image of 600 by 300 becomes 300 by 600.
        size.setHeightPixels(m_imageRect.pixelWidth());
        size.setWidthPixels(m_imageRect.pixelHeight());
    }
    size.scaleBy(m_scale);
    size.setResolution(m_finalResolution);
    // Placed at 0, 0, since the answer stands for a size and not for a position.
    m_finalSizeResult = TinchRect(0, 0, size.pixelWidth(), size.pixelHeight(), m_finalResolution);
    return &m_finalSizeResult;
}

// The rectangle is logged in pixels, so its resolution is logged with it to make the figures
// readable.
void CGeometryAttributes::dump() const
{
    constexpr auto kCat = LogCategory::Attributes;
    LogLine(kCat, 1, "");
    LogMessage(kCat, 3, "GeometryAtributes - ImageID %d", static_cast<int>(m_imageId));
    LogMessage(kCat, 3, "SrcImageID   %d", static_cast<int>(m_scanbedId));
    LogMessage(kCat, 3, "ImageRect    X %3.2f   Y %3.2f   W %3.2f    H %3.2f", m_imageRect.centerXPixels(),
               m_imageRect.centerYPixels(), m_imageRect.widthPixels(), m_imageRect.heightPixels());
    LogMessage(kCat, 3, "ImageRectRes %4.2f", m_imageRect.resolution());
    LogMessage(kCat, 3, "Scale        %3.2f", m_scale);
    LogMessage(kCat, 3, "Orientation  %d", m_orientation);
    LogMessage(kCat, 3, "Mirror       %d", m_mirror);
    LogMessage(kCat, 3, "RotationAng  %3.2f", m_smallAngle);
    LogMessage(kCat, 3, "SkewAngle    %3.2f", m_skewAngle);
    LogMessage(kCat, 3, "FinalRes     %d", m_finalResolution);
}

} // namespace vortal
