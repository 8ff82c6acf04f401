#pragma once

#include "core/base/DoublePair.h"
#include "core/base/ImageId.h"
#include "core/base/TpixelRect.h"
#include "stages/colour/tone/Tlut.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vortal {

class TautoAnalysis;

/// What the photo stages do differently, one record per kind; the frame of `Tphoto` reads it, so that a
/// stage of a kind adds only its analyser and its own steps.
struct PhotoPolicy
{
    /// How an analysis pass brings the analyser's results into the state the analysis starts from.
    enum class Restore : uint8_t
    {
        kPositive, ///< prints, transparencies: faded colour restores the saved result
        kNegative, ///< negatives: the saved result when automatic, the published one after an automatic pass
        kDocument, ///< documents: the saved result when automatic
    };
    /// Which analysis mode the pass's flags give.
    enum class Analyse : uint8_t
    {
        kNegative, ///< tone and colour, tone, colour, or none
        kPositive, ///< faded colour counts as automatic colour
        kDocument, ///< always analyses: colour only when exposure is not automatic
    };
    /// When the analysed levels are put.
    enum class LevelsPut : uint8_t
    {
        kIfAutoExpose,   ///< this pass has automatic exposure
        kIfAnyAutomatic, ///< this pass or the last one had automatic exposure, colour or faded colour
        kAlways,
    };
    /// What the lock of the stage does to its analyser.
    enum class Lock : uint8_t
    {
        kFollowsFaded, ///< faded colour locks the analyser's saved copy
        kNeverLocked,  ///< the analyser is always unlocked (and unlocked before the user's settings)
        kNone,         ///< no lock at all: faded colour stays off
    };
    /// Messages the stage answers for its image.
    enum class Messages : uint8_t
    {
        kNone,
        kNegative,     ///< restores clear, posts unkeyed
        kTransparency, ///< restoring levels brings the saved ones back under faded colour, posts keyed
    };

    int32_t kind = 1;
    Restore restore = Restore::kPositive;
    Analyse analyse = Analyse::kPositive;
    LevelsPut levelsPut = LevelsPut::kIfAnyAutomatic;
    Lock lock = Lock::kFollowsFaded;
    Messages messages = Messages::kNone;
    /// The colour-cast vector that the user's settings set and the pass publishes, the ids of its two
    /// 16.16 components and the id under which the analysed vector is put.
    int32_t castIndex = 1;
    int32_t castXId = 0;
    int32_t castYId = 0;
    int32_t castPutId = 0;
    /// The vector is put after every analysis pass, else only with automatic colour.
    bool castAlways = true;
    /// The pass's flags are kept for the next pass (with faded colour when `remembersFaded`).
    bool remembersPass = true;
    bool remembersFaded = true;
    /// The resolution level at which an analysis pass analyses; other levels pass through untouched.
    uint32_t analysedLevel = 2;
    /// Lines pass untouched while a progressive scan runs (the activity value 2).
    bool restsDuringProgressiveScan = false;
    /// The maps are applied in the analysis pass too (else only outside it).
    bool appliesInAnalysis = false;
    /// Every analysis pass runs, whatever its flags (`preInit` clears the skip that `configure` decided).
    bool runsEveryAnalysisPass = false;
};

/// The records of the five photo stages by factory kind (0 documents, 1 prints, 2 transparencies,
/// 3 negatives, 4 negatives with the device's density calibration); any other kind gets that of prints.
const PhotoPolicy& photoPolicy(int32_t kind);

/// Base of the photo tone stages: a three-curve lookup-table stage whose curves are the tone maps of an
/// automatic analyser that the stage of each kind owns as a member.
///
/// In the analysis chain (`kPurposeAnalysis`) the stage offers the pixels of a central rectangle of the
/// image to its analyser, has it analyse at the end of the image and publishes the automatic levels
/// (`kIMautoHighlight`, `kIMautoMidtoneGamma`, `kIMautoShadow`, longs in -100..100, negated and exchanged
/// when the image is shown inverted) and colour cast (a `DoublePair`) for the image. In every other chain
/// it hands the user's current levels and cast to the analyser, which rebuilds its maps, and maps every
/// pixel through them. Flags read from the hub count as set when not 0.
class Tphoto : public Tlut
{
public:
    /// A stage for the image, whose settings it reads and for which it publishes.
    Tphoto(CollaboratorHub* hub, ImageId image, const PhotoPolicy& policy);
    ~Tphoto() override;

    Status configure(int32_t purpose) override;

    /// The stage's faded-colour flag, and with it the analyser's lock as the kind says.
    void setLock(bool flag);
    bool isMonochrome() const { return m_monochrome; }
    void setMonochrome(bool flag) { m_monochrome = flag; }
    bool lastAutoColor() const { return m_lastAutoColor; }
    bool lastFadedColor() const { return m_lastFadedColor; }
    bool lastAutoExpose() const { return m_lastAutoExpose; }
    int32_t photoKind() const { return m_policy.kind; }
    /// The pipes' road to the one-shot requests, after `configure`: the analysis pass then analyses
    /// exposure or colour as if the hub had asked for it.
    void setDoAutoExpose(bool flag);
    void setDoAutoColor(bool flag);

    int32_t purpose() const { return m_purpose; }
    const TpixelRect& analysisRect() const { return m_analysisRect; }
    int64_t linesDone() const { return m_linesDone; }
    bool autoExpose() const { return m_autoExpose; }
    bool autoColor() const { return m_autoColor; }
    bool fadedColor() const { return m_fadedColor; }
    bool inverted() const { return m_invert; }
    const PhotoPolicy& policy() const { return m_policy; }

    /// The analyser that the stage of each kind owns.
    virtual TautoAnalysis& analyser() = 0;

    void CoReceiveMessage(int32_t id, uint32_t key) override;
    using Tlut::CoReceiveMessage;

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

    /// Has the analyser rebuild its maps and takes its red, green and blue maps as the stage's curves;
    /// `kErrNoMemory` when one is missing. A kind whose curves are its own replaces it.
    virtual Status takeToneMaps();
    /// Offers one line of 16-bit pixels to the analyser: columns first..last (inclusive, inside the line)
    /// lie in the analysis rectangle; first > last for a line outside it. The base offers the inside
    /// pixels; a kind that also samples the border replaces it.
    virtual void sampleLine(std::span<const uint16_t> line, uint32_t samplesPerPixel, int32_t first,
                            int32_t last);
    /// The analyser's midtone, which the negative kinds keep in a form of their own.
    virtual void setAnalyserMidtone(int32_t value);
    virtual int32_t analyserMidtone();

private:
    /// The user's levels and cast into the analyser (every chain but the analysis chain).
    void applyUserSettings();
    /// The analysis pass's starting state (restore rules).
    void restoreForAnalysis();
    /// The analysis rectangle from the in map: the central three quarters, or with film in the adapter
    /// two thirds of each side from a sixth in.
    void setAnalysisRect();
    void sampleStrip(int32_t lines, const TlineBuffer& buffer);
    /// The analysis mode that the pass's flags give; -1 for none.
    int32_t analysisMode() const;
    bool levelsArePut() const;
    void publishResults();
    void rememberPass();
    /// The skip of an analysis pass: nothing automatic, nothing faded now or in the last pass.
    bool nothingToAnalyse() const;
    bool flag(int32_t id) const;

    const PhotoPolicy& m_policy;
    int64_t m_linesDone = 0;
    int64_t m_sampleRow = 0;
    TpixelRect m_analysisRect;
    bool m_autoExpose = false;
    bool m_autoColor = false;
    bool m_fadedColor = false;
    bool m_lastAutoExpose = false;
    bool m_lastAutoColor = false;
    bool m_lastFadedColor = false;
    bool m_monochrome = false;
    bool m_invert = false;
    double m_lastSaturation = 0.0;
    bool m_lastEnhanced = false;
    int32_t m_purpose = 0;
    /// The analysed cast as put for the image; the hub's publisher copies it.
    DoublePair m_castPut;
};

} // namespace vortal
