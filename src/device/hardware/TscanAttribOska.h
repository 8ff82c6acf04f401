#pragma once

#include "core/base/cCollaborator.h"
#include "platform/driver/CalibrationRecords.h"
#include "platform/driver/DeviceRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vortal {

class DeviceBandExtension;
class DeviceExtension1;
class DeviceExtension2;
class DeviceExtension4;
class DeviceExtension5;
class DeviceExtension6;
class DeviceExtension7;
class DeviceExtension8;
class DeviceExtension9;
class DeviceExtension10;
class DeviceExtension11;
class DeviceExtension12;
class DeviceExtension13;
class DeviceExtension14;
class ScannerDevice;

/// The scanner model's store of the device's calibration data and capabilities: after `connect` the
/// publisher of 138 global hub values (linearisations, matrices, sharpening and smoothing levels, bands,
/// dark-region and density settings, thresholds, preview resolutions, dust-and-scratch tables,
/// page-analysis parameters and a few capabilities).
///
/// Reading an id loads only what it needs, from the newest driver facet that offers the operation, else
/// the older form, else built-in values; a record is held until the driver leaves its valid flag clear or
/// an input makes it stale; some ids ask the driver on every read. Values that exist per source (flatbed,
/// transparency positive, transparency negative) are held for all three and chosen at each read from
/// kIMuseQUM and kIMphotNeg; the feeder forms follow kIMuseADF, the template-3 tables kIMqumTemplate.
/// Changes of these inputs (and of kIMscanS3L) post the ids they affect so that readers read again.
///
/// Every id and how it is answered is one row of a table (id, group, source rule, field, form) read by one
/// interpreter; the reactions to inputs are a second table.
///
/// Driver answers are outside input: tables, records and buffers past the caps of DeviceLimits.h count
/// as not delivered (built-in rows, no buffer, page-analysis count 0); doubles travel through the
/// saturating 16.16 conversion; a matrix with a non-finite element is answered as the identity.
///
/// Threads: no lock of its own; it is used under the engine lock only. A pointer answer stays valid until
/// the next read of an id of its group and until the cache is destroyed; readers copy what they keep
/// before they let the lock go.
class TscanAttribOska : public cCollaborator
{
public:
    /// Where per-source values come from.
    enum Source : uint8_t
    {
        kFlatbed = 0,
        kPositive = 1,
        kNegative = 2,
    };

    /// A table of rows and its count (-1 until loaded; afterwards the rows held, at least 1).
    template <class Row>
    struct Table
    {
        int32_t count = -1;
        std::vector<Row> rows;
    };

    TscanAttribOska(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device);
    ~TscanAttribOska() override;

    /// Asks the device's connect record, subscribes to the six inputs (whose reactions run at once when
    /// they have a publisher) and publishes the 138 ids.
    void connect();
    void publishValues();

    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id) override;
    /// Reacts to its six inputs; also to kIMkodachrome (the slide records are read again) and
    /// kIMscanDeepPixel (under the alternative calibration the print linearisation and the flatbed
    /// sharpening record follow the deep-pixel setting), which it does not subscribe to: only a message
    /// delivered to the cache itself runs those two.
    void CoReceiveMessage(int32_t id) override;

    /// The current source by kIMuseQUM and kIMphotNeg.
    Source currentSource() const;

    // Loaders (each reads the hub inputs it needs now).
    void loadNegativeLinearization();
    void loadSlideLinearization();
    void loadPrintLinearization();
    void loadFeederLinearization();
    const SharpSmoothRecord& getSharpSmoothRecord();
    const TuningRecord& getMediaTuningRecord();
    void loadBandRecord();
    const DarkRegionRecord& getDarkRegionRecord();
    void loadCapsRecord();
    /// True when the device has the density operation.
    bool loadDensityRecord();
    const ColourMatrix& getPrintMatrix();
    void loadPageAnalysisRecords();
    int32_t getLidColor();
    void loadLumaRecord();
    void loadParamRecord();
    const Table<MediaRow>& getMediaTable();
    const Table<DustRow>& getDustScratchTable();
    const Table<IrDustRow>& getIrDustScratchTable();
    double getSlideLevelOffset() const { return 0.0; }
    int32_t getShadowDesaturation() const { return 0; }
    bool hasHwColorMatrix();
    bool loadPageAnalysisBuffer();
    /// True when built-in values were set or the driver's call succeeded; false when the record was
    /// already held or the call failed.
    bool loadThresholdRecord();
    bool loadPreviewResolutions();
    bool loadRegionRecord();

    /// Everything the cache holds (for the interpreter and for tests).
    struct Held
    {
        ColourMatrix slideMatrix{};
        CrosstalkTerms slideCross{};
        ColourMatrix kodachromeMatrix{};
        CrosstalkTerms kodachromeCross{};
        ColourMatrix printMatrix{};
        CrosstalkTerms printCross{};
        ColourMatrix feederMatrix{};
        ColourMatrix interImageMatrix{};
        InterImageCoefficients interImageCoefficients{};
        LinearisationRecord negativeLin, slideLin, kodachromeLin, printLin, feederLin;
        std::array<SharpSmoothRecord, 3> sharpSmooth{}; // by Source
        std::array<TuningRecord, 3> tuning{};           // by Source
        BandRecord bands;
        CapabilityRecord caps;
        Table<PageRecord> pageRecords;
        LumaRecord luma;
        ParamRecord params;
        std::array<Table<MediaRow>, 3> media{}; // by Source
        /// Flatbed, positive, negative, positive with template 3.
        std::array<Table<DustRow>, 4> dust{};
        /// Positive, flatbed and negative, positive with template 3.
        std::array<Table<IrDustRow>, 3> ir{};
        std::array<DarkRegionRecord, 3> dark{}; // by Source
        DensityRecord density;
        ThresholdRecord threshold;
        PreviewResolutionRecord preview;
        RegionRecord region;
        DensityRanges negativeRanges{};
        ConnectCaps connect;
        std::vector<uint8_t> pageBuffer; // the bytes and a terminating zero; empty while none is held
        uint32_t pageBufferLength = 0;
        std::wstring firmware;
        bool firmwareHeld = false;
        uint8_t answeredByte = 0; // answer of the byte ids asked on every read
    };
    const Held& held() const { return m_held; }

private:
    bool s3l() const;
    bool alternative() const;
    bool feeder() const;
    /// Answers of the interpreter.
    int32_t longValue(int32_t id);
    void* pointerValue(int32_t id);

    std::shared_ptr<ScannerDevice> m_device;
    DeviceExtension1* m_ext1 = nullptr;
    DeviceExtension2* m_ext2 = nullptr;
    DeviceExtension4* m_ext4 = nullptr;
    DeviceExtension5* m_ext5 = nullptr;
    DeviceExtension6* m_ext6 = nullptr;
    DeviceExtension7* m_ext7 = nullptr;
    DeviceExtension8* m_ext8 = nullptr;
    DeviceExtension9* m_ext9 = nullptr;
    DeviceExtension10* m_ext10 = nullptr;
    DeviceExtension11* m_ext11 = nullptr; // held, never called
    DeviceExtension12* m_ext12 = nullptr;
    DeviceExtension13* m_ext13 = nullptr;
    DeviceExtension14* m_ext14 = nullptr;
    Held m_held;
    bool m_published = false;

    friend struct AttribInterpreter;
};

} // namespace vortal
