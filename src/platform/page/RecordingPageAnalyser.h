#pragma once

// A page analyser that records what it is given and answers what it is told to: the stand-in through which
// the tests of the page-analysis stage and its job see the setup, the strip bytes and the call order.
//
// The record outlives the analyser (the stage owns and deletes its analyser), so a test keeps the shared
// record and hands out a factory over it:
//     auto record = std::make_shared<PageRecording>();
//     record->answers.regions = {...};
//     TpageAnalysis stage(hub, recordingPageAnalyserFactory(record));

#include "platform/page/PageAnalyser.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortal {

/// The scripted answers of a recording analyser.
struct PageAnswers
{
    int32_t orientation = 0;
    int32_t templateType = 0;
    int32_t blankPage = 0;
    double skew = 0.0;
    std::vector<PageRegion> regions;
    /// What analyse() returns.
    PageStatus analyseStatus = PageStatus::kOk;
    /// Runs inside analyse() (to see what holds meanwhile, or to cancel).
    std::function<void()> duringAnalyse;
};

/// What a recording analyser saw.
struct PageRecording
{
    PageAnswers answers;

    /// "construct", "begin", "addStrip", "endInput", "analyse", "region", in the order called; the answer
    /// getters are not recorded.
    std::vector<std::string> calls;
    PageSetup setup;
    /// The rows of every strip, each row cut to the setup's width (stride padding dropped).
    std::vector<uint16_t> samples;
    std::vector<int32_t> stripLines;
    int32_t analysersMade = 0;
    int32_t analysersAlive = 0;

    int64_t count(const std::string& call) const;
};

class RecordingPageAnalyser final : public PageAnalyser
{
public:
    explicit RecordingPageAnalyser(std::shared_ptr<PageRecording> record);
    ~RecordingPageAnalyser() override;

    PageStatus begin(const PageSetup& setup) override;
    PageStatus addStrip(const uint16_t* rows, int32_t lines, int64_t strideBytes) override;
    PageStatus endInput() override;
    PageStatus analyse() override;

    int32_t regionCount() const override;
    int32_t orientation() const override { return m_record->answers.orientation; }
    int32_t templateType() const override { return m_record->answers.templateType; }
    int32_t blankPage() const override { return m_record->answers.blankPage; }
    double skew() const override { return m_record->answers.skew; }
    std::optional<PageRegion> region(int32_t i) const override;

private:
    std::shared_ptr<PageRecording> m_record;
};

/// A factory whose analysers all record into the one record.
PageAnalyserFactory recordingPageAnalyserFactory(std::shared_ptr<PageRecording> record);

} // namespace vortal
