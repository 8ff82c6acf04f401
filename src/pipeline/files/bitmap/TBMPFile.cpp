/*
 * Streams a finished image into a BMP file, a window of rows at a time. getFormatFamily tells the
 * chain which rows to deliver, postInit creates the file and restarts the row counter,
 * postGetImage moves the window and lets TDibDest copy the rows, and postterm closes the file at
 * its final height. m_counter, which the base copy advances, links these steps: it places the
 * window and tells postterm how many rows came.
 */
#include "pipeline/files/bitmap/TBMPFile.h"

#include "core/base/FixedWideString.h"
#include "core/base/ImageId.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>

namespace vortal {
namespace {

constexpr int32_t kDeepDeviceBits = 9;
constexpr int32_t kImageTypeGrey = 2;
constexpr int32_t kImageTypeColour = 3;

} // namespace

TBMPFile::TBMPFile(CollaboratorHub* hub, const FileLayer& layer) : TDibDest(hub), m_file(hub, layer)
{
    setName("TBMPFile");
}

TBMPFile::~TBMPFile() = default;

uint32_t TBMPFile::getFormatFamily() const
{
    const auto image = static_cast<uint32_t>(CoGetValue(kIMcurrentImageID));
    const int32_t type = CoGetValueKeyed(kIMimageType, image);
    const bool deep = CoGetValue(kIMhwBitDepth) >= kDeepDeviceBits && CoGetValueKeyed(kIMdeepPixel, image) != 0 &&
                      CoGetValue(kIMfinalFileType) == kDeepFileType &&
                      (type == kImageTypeColour || type == kImageTypeGrey);
    // The deep family whose colour rows come blue first, as BMP files store them.
    return deep ? kFamilyDeepB : kFamilyDib;
}

void TBMPFile::setFileName(std::wstring name)
{
    // Must come before the move below, which takes the text out of `name`.
    m_path = FixedWideString(name).path();
    TDibDest::setFileName(std::move(name));
}

Status TBMPFile::postInit()
{
    m_counter = 0;
    if (m_path.empty()) {
        m_ready = false;
        return LogError(kErrInvalid, "TBMPFile: no file name");
    }
    const Status result = m_file.create(m_outMap, m_path);
    if (result != kErrNone) {
        m_ready = false;
        return LogError(result, "TBMPFile");
    }
    return kErrNone;
}

Status TBMPFile::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Rows past the file's height are dropped here, so the window stays inside it: with height 100
    // and 96 rows written, a request for 8 becomes 4.
    const int64_t room = std::max<int64_t>(0, int64_t{m_file.height()} - m_counter);
    *lines = static_cast<int32_t>(std::min<int64_t>(*lines, room));
    if (*lines == 0)
        return kErrNone;
    // The window must cover these rows before the base asks for their addresses.
    if (const Status moved = m_file.setWindow(static_cast<int32_t>(m_counter), *lines); moved != kErrNone)
        return moved;
    return TDibDest::postGetImage(lines, buffer);
}

Status TBMPFile::postterm()
{
    const bool cancelled = CoGetValue(kIMcancelLevel) != 0;
    const auto written = static_cast<int32_t>(m_counter);
    if (!cancelled && written == 0 && m_file.isOpen()) {
        (void)m_file.close(0);
        return LogError(kErrLineRange, "TBMPFile: no row came");
    }
    // 60 rows of 100 close with 60; a full or cancelled file closes with 0.
    const Status closed = m_file.close(!cancelled && written < m_file.height() ? written : 0);
    return closed != kErrNone ? LogError(closed, "TBMPFile") : kErrNone;
}

} // namespace vortal
