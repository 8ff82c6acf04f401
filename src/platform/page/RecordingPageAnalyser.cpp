/*
 * Appends the names of calls to a shared record and answers from the script held there, so one
 * record can follow several analysers. begin stores the setup, whose width and depth addStrip then
 * uses to cut the rows, so it has to come first for samples to be kept. Call order is recorded but
 * not enforced.
 */
#include "platform/page/RecordingPageAnalyser.h"

#include <algorithm>

namespace vortal {

int64_t PageRecording::count(const std::string& call) const
{
    return std::count(calls.begin(), calls.end(), call);
}

RecordingPageAnalyser::RecordingPageAnalyser(std::shared_ptr<PageRecording> record) : m_record(std::move(record))
{
    m_record->calls.push_back("construct");
    ++m_record->analysersMade;
    ++m_record->analysersAlive;
}

RecordingPageAnalyser::~RecordingPageAnalyser()
{
    --m_record->analysersAlive;
}

PageStatus RecordingPageAnalyser::begin(const PageSetup& setup)
{
    m_record->calls.push_back("begin");
    m_record->setup = setup;
    return PageStatus::kOk;
}

PageStatus RecordingPageAnalyser::addStrip(const uint16_t* rows, int32_t lines, int64_t strideBytes)
{
    m_record->calls.push_back("addStrip");
    m_record->stripLines.push_back(lines);
    const int32_t samples = m_record->setup.depth == kPageDepthRgb48 ? 3 : 1;
    const int64_t rowSamples = int64_t(m_record->setup.width) * samples;
    // The call and line count are recorded even for a refused strip. Width 100 in RGB48 needs 600
    // bytes a row; a stride of 640 is accepted and its last 20 samples are dropped.
    if (rows == nullptr || lines <= 0 || strideBytes < rowSamples * 2)
        return lines == 0 ? PageStatus::kOk : PageStatus::kBadStrip;
    for (int32_t y = 0; y < lines; ++y) {
        const uint16_t* row = rows + int64_t(y) * (strideBytes / 2);
        m_record->samples.insert(m_record->samples.end(), row, row + rowSamples);
    }
    return PageStatus::kOk;
}

PageStatus RecordingPageAnalyser::endInput()
{
    m_record->calls.push_back("endInput");
    return PageStatus::kOk;
}

PageStatus RecordingPageAnalyser::analyse()
{
    m_record->calls.push_back("analyse");
    if (m_record->answers.duringAnalyse)
        m_record->answers.duringAnalyse();
    // Read after the callback has run, so duringAnalyse can still change the status returned.
    return m_record->answers.analyseStatus;
}

int32_t RecordingPageAnalyser::regionCount() const
{
    return static_cast<int32_t>(m_record->answers.regions.size());
}

std::optional<PageRegion> RecordingPageAnalyser::region(int32_t i) const
{
    m_record->calls.push_back("region");
    if (i < 0 || size_t(i) >= m_record->answers.regions.size())
        return std::nullopt;
    return m_record->answers.regions[size_t(i)];
}

PageAnalyserFactory recordingPageAnalyserFactory(std::shared_ptr<PageRecording> record)
{
    return [record] { return std::make_unique<RecordingPageAnalyser>(record); };
}

} // namespace vortal
