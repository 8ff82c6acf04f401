/*
 * Serves the client's property calls by tag: a tag and a property family select a table row, and
 * the row's store kind decides how its ids are used and how the value is converted between the
 * client's form and the stored one. Values live on the engine's hub, either unkeyed or under the
 * key of the current image, except for a few that sit in the engine's own fields. Calls that find
 * no row, or one that does not serve the requested direction, log an error and throw
 * CVTEException. Most calls finish by letting the engine announce a pending error, once the value
 * has been read or stored.
 */
#include "core/engine/PropertyInterpreter.h"

#include <vortal/CVTEException.h>

#include "core/base/FixedWideString.h"
#include "core/base/HubPointers.h"
#include "core/base/ImageId.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "core/base/Status.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "core/engine/CVortalExpress.h"

#include <cstring>
#include <string>

namespace vortal {

namespace {

using S = PropertyStore;

/// Resolution of the rectangles the interface reports.
constexpr double kReportDpi = 300.0;
/// Bytes of one histogram table: 4096 unsigned 32-bit counts.
constexpr unsigned int kHistogramBytes = 4096 * 4;
// The scan source selection at which the hue rows use their main id; at other selections they use
// the alternative id.
constexpr int32_t kHueHighlightSelection = 2;
constexpr int kInterfaceLevel = 0;

/// The image-type map: what a client's value stores as image type and palette type (0: none written).
struct ImageTypeChoice
{
    int32_t imageType;
    int32_t paletteType;
};

// Client values 1 and 4 store the same pair, so a 4 written by the client reads back as 1. Values
// outside 1 to 7 become {3, 0} and read back as 0. A palette type of 0 tells putLong to leave the
// stored palette type alone.
ImageTypeChoice imageTypeOf(int32_t client)
{
    switch (client) {
    case 1:
    case 4:
        return {4, 3};
    case 2:
        return {4, 2};
    case 3:
        return {4, 1};
    case 5:
        return {2, 0};
    case 6:
        return {0, 0};
    case 7:
        return {1, 0};
    default:
        return {3, 0};
    }
}

// The reverse of imageTypeOf. The palette type matters only for stored type 4: palette 1 gives 3,
// palette 3 gives 1, and anything else gives 2. An unknown stored type reads as 0, the same as
// stored type 3.
int32_t clientImageType(int32_t stored, int32_t paletteType)
{
    switch (stored) {
    case 0:
        return 6;
    case 1:
        return 7;
    case 2:
        return 5;
    case 3:
        return 0;
    case 4:
        return paletteType == 1 ? 3 : paletteType == 3 ? 1 : 2;
    default:
        return 0;
    }
}

// Used on both gets and puts, so a value outside 0 to 5 is neither stored by a put nor shown by a
// get. For example, 6 and -1 both become 0.
int32_t channelOf(int32_t value)
{
    return value >= 0 && value <= 5 ? value : 0;
}

// The mapping is not the identity: a stored 3 is reported as 4, and anything outside 1 to 3,
// including 0, as 5.
int32_t networkStateOf(int32_t value)
{
    switch (value) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 5;
    }
}

/// Rows whose own-image value is read keyed in the plain families and unkeyed in the default ones.
bool keyedIn(const PropertyRow& row, PropertyFamily family)
{
    // The store kind is checked first and overrides the family. Other rows follow the family, so
    // one id can serve the current image's value through a plain family and the unkeyed value
    // through a default one.
    if (row.store == S::kImage)
        return true;
    if (row.store == S::kGlobal)
        return false;
    return family == PropertyFamily::kLong || family == PropertyFamily::kEnable ||
           family == PropertyFamily::kDouble;
}

const char* name(long tag)
{
    // The padded names are NUL-free 25-character views; the log formats take them through %.*s.
    return PropertyTable::paddedName(tag).data();
}

// The `*` in a printf format takes an int, hence the cast. It is the precision that stops the log
// from reading past the end of a name that has no terminator, so every format that prints
// name(tag) must pass it.
constexpr int kNameChars = static_cast<int>(PropertyTable::kNameWidth);

/// Narrow text of a wide string for a log line (UTF-8).
std::string narrow(const std::wstring& text)
{
    return FixedWideString(text).path().string();
}

const char* histogramChannel(int32_t id)
{
    switch (id) {
    case kIMhistogramDataRed:
        return "Red";
    case kIMhistogramDataGreen:
        return "Green";
    case kIMhistogramDataBlue:
        return "Blue";
    default:
        return "Thresh";
    }
}

} // namespace

int PropertyInterpreter::PropertyValid(long tag) const
{
    return PropertyTable::valid(tag) ? 1 : 0;
}

// The gate for tags: returns the row or throws, so callers use the result unchecked. A tag that is
// valid but has no row in this family, or has one for the other direction only, gives
// kErrWrongPropertyType; an invalid tag gives kErrNotAProperty.
const PropertyRow& PropertyInterpreter::served(long tag, PropertyFamily family, bool put) const
{
    const PropertyRow* row = PropertyTable::find(tag, family);
    const bool wrongWay = row != nullptr && ((put && row->access == PropertyAccess::kGetOnly) ||
                                             (!put && row->access == PropertyAccess::kPutOnly));
    if (row == nullptr || wrongWay) {
        const Status code = PropertyTable::valid(tag) ? kErrWrongPropertyType : kErrNotAProperty;
        (void)LogError(code, "Property not served");
        throw CVTEException(code);
    }
    return *row;
}

// Read afresh on every call, so the key follows a change of the current image. GetPropRect treats
// a key of 0 as no current image.
uint32_t PropertyInterpreter::currentKey() const
{
    return ImageId(m_engine.CoGetValue(kIMcurrentImageID)).key();
}

// Returns a reference into the engine's own fields, so the same function serves gets and puts, and
// an assignment to it changes the engine at once without a hub put.
int32_t& PropertyInterpreter::field(int32_t which)
{
    CVortalExpress::Fields& fields = m_engine.fields();
    switch (static_cast<EngineField>(which)) {
    case EngineField::kJpegQuality:
        return fields.jpegQuality;
    case EngineField::kJpegProgressive:
        return fields.jpegProgressive;
    case EngineField::kMultiPageFile:
        return fields.multiPageFile;
    case EngineField::kFinalDestination:
        return fields.finalDestination;
    case EngineField::kFinalDC:
        return fields.finalDC;
    case EngineField::kPdfQuality:
        return fields.pdfQuality;
    // A number that matches none of the fields above also ends up at the version field, so the
    // function has a reference to return for any input.
    case EngineField::kVersion:
        break;
    }
    return fields.version;
}

// The choice depends on the scan source selected at the time of the call. A hue value written
// under one selection is therefore not necessarily the one read back after the selection changes.
int32_t PropertyInterpreter::hueId(const PropertyRow& row) const
{
    return m_engine.CoGetValue(kIMscanSourceSelection) == kHueHighlightSelection ? row.id : row.altId;
}

// Must take the same keyed or unkeyed route as storeValue, otherwise a get would look in a
// different place from where the put stored. Both leave that decision to keyedIn.
int32_t PropertyInterpreter::storedValue(const PropertyRow& row, PropertyFamily family) const
{
    return keyedIn(row, family) ? m_engine.CoGetValueKeyed(row.id, currentKey()) : m_engine.CoGetValue(row.id);
}

// The caller passes the key, unlike in storedValue, so that all puts of one call go to the image
// that was current when the call began.
void PropertyInterpreter::storeValue(const PropertyRow& row, PropertyFamily family, int32_t value, uint32_t key)
{
    if (keyedIn(row, family))
        (void)m_engine.CoPutValueKeyed(row.id, value, key);
    else
        (void)m_engine.CoPutValue(row.id, value);
}

// ---------------------------------------------------------------------------------------------------------
// Integers and switches.

// A get reads the current image id only where the row needs it: reading it changes nothing.

long PropertyInterpreter::getLong(long tag, PropertyFamily family)
{
    // The meaning of row.id depends on the store kind: a hub value id for most rows, the number of
    // an engine field for kEngineField, and the reported value itself for kConstant.
    const PropertyRow& row = served(tag, family, false);
    int32_t value = 0;
    switch (row.store) {
    case S::kImageType:
        // The palette type is always the current image's.
        value = clientImageType(storedValue(row, family), m_engine.CoGetValueKeyed(kIMpaletteType, currentKey()));
        break;
    // Undoes the factor of 128 applied by putLong: 300 is stored as 38400, and 38400 >> 7 is 300
    // again.
    case S::kTimes128:
        value = storedValue(row, family) >> 7;
        break;
    case S::kChannel:
        value = channelOf(storedValue(row, family));
        break;
    case S::kNetworkState:
        value = networkStateOf(m_engine.CoGetValue(row.id));
        break;
    case S::kEngineField:
        value = field(row.id);
        break;
    case S::kConstant:
        value = row.id;
        break;
    case S::kActivity:
        value = m_engine.SynchronizeWaiting() ? 1 : 0;
        break;
    default:
        value = storedValue(row, family);
        break;
    }
    // The value is already in a local here, so nothing a sink does in its error handler can alter
    // what this call returns.
    m_engine.AnnouncePendingError();
    if (!LogEnabled())
        return value;
    if (family == PropertyFamily::kLong)
        LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  Long    %2ld %*.*s  %5d", tag, kNameChars,
                   kNameChars, name(tag), value);
    else
        LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  DefLong %2ld %13.*s  %5d", tag, kNameChars,
                   name(tag), value);
    return value;
}

void PropertyInterpreter::putLong(long tag, PropertyFamily family, long value)
{
    // One key is taken for the whole call, so the image type and its palette type land on the same
    // image.
    const uint32_t key = currentKey();
    // Logged before the row is looked up, so a put that is then refused still leaves its line in
    // the log.
    if (LogEnabled()) {
        if (family == PropertyFamily::kLong)
            LogMessage(LogCategory::Interface, kInterfaceLevel, "PutProp  Long    %2ld %8.*s  %5ld", tag, kNameChars,
                       name(tag), value);
        else
            LogMessage(LogCategory::Interface, kInterfaceLevel, "PutProp  DefLong %2ld %13.*s  %5ld", tag,
                       kNameChars, name(tag), value);
    }
    const PropertyRow& row = served(tag, family, true);
    const int32_t v = saturateCast<int32_t>(value);
    switch (row.store) {
    case S::kImageType: {
        const ImageTypeChoice choice = imageTypeOf(v);
        storeValue(row, family, choice.imageType, key);
        // Client values 5, 6 and 7 and the default choice carry no palette type. The old one stays
        // stored and counts again once the image type returns to 4.
        if (choice.paletteType != 0) {
            if (family == PropertyFamily::kLong)
                (void)m_engine.CoPutValueKeyed(row.altId, choice.paletteType, key);
            else
                (void)m_engine.CoPutValue(row.altId, choice.paletteType);
        }
        break;
    }
    // The product is formed in 64 bits because it can exceed the 32-bit range: 20,000,000 * 128 is
    // 2,560,000,000. The narrowing happens only afterwards.
    case S::kTimes128:
        storeValue(row, family, saturateCast<int32_t>(int64_t{v} * 128), key);
        break;
    case S::kChannel:
        storeValue(row, family, channelOf(v), key);
        break;
    case S::kEngineField:
        field(row.id) = v;
        break;
    default:
        storeValue(row, family, v, key);
        break;
    }
    m_engine.AnnouncePendingError();
    // Posted after the value is stored, so whoever handles kIMidle finds the new value on the hub.
    // Puts in the default family post nothing.
    if (family == PropertyFamily::kLong)
        m_engine.CoPostMessage(kIMidle);
}

int PropertyInterpreter::getEnable(long tag, PropertyFamily family)
{
    const PropertyRow& row = served(tag, family, false);
    // Switches know two places only, the engine field or the hub; other store kinds are read like
    // plain values without conversion.
    const int32_t stored = row.store == S::kEngineField ? field(row.id) : storedValue(row, family);
    // putEnable stores the client's number as it came, so the reduction to 0 or 1 is done here: a
    // stored 5 is reported as 1.
    const int value = stored != 0 ? 1 : 0;
    m_engine.AnnouncePendingError();
    if (LogEnabled())
        LogMessage(LogCategory::Interface, kInterfaceLevel,
                   family == PropertyFamily::kEnable ? "GetProp  Enable  %2ld %8.*s  %5d"
                                                     : "GetProp  DefEnab %2ld %8.*s  %5d",
                   tag, kNameChars, name(tag), value);
    return value;
}

void PropertyInterpreter::putEnable(long tag, PropertyFamily family, int value)
{
    const uint32_t key = currentKey();
    LogMessage(LogCategory::Interface, kInterfaceLevel,
               family == PropertyFamily::kEnable ? "PutProp  Enable  %2ld %8.*s  %5d" : "PutProp  DefEnab %2ld %8.*s  %5d",
               tag, kNameChars, name(tag), value);
    const PropertyRow& row = served(tag, family, true);
    if (row.store == S::kEngineField)
        field(row.id) = value;
    else
        storeValue(row, family, value, key);
    m_engine.AnnouncePendingError();
}

// ---------------------------------------------------------------------------------------------------------
// Real numbers (16.16 on the hub).

double PropertyInterpreter::getDouble(long tag, PropertyFamily family)
{
    const PropertyRow& row = served(tag, family, false);
    double value = 0.0;
    // For real numbers the store kind alone decides whether the current image's value is used.
    // keyedIn is not consulted, so a kDouble row that lands in the default case is read unkeyed.
    switch (row.store) {
    case S::kNegatedAngle:
        value = -m_engine.CoGetDoubleKeyed(row.id, currentKey());
        break;
    case S::kHueChoice:
        value = m_engine.CoGetDoubleKeyed(hueId(row), currentKey());
        break;
    case S::kImage:
        value = m_engine.CoGetDoubleKeyed(row.id, currentKey());
        break;
    default:
        value = m_engine.CoGetDouble(row.id);
        break;
    }
    m_engine.AnnouncePendingError();
    if (!LogEnabled())
        return value;
    if (family == PropertyFamily::kDouble)
        LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  Double  %2ld %13.*s      %6.4f", tag,
                   kNameChars, name(tag), value);
    else
        LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  DfltDbl %2ld %*.*s    %6.4f", tag, kNameChars,
                   kNameChars, name(tag), value);
    return value;
}

void PropertyInterpreter::putDouble(long tag, PropertyFamily family, double value)
{
    const uint32_t key = currentKey();
    if (family == PropertyFamily::kDouble)
        LogMessage(LogCategory::Interface, kInterfaceLevel, "PutProp  Double  %2ld %13.*s      %6.4f", tag,
                   kNameChars, name(tag), value);
    else
        LogMessage(LogCategory::Interface, kInterfaceLevel, "PutProp  DfltDbl %2ld %*.*s      %6.4f", tag,
                   kNameChars, kNameChars, name(tag), value);
    const PropertyRow& row = served(tag, family, true);
    // The cases must mirror those of getDouble: the sign change and the choice of hue id have to
    // be made on both sides for a value to read back as it was written.
    switch (row.store) {
    case S::kNegatedAngle:
        // Negated as a double, so that the conversion saturates the angle the client meant.
        (void)m_engine.CoPutDoubleKeyed(row.id, -value, key);
        break;
    case S::kHueChoice:
        (void)m_engine.CoPutDoubleKeyed(hueId(row), value, key);
        break;
    case S::kImage:
        (void)m_engine.CoPutDoubleKeyed(row.id, value, key);
        break;
    default:
        (void)m_engine.CoPutDouble(row.id, value);
        break;
    }
    m_engine.AnnouncePendingError();
    // As in putLong, the message follows the store and is posted for the plain family only.
    if (family == PropertyFamily::kDouble)
        m_engine.CoPostMessage(kIMidle);
}

// ---------------------------------------------------------------------------------------------------------
// Rectangles.

sRect PropertyInterpreter::GetPropRect(long tag)
{
    const uint32_t key = currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kRect, false);
    TinchRect result;
    // Set before the row is read, so that a row with no rectangle to offer still returns one with
    // the reporting resolution.
    result.setResolution(kReportDpi);
    switch (row.store) {
    case S::kImageRect:
        // An image rectangle needs a current image, and without one the call fails. A reference
        // rectangle enters below this check and is read even with a key of 0.
        if (key == 0) {
            (void)LogError(kErrWrongState, "No current image");
            throw CVTEException(kErrWrongState);
        }
        [[fallthrough]];
    case S::kReferenceRect:
        if (const TinchRect* rect = ReadInchRect(m_engine, row.id, key)) {
            result = *rect;
            // The assignment above also replaced the resolution, so the reporting one is set
            // again. The kOwnResRect case leaves this step out and reports the rectangle's own.
            result.setResolution(kReportDpi);
        }
        break;
    case S::kPixelRect:
        if (const TpixelRect* rect = ReadPixelRect(m_engine, row.id))
            result = TinchRect(*rect, kReportDpi);
        break;
    case S::kExtent: {
        int32_t widthId = 0;
        int32_t heightId = 0;
        // Pairs of source selections share one width and height: 1 and 32 the flatbed ids, 2 and 4
        // the QUM ids, 8 and 16 the ADF ids. Any other selection leaves both ids at 0 and the
        // default rectangle in place.
        switch (m_engine.CoGetValue(kIMscanSourceSelection)) {
        case 1:
        case 32:
            widthId = kIMareaWidthFlatbed;
            heightId = kIMareaHeightFlatbed;
            break;
        case 2:
        case 4:
            widthId = kIMareaWidthQUM;
            heightId = kIMareaHeightQUM;
            break;
        case 8:
        case 16:
            widthId = kIMareaWidthADF;
            heightId = kIMareaHeightADF;
            break;
        default:
            break;
        }
        if (widthId != 0)
            result = TinchRect(0, 0, m_engine.CoGetValue(widthId), m_engine.CoGetValue(heightId), kReportDpi);
        break;
    }
    case S::kOwnResRect:
        if (const TinchRect* rect = ReadInchRect(m_engine, row.id, key))
            result = *rect;
        break;
    default:
        break;
    }
    m_engine.AnnouncePendingError();
    const sRect out = result.toSRect();
    LogMessage(LogCategory::Interface, kInterfaceLevel,
               "GetProp  Rect    %2ld %11.*s(x)%7.2f (y)%7.2f (w)%7.2f (h)%7.2f (res)%7.2f", tag, kNameChars, name(tag),
               out.centerX, out.centerY, out.width, out.height, out.resolution);
    return out;
}

void PropertyInterpreter::PutPropRect(long tag, sRect rect)
{
    const uint32_t key = currentKey();
    LogMessage(LogCategory::Interface, kInterfaceLevel,
               "PutProp  Rect    %2ld %*.*s(x)%7.2f (y)%7.2f (w)%7.2f (h)%7.2f (res)%7.2f", tag, kNameChars, kNameChars,
               name(tag), rect.centerX, rect.centerY, rect.width, rect.height, rect.resolution);
    const PropertyRow& row = served(tag, PropertyFamily::kRect, true);
    // Must come before the conversions below, which then work on finite numbers and a resolution
    // above 0.
    if (!CVortalExpress::UsableRect(rect)) {
        (void)LogError(kErrInvalid, "Rectangle not finite or without a resolution");
        throw CVTEException(kErrInvalid);
    }
    TinchRect inches(rect);
    // Only the size goes into the pixel rectangle, with the height passed before the width; the
    // centre and resolution are not used. Both rectangles are locals, so a receiver that wants to
    // keep one has to copy it during the put.
    TpixelRect pixels(0, 0, saturateCast<int32_t>(rect.height), saturateCast<int32_t>(rect.width));
    switch (row.store) {
    // Replacing an image's rectangle also clears kIMliftedImageValid under the same key, so the
    // two puts belong together.
    case S::kImageRect:
        (void)m_engine.CoPutPointerKeyed(row.id, &inches, key);
        (void)m_engine.CoPutValueKeyed(kIMliftedImageValid, 0, key);
        break;
    case S::kPixelRect:
        (void)m_engine.CoPutPointer(row.id, &pixels);
        break;
    default:
        (void)m_engine.CoPutPointer(row.id, &inches);
        break;
    }
    m_engine.AnnouncePendingError();
}

// ---------------------------------------------------------------------------------------------------------
// Texts.

std::wstring PropertyInterpreter::text(const PropertyRow& row) const
{
    // The store kind tells what the untyped pointer refers to: a FixedWideString for file names, a
    // terminated wide string otherwise. A null pointer gives an empty text, and the result is a
    // copy that does not depend on the publisher's memory.
    if (row.store == S::kFileName) {
        const auto* file = static_cast<const FixedWideString*>(m_engine.CoGetPointer(row.id));
        return file != nullptr ? file->str() : std::wstring();
    }
    const auto* wide = static_cast<const wchar_t*>(m_engine.CoGetPointer(row.id));
    return wide != nullptr ? std::wstring(wide) : std::wstring();
}

void PropertyInterpreter::GetPropStr(long tag, std::wstring* out)
{
    (void)currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kStr, false);
    // Checked after the row, so a bad tag is reported as such even when the string pointer is null
    // too.
    if (out == nullptr) {
        (void)LogError(kErrInvalid, "GetPropStr without a string");
        throw CVTEException(kErrInvalid);
    }
    *out = text(row);
    m_engine.AnnouncePendingError();
    LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  String  %2ld %13.*s  %s", tag, kNameChars,
               name(tag), narrow(*out).c_str());
}

std::wstring PropertyInterpreter::GetPropStrEx(long tag)
{
    (void)currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kStrEx, false);
    std::wstring value = text(row);
    LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  StrEx   %2ld %20.*s  %s", tag, kNameChars,
               name(tag), narrow(value).c_str());
    // Unlike GetPropStr, this returns the text by value and does not announce a pending error.
    return value;
}

void PropertyInterpreter::putText(long tag, PropertyFamily family, const std::wstring& value)
{
    (void)currentKey();
    LogMessage(LogCategory::Interface, kInterfaceLevel,
               family == PropertyFamily::kStr ? "PutProp  String  %2ld %13.*s  %s" : "PutProp  StrEx   %2ld %20.*s      %s",
               tag, kNameChars, name(tag), narrow(value).c_str());
    const PropertyRow& row = served(tag, family, true);
    if (row.store == S::kFileName) {
        // The model copies the whole text during the put.
        FixedWideString file(value);
        (void)m_engine.CoPutPointer(row.id, &file);
    } else {
        // A text row that is not a file name writes the selected device name straight into the
        // engine's fields, without a hub put.
        m_engine.fields().selectedDeviceName = value;
    }
    m_engine.AnnouncePendingError();
}

// ---------------------------------------------------------------------------------------------------------
// Structures, tables and availability.

void PropertyInterpreter::GetPropStruct(long, long*, void**)
{
    (void)currentKey();
    m_engine.AnnouncePendingError();
}

void PropertyInterpreter::PutPropStruct(long tag, long, void*)
{
    (void)currentKey();
    // No tag can be put through this call. The tag only selects the error: kErrWrongPropertyType
    // when it is valid, kErrNotAProperty when it is not.
    const Status code = PropertyTable::valid(tag) ? kErrWrongPropertyType : kErrNotAProperty;
    (void)LogError(code, "Property not served");
    throw CVTEException(code);
}

const void* PropertyInterpreter::GetPropStructEx(long tag, long* size)
{
    const uint32_t key = currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kStruct, false);
    // The result points at this one engine field, which later structure gets and puts overwrite,
    // so a caller that needs the numbers longer must copy them. It is cleared first, so a call
    // that finds no colour cast does not show the previous one.
    DoublePair& pair = m_engine.fields().huePair;
    pair.clear();
    // A null size skips the read, and the caller gets the cleared pair. Otherwise *size tells the
    // outcome: 0 for no colour cast, or the size of two doubles.
    if (size != nullptr) {
        const DoublePair* cast = ReadColourCast(m_engine, hueId(row), key);
        if (cast == nullptr) {
            *size = 0;
        } else {
            pair = *cast;
            *size = sizeof(double) * 2;
        }
    }
    return &pair;
}

void PropertyInterpreter::PutPropStructEx(long tag, long size, const void* data)
{
    const uint32_t key = currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kStruct, true);
    if (row.store == S::kPixelLocation) {
        if (size != 8) {
            (void)LogError(kErrInvalid, "Pixel location size");
            throw CVTEException(kErrInvalid);
        }
        (void)m_engine.CoPutPointerKeyed(row.id, const_cast<void*>(data), key);
    } else if (data != nullptr && size == static_cast<long>(sizeof(double) * 2)) {
        // Copied byte by byte because the client's pointer carries no guarantee of alignment for a
        // double.
        double values[2];
        std::memcpy(values, data, sizeof values);
        DoublePair& pair = m_engine.fields().huePair;
        pair = DoublePair(values[0], values[1]);
        // PutColourCast works on a separate copy, so the engine's field keeps the client's numbers
        // whatever happens to the argument.
        DoublePair cast = pair;
        (void)PutColourCast(m_engine, hueId(row), cast, ImageId(static_cast<int32_t>(key)));
        return;
    }
    m_engine.AnnouncePendingError();
}

void PropertyInterpreter::GetPropData(long tag, unsigned int size, void* buffer)
{
    const uint32_t key = currentKey();
    const PropertyRow& row = served(tag, PropertyFamily::kData, false);
    if (row.store == S::kUnsupported) {
        (void)LogError(kErrNotSupported, "tPixel");
        throw CVTEException(kErrNotSupported);
    }
    // A larger buffer is accepted, but just the first 16384 bytes (4096 counts of 4 bytes) are
    // written; a smaller one is refused before the table is looked up.
    if (buffer == nullptr || size < kHistogramBytes) {
        (void)LogError(kErrInvalid, "Histogram buffer");
        throw CVTEException(kErrInvalid);
    }
    // The table belongs to its publisher and is copied out below. An image without a histogram
    // gives an error, and the client's buffer stays untouched.
    const void* table = m_engine.CoGetPointerKeyed(row.id, key);
    if (table == nullptr) {
        (void)LogError(kErrInvalid, "No histogram for the image");
        throw CVTEException(kErrInvalid);
    }
    std::memcpy(buffer, table, kHistogramBytes);
    m_engine.AnnouncePendingError();
    LogMessage(LogCategory::Interface, kInterfaceLevel, "GetProp  Data    %2ld %17.*s  %s", tag, kNameChars,
               name(tag), histogramChannel(row.id));
}

int PropertyInterpreter::PropertyAvailable(long tag)
{
    (void)currentKey();
    // The hub's value is returned as it is, read unkeyed, so the answer does not depend on the
    // current image.
    const PropertyRow& row = served(tag, PropertyFamily::kAvailable, false);
    return m_engine.CoGetValue(row.id);
}

void PropertyInterpreter::DoOperation(long tag)
{
    const uint32_t key = currentKey();
    LogMessage(LogCategory::Interface, kInterfaceLevel, "Do Operation     %2ld %8.*s", tag, kNameChars, name(tag));
    // Operations are looked up as puts, so a row marked get-only is refused. A row with neither of
    // the store kinds below passes the lookup but starts nothing.
    const PropertyRow& row = served(tag, PropertyFamily::kOperation, true);
    if (row.store == S::kDoOperation)
        (void)m_engine.CoPutValueKeyed(row.id, 1, key);
    else if (row.store == S::kNegotiation)
        m_engine.NegotiateNetwork();
}

} // namespace vortal
