/*
 * Keeps the engine-wide capture settings in one table-driven array and answers gets and puts for
 * them through the collaborator interface. A put looks up its row in kFields, and the row's rule
 * decides whether the value is stored, clamped, ignored or sets off further work. Choosing a scan
 * source puts the device switches, takes over the source's orientation and mirror, then decides
 * the no-rescan flag and from it the capture resolution. That order matters, because each step
 * reads what the one before it stored. Incoming messages either write the settings to the log or
 * derive the capture resolution again.
 */
#include "core/images/CCommonAttributes.h"

#include "core/base/HubPointers.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "core/images/AttributeValue.h"

#include <algorithm>

namespace vortal {

namespace {

/// What a long put of a capture setting does.
enum class CommonPut : uint8_t
{
    Store,            ///< store in the field's width
    StoreAndRescan,   ///< store, then the no-rescan rule
    StoreNonNegative, ///< store; a negative value becomes 0
    ClientCapture,    ///< only in capture resolution mode 1: clamp 75..600, store as capture and actual
    ChooseSource,     ///< scanSource(value)
    Ignore,
};

// One row describes one slot: the row's position in kFields is also the index into m_fields, so
// rows and values stay in step without a second lookup table.
struct CommonField
{
    int32_t id;
    FieldType type;
    // Copied into the slot by the constructor without narrowing, so it must already fit the
    // field's type.
    int32_t initial;
    CommonPut put;
};

using enum FieldType;
using enum CommonPut;

/// The long capture settings, in field order, with their put rules.
constexpr std::array<CommonField, CCommonAttributes::kFieldCount> kFields = {{
    {kIMdustScratchTableSize, Int32, 0, StoreNonNegative},
    {kIMirDustScratchTableSize, Int32, 0, StoreNonNegative},
    {kIMuserInterface, Byte, 1, StoreAndRescan},
    {kIMautoFindGrouping, Int32, 1, Store},
    {kIMautoFindAlgorithm, Int32, 0, Store},
    {kIMpipelineMode, Int32, 0, StoreAndRescan},
    {kIMscanSourceSelection, Int32, 0, ChooseSource},
    {kIMnoRescan, Flag, 0, Ignore},
    {kIMnetworkMode, Int32, 1, StoreAndRescan},
    {kIMqumTemplate, Int32, 0, Store},
    {kIMcaptureResMode, Int32, 0, Store},
    {kIMcaptureResolution, Int32, 200, ClientCapture},
    {kIMactualCaptureResolution, Int32, 200, Store},
    {kIMsourceOrientation, Int32, 0, Ignore},
    {kIMsourceMirror, Int32, 0, Ignore},
    {kIMautoType, Flag, 0, Store},
    {kIMautoOrientation, Flag, 0, Store},
    {kIMautoPunchHoleRemoval, Flag, 0, Store},
    {kIMautoRemoveBlankPages, Flag, 0, Store},
    {kIMautoStraighten, Flag, 1, Store},
}};

/// Published ids besides the long fields.
constexpr std::array<int32_t, 6> kOtherPublished = {kIMdustScratchTable, kIMirDustScratchTable,
                                                    kIMrenderRect,       kIMthumbnailRect,
                                                    kIMselectionRect,    kIMscanSourceReady};
// Each id here needs a case in ReceiveMessage; one without a case would be dropped there silently.
constexpr std::array<int32_t, 3> kSubscribed = {kIMdumpCommonAttributes, kIMdumpScanAttributes,
                                                kIMdefFinalResolution};

// Scan sources, one bit each.
constexpr int32_t kSourceFlatbed = 1;
constexpr int32_t kSourceSlides = 2;
constexpr int32_t kSourceNegatives = 4;
constexpr int32_t kSourceFeederSimplex = 8;
constexpr int32_t kSourceFeederDuplex = 16;
/// `kIMhwScannerType` of a device without a flatbed.
constexpr int32_t kScannerTypeNoFlatbed = 1;

/// What choosing a scan source puts.
struct SourceRow
{
    // Exactly one source bit. Rows are found by equality, so a combination such as 3 matches none
    // of them.
    int32_t selection;
    bool feeder; ///< puts kIMuseADF = 1 and kIMuseADFDuplex = duplex before the media
    int32_t duplex;
    int32_t mediaFormat;
    int32_t mediaType;
    int32_t adapter;   ///< kIMuseQUM
    int32_t negatives; ///< kIMphotNeg
};

constexpr std::array<SourceRow, 5> kSources = {{
    {kSourceFlatbed, false, 0, 3, 17, 0, 0},
    {kSourceSlides, false, 0, 1, 11, 1, 0},
    {kSourceNegatives, false, 0, 2, 1, 1, 1},
    {kSourceFeederSimplex, true, 0, 3, 17, 0, 0},
    {kSourceFeederDuplex, true, 1, 3, 17, 0, 0},
}};

constexpr int32_t kPipelineDocument = 1;
constexpr int32_t kNetworkModeNoRescan = 2;
constexpr int32_t kCaptureModeComputed = 0;
constexpr int32_t kCaptureModeClient = 1;
constexpr int32_t kClientCaptureMin = 75;
constexpr int32_t kClientCaptureMax = 600;
constexpr int32_t kDocumentCaptureMax = 600;
/// Below this output resolution a flatbed preview is good enough to be the final image.
constexpr int32_t kNoRescanResolution = 300;
/// Adapter: below this many millions of bytes (three 16-bit samples per pixel) the preview is kept.
constexpr int32_t kNoRescanMegabytes = 256;
constexpr double kAreaUnitsPerInch = 300.0;
constexpr double kBytesPerPixel = 6.0;
constexpr double kBytesPerMegabyte = 1000000.0;
constexpr int32_t kDegreesPerQuarterTurn = 90;
constexpr double kSelectionResolution = 300.0;
constexpr int32_t kInitialMediaMode = 2;

// Linear search for the slot of an id. An unknown id gives kFieldCount, one past the last slot, so
// a caller must test the result before indexing with it.
size_t fieldIndex(int32_t id)
{
    const auto* f =
        std::find_if(kFields.begin(), kFields.end(), [id](const CommonField& row) { return row.id == id; });
    return static_cast<size_t>(f - kFields.begin());
}

/// trunc(final resolution x scale + 0.5): the default output resolution, saturating.
int32_t neededResolution(const cCollaborator& self)
{
    return roundAddHalf<int32_t>(self.CoGetValue(kIMdefFinalResolution) * self.CoGetDouble(kIMdefScale));
}

} // namespace

// Fills the slots before publishing, so a get that arrives once an id is published finds its
// starting value. The put rules do not run here: the capture resolution stays at 200 until
// something derives it, and the scan source stays at 0 until one is chosen.
CCommonAttributes::CCommonAttributes(CollaboratorHub* hub)
    : cCollaborator(hub), m_renderRect(0, 0, 300, 400), m_thumbnailRect(0, 0, 100, 100),
      m_selectionRect(0, 0, 0, 0, kSelectionResolution), m_mediaMode(kInitialMediaMode)
{
    for (size_t i = 0; i < kFieldCount; ++i)
        m_fields[i] = kFields[i].initial;
    for (const CommonField& f : kFields)
        CoPublish(f.id);
    for (int32_t id : kOtherPublished)
        CoPublish(id);
    for (int32_t id : kSubscribed)
        CoSubscribeQuiet(id);
}

// Walks the same three tables as the constructor, so an id added to a table is both registered and
// withdrawn.
CCommonAttributes::~CCommonAttributes()
{
    for (const CommonField& f : kFields)
        CoUnpublish(f.id);
    for (int32_t id : kOtherPublished)
        CoUnpublish(id);
    for (int32_t id : kSubscribed)
        CoUnsubscribe(id);
}

int32_t CCommonAttributes::field(int32_t id) const
{
    const size_t i = fieldIndex(id);
    return i < kFieldCount ? m_fields[i] : 0;
}

// Writes a slot without running its put rule, which is how the class itself updates ids whose
// outside puts are ignored, such as kIMnoRescan. Narrowing happens here, so the value read back
// can differ from the one put: 256 put to the Byte field kIMuserInterface is kept as 0.
void CCommonAttributes::setField(int32_t id, int32_t value)
{
    const size_t i = fieldIndex(id);
    if (i < kFieldCount)
        m_fields[i] = narrowToField(kFields[i].type, value);
}

int32_t CCommonAttributes::GetValue(int32_t id)
{
    // This id has no slot in kFields; the set is worked out from the device state on each get.
    if (id == kIMscanSourceReady)
        return scanSourceCode();
    // This get can change state: it runs the whole scan source choice. If the flatbed is not
    // available, the choice logs an error, the selection stays 0, and the next get tries again.
    if (id == kIMscanSourceSelection && field(kIMscanSourceSelection) == 0)
        scanSource(kSourceFlatbed);
    return field(id);
}

// The rectangles are handed out as addresses of members, so they are valid only while this object
// lives, and writing through them bypasses the re-render marking in PutPointer. The tables come
// back as the pointers last put, null at the start.
void* CCommonAttributes::GetPointer(int32_t id)
{
    switch (id) {
    case kIMrenderRect:
        return &m_renderRect;
    case kIMthumbnailRect:
        return &m_thumbnailRect;
    case kIMselectionRect:
        return &m_selectionRect;
    case kIMdustScratchTable:
        return m_dustScratchTable;
    case kIMirDustScratchTable:
        return m_irDustScratchTable;
    default:
        return nullptr;
    }
}

void CCommonAttributes::PutValue(int32_t id, int32_t value)
{
    const size_t i = fieldIndex(id);
    if (i == kFieldCount)
        return;
    switch (kFields[i].put) {
    case Store:
        setField(id, value);
        break;
    // The value must be stored first, because SetupNoRescan reads the pipeline mode, network mode
    // and user interface back from their slots.
    case StoreAndRescan:
        setField(id, value);
        SetupNoRescan();
        break;
    case StoreNonNegative:
        setField(id, std::max(value, 0));
        break;
    case ClientCapture:
        // In the other modes the put is dropped. In client mode 50 becomes 75 and 1200 becomes
        // 600, and both resolutions get the same value.
        if (field(kIMcaptureResMode) == kCaptureModeClient) {
            const int32_t capture = std::clamp(value, kClientCaptureMin, kClientCaptureMax);
            setField(kIMcaptureResolution, capture);
            setField(kIMactualCaptureResolution, capture);
        }
        break;
    case ChooseSource:
        scanSource(value);
        break;
    // These ids are results: SetupNoRescan writes the no-rescan flag, and applySourceChange writes
    // the orientation and mirror.
    case Ignore:
        break;
    }
}

// Rectangles are copied, so the caller's object may go away afterwards. The type behind the
// pointer is not checked: the render and thumbnail ids need a TpixelRect, the selection id a
// TinchRect.
void CCommonAttributes::PutPointer(int32_t id, void* pointer)
{
    switch (id) {
    case kIMrenderRect: {
        // A null pointer keeps the present window, yet the images below are still marked for
        // rendering.
        if (pointer != nullptr)
            m_renderRect = *static_cast<const TpixelRect*>(pointer);
        // Every cut-out image is rendered again for the new window; scan-bed images are not. The list is
        // copied because the puts below may reach collaborators that rebuild it.
        const auto* list = ReadImageIdList(*this);
        const ImageIdList ids = list != nullptr ? *list : ImageIdList{};
        for (int32_t imageId : ids) {
            const auto key = static_cast<uint32_t>(imageId);
            if (CoGetValueKeyed(kIMscanbedImage, key) == 0)
                (void)CoPutValueKeyed(kIMneedsRender, 1, key);
        }
        break;
    }
    case kIMthumbnailRect:
        if (pointer != nullptr)
            m_thumbnailRect = *static_cast<const TpixelRect*>(pointer);
        break;
    case kIMselectionRect:
        if (pointer != nullptr)
            m_selectionRect = *static_cast<const TinchRect*>(pointer);
        break;
    case kIMdustScratchTable:
        // Only the address is kept, not the table's contents, and this class does not free it.
        // Whoever puts a table must keep it alive as long as others may fetch it from here.
        m_dustScratchTable = pointer;
        break;
    case kIMirDustScratchTable:
        m_irDustScratchTable = pointer;
        break;
    default:
        break;
    }
}

void CCommonAttributes::ReceiveMessage(int32_t id)
{
    switch (id) {
    case kIMdumpCommonAttributes:
        dumpCommon();
        break;
    case kIMdumpScanAttributes:
        dumpScanSource();
        break;
    case kIMdefFinalResolution:
        computeCaptureResolution();
        break;
    default:
        break;
    }
}

// Builds the set from what the device answers at this moment. A flatbed with an adapter that has
// no second source gives 1 + 2 = 3; adding a ready feeder that can do both one-sided and two-sided
// gives 3 + 8 + 16 = 27.
int32_t CCommonAttributes::scanSourceCode() const
{
    // With an empty set scanSource refuses every selection, so the source cannot be changed while
    // an error is pending.
    if (CoGetValue(kIMerrorCode) != 0)
        return 0;
    int32_t set = CoGetValue(kIMhwScannerType) == kScannerTypeNoFlatbed ? 0 : kSourceFlatbed;
    if (CoGetValue(kIMhasQUM) != 0) {
        set |= kSourceSlides;
        if (CoGetValue(kIMhasQUMSecondSource) != 0)
            set |= kSourceNegatives;
    }
    if (CoGetValue(kIMadfReady) != 0) {
        const bool duplex = CoGetValue(kIMadfDuplex) != 0;
        // A feeder that cannot scan one-sided offers just the two-sided bit when duplex is
        // reported. Without duplex the one-sided bit is set in either branch.
        if (CoGetValue(kIMadfSimplexCapable) != 0)
            set |= kSourceFeederSimplex | (duplex ? kSourceFeederDuplex : 0);
        else
            set |= duplex ? kSourceFeederDuplex : kSourceFeederSimplex;
    }
    return set;
}

void CCommonAttributes::scanSource(int32_t selection)
{
    // A selection of 0 shares no bit with any set, so it is refused here as well.
    if ((selection & scanSourceCode()) == 0) {
        (void)LogError(kErrBadScanSource);
        return;
    }
    // Choosing the present source again puts nothing and derives nothing.
    if (selection == field(kIMscanSourceSelection))
        return;
    (void)CoPutValue(kIMuseADF, 0);

    const auto* row = std::find_if(kSources.begin(), kSources.end(),
                                   [selection](const SourceRow& r) { return r.selection == selection; });
    // The test above passes a value of several bits if one of them is available. Such a value has
    // no row, so it ends here and the kept selection does not change.
    if (row == kSources.end()) {
        (void)LogError(kErrBadScanSource);
        return;
    }
    if (row->feeder) {
        (void)CoPutValue(kIMuseADF, 1);
        (void)CoPutValue(kIMuseADFDuplex, row->duplex);
    }
    (void)CoPutValue(kIMmediaFormat, row->mediaFormat);
    (void)CoPutValue(kIMmediaType, row->mediaType);
    (void)CoPutValue(kIMphotNeg, row->negatives);
    (void)CoPutValue(kIMuseQUM, row->adapter);

    // Stored after the device switches and before the two calls below, since SetupNoRescan looks
    // at the selection as well as the switches.
    setField(kIMscanSourceSelection, selection);
    applySourceChange();
    // applySourceChange has already derived the capture resolution, but with the previous
    // no-rescan flag. This call decides the flag for the new source and derives it again, and that
    // second result stands.
    SetupNoRescan();
}

// Reads the adapter, feeder and negative switches back from their publishers, so scanSource must
// have put them before calling this.
void CCommonAttributes::applySourceChange()
{
    CoPostMessage(kIMdefFinalResolution);
    CoPostMessage(kIMdefScale);

    // The flatbed keeps these zeros. Writing them clears what an earlier adapter or feeder left
    // behind.
    int32_t orientation = 0;
    int32_t mirror = 0;
    int32_t autoColor = 0;
    // The adapter is asked first and so wins if both switches are on. The division gives quarter
    // turns and drops any remainder: 270 gives 3, 100 gives 1.
    if (CoGetValue(kIMuseQUM) != 0) {
        orientation = CoGetValue(kIMqumOrientation) / kDegreesPerQuarterTurn;
        mirror = CoGetValue(kIMsourceMirrorQUM);
        autoColor = CoGetValue(kIMphotNeg) != 0 ? 1 : 0;
    } else if (CoGetValue(kIMuseADF) != 0) {
        // A feeder supplies an orientation only; mirror and automatic colour stay 0.
        orientation = CoGetValue(kIMadfOrientation) / kDegreesPerQuarterTurn;
    }
    setField(kIMsourceOrientation, orientation);
    setField(kIMsourceMirror, mirror);
    (void)CoPutValue(kIMdefAutoColor, autoColor);
    computeCaptureResolution();
}

// The first test that applies decides: document pipeline or feeder, then network mode, then the
// size tests. Those run only while the user interface is 0; with any other value the flag stays 0
// unless a feeder is selected.
void CCommonAttributes::SetupNoRescan()
{
    int32_t noRescan = 0;
    if (field(kIMpipelineMode) == kPipelineDocument || CoGetValue(kIMuseADF) != 0) {
        noRescan = 1;
    } else if (field(kIMnetworkMode) == kNetworkModeNoRescan) {
        noRescan = 1;
    } else if (field(kIMuserInterface) == 0) {
        const int32_t needed = neededResolution(*this);
        if (CoGetValue(kIMuseQUM) == 0) {
            // The limit itself still counts: 300 gives 1, 301 gives 0.
            noRescan = needed <= kNoRescanResolution ? 1 : 0;
        } else {
            // Taken as doubles so that the product below is not formed in int32, where it would
            // overflow for ordinary page sizes.
            const double width = CoGetValue(kIMareaWidth);
            const double height = CoGetValue(kIMareaHeight);
            // The area is in 1/300 inch, so each side is scaled by needed / 300. An area of 2550 x
            // 3300 at 600 is 5100 x 6600 pixels, about 202 million bytes, and the preview is kept;
            // at 1200 it is about 808 million, and it is not.
            const int32_t megabytes =
                saturateCast<int32_t>(width * height * needed / kAreaUnitsPerInch * needed /
                                      kAreaUnitsPerInch * kBytesPerPixel / kBytesPerMegabyte);
            noRescan = megabytes < kNoRescanMegabytes ? 1 : 0;
            LogMessage(LogCategory::Pipelines, 3, "SetupNoRescan - MBNeeded = %d, limit for no rescan = %d",
                       megabytes, kNoRescanMegabytes);
        }
    }
    if (noRescan == 1)
        LogLine(LogCategory::Pipelines, 3, "SetupNoRescan - will not rescan");
    // A feeder selection forces the flag whatever the tests above gave, even if kIMuseADF answers
    // 0.
    const int32_t selection = field(kIMscanSourceSelection);
    if (selection == kSourceFeederSimplex || selection == kSourceFeederDuplex)
        noRescan = 1;
    // Must come before the call below, which picks its formula by this flag.
    setField(kIMnoRescan, noRescan);
    computeCaptureResolution();
}

// Does nothing unless the mode is 0, so a resolution set by a client put in mode 1 is not
// overwritten by a source change or a message.
void CCommonAttributes::computeCaptureResolution()
{
    if (field(kIMcaptureResMode) != kCaptureModeComputed)
        return;
    const int32_t needed = neededResolution(*this);
    const int32_t minimum = CoGetValue(kIMminPreviewResolution);
    const int32_t maximum = CoGetValue(kIMmaxPreviewResolution);
    int32_t capture = needed;
    if (field(kIMnoRescan) != 0) {
        // The capture has to serve as the final image, so it follows the needed resolution up to
        // what the source can do. The minimum is applied last and wins over a lower source limit.
        capture = std::max(std::min(needed, CoGetValue(kIMmaxSourceResolution)), minimum);
        // Applied after the minimum, so 600 holds in the document pipeline even if the minimum is
        // higher.
        if (field(kIMpipelineMode) == kPipelineDocument)
            capture = std::min(capture, kDocumentCaptureMax);
    } else {
        // Not a clamp: a need above the maximum falls back to the minimum, since the final image
        // is scanned anew. With limits 75 and 300, a need of 200 gives 200, 50 gives 75, and 400
        // gives 75.
        capture = needed > maximum ? minimum : std::max(needed, minimum);
    }
    setField(kIMcaptureResolution, capture);
    setField(kIMactualCaptureResolution, capture);
}

void CCommonAttributes::dumpCommon() const
{
    constexpr auto kCat = LogCategory::Attributes;
    LogLine(kCat, 1, "");
    LogLine(kCat, 1, "Common Attributes");
    LogMessage(kCat, 1, "CaptureRes      %d", field(kIMcaptureResolution));
    LogMessage(kCat, 1, "ActualCaptRes   %d", field(kIMactualCaptureResolution));
    LogMessage(kCat, 1, "AF Grouping     %d", field(kIMautoFindGrouping));
    LogMessage(kCat, 1, "AF Algorithm    %d", field(kIMautoFindAlgorithm));
    LogMessage(kCat, 1, "AutoType enable %d", field(kIMautoType));
    LogMessage(kCat, 1, "AutoDskw enable %d", field(kIMautoStraighten));
    LogMessage(kCat, 1, "AutoOrient enable %d", field(kIMautoOrientation));
    LogMessage(kCat, 1, "PipelineMode    %d", field(kIMpipelineMode));
    LogMessage(kCat, 1, "Media Mode      %d", m_mediaMode);
    LogMessage(kCat, 1, "PipelineMode    %d", field(kIMpipelineMode));
    LogMessage(kCat, 1, "NoRescan        %d", field(kIMnoRescan));
    LogMessage(kCat, 1, "Network Mode    %d", field(kIMnetworkMode));
    LogMessage(kCat, 1, "QUM Template    %d", field(kIMqumTemplate));
    LogMessage(kCat, 1, "Window          W-%d    H-%d", m_renderRect.right, m_renderRect.bottom);
    LogMessage(kCat, 1, "Thumbnail       W-%d    H-%d", m_thumbnailRect.right, m_thumbnailRect.bottom);
}

// Own settings are read with field() rather than GetValue, so a dump does not choose the flatbed
// as a side effect and an unchosen source shows as 0.
void CCommonAttributes::dumpScanSource() const
{
    constexpr auto kCat = LogCategory::Attributes;
    LogMessage(kCat, 1, "CaptureRes      %d", field(kIMcaptureResolution));
    LogMessage(kCat, 1, "ActualCaptRes   %d", field(kIMactualCaptureResolution));
    LogMessage(kCat, 1, "DefFinalRes     %d", CoGetValue(kIMdefFinalResolution));
    LogMessage(kCat, 1, "DefScnScale     %.2f", CoGetDouble(kIMdefScale));
    LogMessage(kCat, 1, "PipelineMode    %d", field(kIMpipelineMode));
    LogMessage(kCat, 1, "NoRescan        %d", field(kIMnoRescan));
    LogMessage(kCat, 1, "MinPreviewRes   %d", CoGetValue(kIMminPreviewResolution));
    LogMessage(kCat, 1, "MaxPreviewRes   %d", CoGetValue(kIMmaxPreviewResolution));
    LogLine(kCat, 1, "");
    LogLine(kCat, 1, "ScanSource Attributes");
    LogMessage(kCat, 1, "ScnSrc          %d", field(kIMscanSourceSelection));
    // Worked out at the time of the dump, so it shows 0 while an engine error is pending, whatever
    // is connected.
    LogMessage(kCat, 1, "ScnSrc Ready    %d", scanSourceCode());
    LogMessage(kCat, 1, "SrcOrientation  %d", field(kIMsourceOrientation));
    LogMessage(kCat, 1, "SrcMirror       %d", field(kIMsourceMirror));
    LogLine(kCat, 1, "");
    LogMessage(kCat, 1, "UseADF          %d", CoGetValue(kIMuseADF));
    LogMessage(kCat, 1, "UseADF Duplex   %d", CoGetValue(kIMuseADFDuplex));
    LogMessage(kCat, 1, "UseQUM          %d", CoGetValue(kIMuseQUM));
    LogMessage(kCat, 1, "PhotNeg         %d", CoGetValue(kIMphotNeg));
    LogMessage(kCat, 1, "MediaFmt        %d", CoGetValue(kIMmediaFormat));
    LogMessage(kCat, 1, "MediaType       %d", CoGetValue(kIMmediaType));
}

} // namespace vortal
