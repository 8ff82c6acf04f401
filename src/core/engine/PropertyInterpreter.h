#pragma once

#include <vortal/sRect.h>

#include "core/engine/PropertyTable.h"

#include <cstdint>
#include <string>

namespace vortal {

class CVortalExpress;

/// The one interpreter of the property table: every property member of the exported class, reading and
/// writing what a tag's row names (hub values keyed by the current image or global, engine fields,
/// constants) through the row's value map.
///
/// Each member reads the current image id first (a numeric get only where its row is keyed by it); a put writes its Interface log line before it stores, a
/// get after it has fetched the value. A tag that the family does not serve throws CVTEException 50 when
/// the tag is valid, else 49, leaving everything as it was (a pending error stays pending). Values are
/// passed on as they are, saturated to 32 bits; the publishers clamp them. Called with the engine lock
/// held.
class PropertyInterpreter
{
public:
    explicit PropertyInterpreter(CVortalExpress& engine) : m_engine(engine) {}

    int PropertyValid(long tag) const;
    int PropertyAvailable(long tag);
    long GetPropLong(long tag) { return getLong(tag, PropertyFamily::kLong); }
    void PutPropLong(long tag, long value) { putLong(tag, PropertyFamily::kLong, value); }
    long GetPropDefaultLong(long tag) { return getLong(tag, PropertyFamily::kDefLong); }
    void PutPropDefaultLong(long tag, long value) { putLong(tag, PropertyFamily::kDefLong, value); }
    int GetPropEnable(long tag) { return getEnable(tag, PropertyFamily::kEnable); }
    void PutPropEnable(long tag, int value) { putEnable(tag, PropertyFamily::kEnable, value); }
    int GetPropDefaultEnable(long tag) { return getEnable(tag, PropertyFamily::kDefEnable); }
    void PutPropDefaultEnable(long tag, int value) { putEnable(tag, PropertyFamily::kDefEnable, value); }
    double GetPropDouble(long tag) { return getDouble(tag, PropertyFamily::kDouble); }
    void PutPropDouble(long tag, double value) { putDouble(tag, PropertyFamily::kDouble, value); }
    double GetPropDefaultDouble(long tag) { return getDouble(tag, PropertyFamily::kDefDouble); }
    void PutPropDefaultDouble(long tag, double value) { putDouble(tag, PropertyFamily::kDefDouble, value); }
    sRect GetPropRect(long tag);
    void PutPropRect(long tag, sRect rect);
    void GetPropStr(long tag, std::wstring* out);
    void PutPropStr(long tag, const std::wstring& text) { putText(tag, PropertyFamily::kStr, text); }
    std::wstring GetPropStrEx(long tag);
    void PutPropStrEx(long tag, const std::wstring& text) { putText(tag, PropertyFamily::kStrEx, text); }
    void GetPropStruct(long tag, long* size, void** data);
    void PutPropStruct(long tag, long size, void* data);
    const void* GetPropStructEx(long tag, long* size);
    void PutPropStructEx(long tag, long size, const void* data);
    void GetPropData(long tag, unsigned int size, void* buffer);
    void DoOperation(long tag);

private:
    /// The row that serves the tag in the family and direction; throws 50 or 49 otherwise.
    const PropertyRow& served(long tag, PropertyFamily family, bool put) const;
    /// The current image id as a hub key.
    uint32_t currentKey() const;
    /// The stored value of an integer row (before the row's map), keyed by the current image where the
    /// row is.
    int32_t storedValue(const PropertyRow& row, PropertyFamily family) const;
    void storeValue(const PropertyRow& row, PropertyFamily family, int32_t value, uint32_t key);
    int32_t& field(int32_t which);
    /// The id of a row that chooses between highlight and midtone by the scan source selection.
    int32_t hueId(const PropertyRow& row) const;
    std::wstring text(const PropertyRow& row) const;

    long getLong(long tag, PropertyFamily family);
    void putLong(long tag, PropertyFamily family, long value);
    int getEnable(long tag, PropertyFamily family);
    void putEnable(long tag, PropertyFamily family, int value);
    double getDouble(long tag, PropertyFamily family);
    void putDouble(long tag, PropertyFamily family, double value);
    void putText(long tag, PropertyFamily family, const std::wstring& text);

    CVortalExpress& m_engine;
};

} // namespace vortal
