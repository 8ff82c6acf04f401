#pragma once

#include "analysis/exposure/TautoColorPrint.h"
#include "core/base/ImageId.h"
#include "stages/colour/photo/Tphoto.h"

#include <memory>

namespace vortal {

/// The part that the photo stages with a print analyser share (prints and document prints): the owned
/// `TautoColorPrint`, whose red, green and blue maps are the stage's channel curves and whose common map
/// serves one-channel data; at every pass start the shadow range follows `kIMautoFindAlgorithm`.
class TprintPhoto : public Tphoto
{
public:
    TprintPhoto(CollaboratorHub* hub, ImageId image, const PhotoPolicy& policy);
    ~TprintPhoto() override;

    TautoAnalysis& analyser() override { return *m_analyser; }
    TautoColorPrint& printAnalyser() { return *m_analyser; }

protected:
    Status takeToneMaps() override;
    /// What a kind does at the pass start before the maps are taken (the print stage's mode flag).
    virtual void preparePass() {}

    std::unique_ptr<TautoColorPrint> m_analyser;
};

/// The photo tone stage of reflective prints: in the analysis chain it samples the central rectangle of
/// the full-resolution print and publishes the automatic levels and midtone cast; elsewhere it maps the
/// print through the analyser's curves (one-channel prints through the common curve).
class TphotPrt : public TprintPhoto
{
public:
    TphotPrt(CollaboratorHub* hub, ImageId image);
    ~TphotPrt() override;

protected:
    /// One-sample data is monochrome, and the analyser's rules follow it.
    void preparePass() override;
};

} // namespace vortal
