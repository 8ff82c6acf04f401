#pragma once

#include "stages/colour/tone/Tlut.h"

#include <array>
#include <cstdint>

namespace vortal {

/// Linearises reflective scan data (prints, documents) with the device's coefficients before the photo
/// stage: three channel curves and a common curve (one-channel data), each a start level, gamma and gain,
/// with an optional shadow band that keeps the deep shadows linear. The coefficients are global hub
/// values that the stage follows; the curves are rebuilt at the next pass start after a change.
///
/// Three forms: with a document source in the device's density mode the red and green channels are
/// raised by 10 % (form A); otherwise the coefficients in 8-bit units (form B), or with
/// `kIMprintUseFixedLin` in the fixed form, on a 256-step scale with the band shifted by the start level
/// (form C). The first stage of an engine publishes its four curves (`kIMprintLinTable1` .. 4).
///
/// The stage passes lines untouched unless some gamma differs from 1.0 or some start level from 0.0.
class TlinearizePrint : public Tlut
{
public:
    /// The coefficients of one table.
    struct Coefficients
    {
        double gamma = 1.0;
        double level = 0.0; ///< start level in 8-bit units
        double gain = 1.0;
    };

    explicit TlinearizePrint(CollaboratorHub* hub);
    ~TlinearizePrint() override;

    void* CoPublisherGetPointer(int32_t id) override;
    using Tlut::CoPublisherGetPointer;
    void CoReceiveMessage(int32_t id) override;
    using Tlut::CoReceiveMessage;

    /// Table 0..2 (red, green, blue) or 3 (common).
    const Coefficients& coefficients(size_t table) const { return m_tables[table]; }
    int32_t bandCenter() const { return m_bandCenter; }
    int32_t bandWidth() const { return m_bandWidth; }
    bool fixedForm() const { return m_fixedForm; }
    bool densityCurveMode() const { return m_densityCurve; }
    bool isPublisher() const { return m_publisher; }
    bool isStale() const { return m_stale; }
    /// Table builds since construction.
    int64_t builds() const { return m_builds; }

    /// The start index of a table: level x scale, truncated, held in -32768..65534.
    static int32_t startIndex(double scaledLevel);

protected:
    Status preInit() override;
    Status postInit() override;

private:
    Ttonemap* table(size_t t) const;
    /// Form A applies now (read from the hub).
    bool densityForm() const;
    void build();
    void buildPlain();
    void buildFixed();

    std::array<Coefficients, 4> m_tables{};
    int32_t m_bandCenter = 0;
    int32_t m_bandWidth = 0;
    bool m_stale = true;
    bool m_fixedForm = false;
    bool m_densityCurve = false;
    bool m_publisher = false;
    /// Whether the tables were last built in form A.
    bool m_builtDensityForm = false;
    int64_t m_builds = 0;
};

} // namespace vortal
