#pragma once

#include "pipeline/files/bitmap/CDibBase.h"
#include "pipeline/frame/TFile.h"

namespace vortal {

/// Base of the bitmap destinations: a file destination whose lines go into a device-independent bitmap
/// (getDib), the window destination's header or a BMP file's rows.
///
/// Its postGetImage copies each received line into row n of the bitmap, row 0 being the top row, n
/// counting the lines received so far in the general counter. A line is copied with the smaller of its
/// own length and the bitmap's row size, so the padding of a bitmap row is left as it is. A line for
/// which the bitmap has no row in memory (past its height, or a bitmap without rows) is counted but not
/// copied. A destination that makes a new bitmap per job sets the counter back to 0 when it does (in its
/// postInit); destinations that deliver lines another way replace postGetImage.
class TDibDest : public TFile
{
public:
    explicit TDibDest(CollaboratorHub* hub);

    /// The destination's bitmap; every concrete destination answers its own.
    virtual CDibBase* getDib() = 0;

    /// Lines received so far (the row the next line goes to).
    int64_t rowsReceived() const { return m_counter; }

protected:
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
};

} // namespace vortal
