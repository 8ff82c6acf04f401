#pragma once

#include "core/base/Status.h"
#include "core/base/TpixelRect.h"
#include "pipeline/frame/Tsource.h"
#include "platform/driver/CalibrationRecords.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortal {

/// One device value that a file source answers in place of the scanner: a plain value, a real number
/// (answered in 16.16 fixed point) or a pointer to one of the source's records.
struct FileDeviceValue
{
    enum class Kind : uint8_t
    {
        kValue,
        kReal,
        kPointer
    };
    int32_t id = 0;
    Kind kind = Kind::kValue;
    int32_t value = 0;
    double real = 0.0;
    void* pointer = nullptr;
};

/// A row of a built-in value table: a plain value or a real number.
struct FileValueRow
{
    int32_t id;
    double value;
    bool real;
};

/// What the file sources share: a `Tsource` that hands a file's rows down the chain top-down, one request
/// at a time, and answers the device values of its table on the hub.
///
/// The derived source opens its file, describes the image (`describe`) and adds its values, then calls
/// `publishValues`, all in its constructor, which pumps no messages: the client's events would re-enter the
/// engine while it starts. A pull pumps the thread's messages (a safe point: no driver does it for a file),
/// posts `kIMscanDataStart` while no row has been delivered, clips the request to the rows left and to the
/// buffer and reads that many rows through `readFileRows`. A failed read gives 16 (`kErrLineRange`), logged
/// with the source's error name. After the last row a pull yields 0 lines until the count is reset: by
/// `init` or by `term`, as the derived source chooses.
///
/// Every value is published unkeyed; ids not in the table answer 0 or null. The only put that is stored is
/// `kIMhwGeometryFlag`.
class TfileSource : public Tsource
{
public:
    /// When the count of delivered rows goes back to 0.
    enum class RowReset : uint8_t
    {
        kAtInit,
        kAtTerm
    };

    ~TfileSource() override;

    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void CoPublisherPutValue(int32_t id, int32_t value) override;

    int32_t rowsDelivered() const { return m_rowsDelivered; }
    /// The values the source answers, in the order they were published.
    std::span<const FileDeviceValue> values() const { return m_values; }

protected:
    TfileSource(CollaboratorHub* hub, std::string_view stageName, std::string errorSource, RowReset reset);

    /// Sets the source's map: family native, the format, size and dpi, percentages 100, sharpen scale 2.0;
    /// puts `kIMfinalResolution` to the horizontal dpi and keeps the file's size in 1/300 inch as the scan
    /// area.
    void describe(uint32_t format, int32_t width, int32_t height, uint32_t xDpi, uint32_t yDpi);

    void addValue(int32_t id, int32_t value);
    void addReal(int32_t id, double value);
    void addPointer(int32_t id, void* pointer);
    void addRows(std::span<const FileValueRow> rows);
    /// Adds the values every file answers alike (the colour-matrix flag, the sharpening amounts, the
    /// fourth-channel flag, the common linearisation and the luminance weights), the media values by the
    /// file's medium (0 print, 1 slide, 2 negative), the scan area, and the
    /// two area values (as reals: 16.16 by truncation, or by `floatToFixed` rounding for `floatAreas`).
    void addCommonValues(int32_t medium, bool floatAreas);
    /// Publishes `kIMdropFourthChannel`, then every value in the order added, then posts the two area ids.
    void publishValues();

    /// Reads image rows first .. first + count - 1 into the buffer's first lines. The caller has checked that
    /// the rows exist and that the buffer holds them.
    virtual bool readFileRows(int32_t first, int32_t count, TlineBuffer& buffer) = 0;

    Status preInit() override;
    Status postterm() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;

private:
    const FileDeviceValue* find(int32_t id) const;

    std::string m_errorSource;
    RowReset m_reset;
    int32_t m_rowsDelivered = 0;
    uint8_t m_geometryFlag = 0;
    TpixelRect m_scanArea{};
    ChannelTriple m_lumaWeights{};
    std::vector<FileDeviceValue> m_values;
};

} // namespace vortal
