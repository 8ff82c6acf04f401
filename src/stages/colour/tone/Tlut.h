#pragma once

#include "pipeline/frame/TransformSW.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class Ttonemap;

/// Base of the tone stages that map 16-bit samples through tone curves (standard gamma, clip warning,
/// linearisation, negative rendering, the photo stages). It owns up to four curves: one per colour channel
/// and one common curve, which derived stages create and fill; `Tlut` itself creates none.
///
/// Per strip it replaces every 16-bit sample in place by its entry in a curve:
/// - mode 1 (`kModeCommon`): every sample through the common curve;
/// - mode 3 (`kModeChannels`): on 16-bit working data of three or more samples a pixel, sample 0 through
///   the red curve, 1 green, 2 blue (a fourth, infrared, sample is left alone); on other 16-bit data
///   through the common curve.
/// Only 16-bit maps are mapped, and only whole samples and whole pixels of each line; other maps pass
/// unchanged. A missing curve leaves the data unchanged; a curve with fewer than 65536 entries is read
/// at its last entry for larger samples.
///
/// Before a scan the curves can be folded into the device's tone tables (`offerToHardware` with a
/// `TlutControl`); the stage then leaves the lines alone for that job.
///
/// Derived stages fill their curves before `Tlut::postInit` runs (that is, in their own `postInit`
/// before calling this one), which prepares the lookup tables once for the job.
class Tlut : public TransformSW
{
public:
    /// One common curve for all samples.
    static constexpr int16_t kModeCommon = 1;
    /// Three channel curves.
    static constexpr int16_t kModeChannels = 3;
    /// Entries of a curve indexed directly by a 16-bit sample.
    static constexpr int32_t kFullCurveSize = 65536;
    /// Device bit depths at which the device's tone tables cannot stand in for the stage (see
    /// `offerToHardware`).
    static constexpr int32_t kDeviceDepth10 = 10;
    static constexpr int32_t kDeviceDepth12 = 12;

    explicit Tlut(CollaboratorHub* hub);
    ~Tlut() override;

    int32_t offerToHardware(TscanControl* block) override;
    int32_t adjustHardwareParams(TcompressionControl* record) override;
    /// Asks upstream, then maps the found colour through the curves as a pixel would be mapped.
    int32_t probePixel(PixelProbe* probe) override;
    /// Asks downstream first, then maps each listed value backward through the curves (the input that
    /// gives it).
    Status unmapValueList(ValueList* list) override;
    /// Maps each listed value forward through the curves, then passes the list downstream.
    Status mapValueList(ValueList* list) override;

    int16_t lutMode() const { return m_lutMode; }
    /// The channel curves in use: the stage's own, else those it borrows.
    Ttonemap* redMap() const { return m_redMap ? m_redMap.get() : m_borrowed[0]; }
    Ttonemap* greenMap() const { return m_greenMap ? m_greenMap.get() : m_borrowed[1]; }
    Ttonemap* blueMap() const { return m_blueMap ? m_blueMap.get() : m_borrowed[2]; }
    Ttonemap* commonMap() const { return m_commonMap.get(); }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

    /// The curves of red, green and blue in the current mode: the common curve for all three in mode 1,
    /// the channel curves in mode 3, none in any other mode. A missing curve is null.
    std::array<const Ttonemap*, 3> channelCurves() const;

    /// True when the device's tone tables cannot stand in for this stage (device values read now).
    bool mustStayInSoftware() const;

    /// Maps through red, green and blue curves that another object owns (an analyser): the stage reads
    /// them and never frees them; their owner keeps them alive while the stage may use them. The stage's
    /// own channel curves are released. Nulls borrow nothing.
    void borrowChannelCurves(Ttonemap* red, Ttonemap* green, Ttonemap* blue);

    std::unique_ptr<Ttonemap> m_redMap;
    std::unique_ptr<Ttonemap> m_greenMap;
    std::unique_ptr<Ttonemap> m_blueMap;
    std::unique_ptr<Ttonemap> m_commonMap;
    int16_t m_lutMode = kModeCommon;

private:
    /// Channel curves owned elsewhere, used while the stage has none of its own.
    std::array<Ttonemap*, 3> m_borrowed{};

private:
    /// What a strip gets, worked out once per job (and again if a curve is replaced).
    enum class Work
    {
        kNothing,  ///< a missing curve, a map that is not 16-bit
        kCommon,   ///< every sample through the common table
        kChannels, ///< samples 0-2 of each pixel through the channel tables
        kBadMode,  ///< a mode other than 1 and 3: refused when a strip arrives
    };

    /// The entries the prepared tables were made from, to see a replaced curve.
    struct Source
    {
        const uint16_t* entries = nullptr;
        int32_t size = 0;
        bool operator==(const Source&) const = default;
    };

    /// Decides the work from the mode and the input map and points the tables at the curves.
    void prepare();
    bool preparedFromCurrentCurves() const;
    /// A table of 65536 entries for the curve: its own entries when it is full size, else a copy read
    /// through `Ttonemap::get` (edge value beyond its end) into the slot. Null for a missing curve.
    const uint16_t* tableFor(const Ttonemap* curve, size_t slot);

    Work m_work = Work::kNothing;
    std::array<const uint16_t*, 3> m_channelTables{};
    const uint16_t* m_commonTable = nullptr;
    size_t m_samplesPerPixel = 1;
    std::array<Source, 4> m_preparedFrom{};
    std::array<std::vector<uint16_t>, 4> m_expanded;
};

} // namespace vortal
