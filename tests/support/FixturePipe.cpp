/*
 * Gives a scanner pipe a table of short chains, one row per builder, and logs the builder calls
 * that reach it. Each row carries its own instance of `record`, which passes the builder on to
 * `recordCall` to append to `calls`. `withhold` swaps a row's members for a stage the pipe lacks
 * and leaves the rest of the row alone.
 */
#include "support/FixturePipe.h"

#include <algorithm>

namespace vortal::test {
namespace {

using K = StageKind;

constexpr ChainMember kScan[] = {kOut};
constexpr ChainMember kRender[] = {kIn, stage(K::kApplyStandardGamma), stage(K::kConv8)};
constexpr ChainMember kStdFormat[] = {kIn, stage(K::kUnCompress), kOut};
constexpr ChainMember kInPlace[] = {kIn, stage(K::kMirror), kOut};
constexpr ChainMember kCopy[] = {kIn, kOut};
constexpr ChainMember kAnalyse[] = {kIn};

// Copies the target out of its pointer, so the record stays valid after the call; a null target is
// kept as nullopt.
void recordCall(cScannerPipe& pipe, const BuildArgs& args, ChainBuilder builder)
{
    FixturePipe::Call call{builder, std::nullopt, args.crop, args.level};
    if (args.target != nullptr)
        call.target = *args.target;
    static_cast<FixturePipe&>(pipe).calls.push_back(call);
}

// With the builder as a template argument, a plain function pointer in the row is enough to tell
// which builder ran.
template <ChainBuilder B>
void record(cScannerPipe& pipe, const BuildArgs& args)
{
    recordCall(pipe, args, B);
}

template <ChainBuilder B>
ChainRow row(ChainHead head, std::span<const ChainMember> members)
{
    return {B, head, members, PurposeRule::kNone, 0, &record<B>};
}

} // namespace

FixturePipe::FixturePipe(CollaboratorHub* hub, int32_t imageId) : cScannerPipe(hub, imageId, false)
{
    using B = ChainBuilder;
    using H = ChainHead;
    m_rows = {row<B::kPreview>(H::kScanSource, kScan),      row<B::kFinalScan>(H::kScanSource, kScan),
              row<B::kThumbnailRender>(H::kLoose, kRender), row<B::kSizedRender>(H::kLoose, kRender),
              row<B::kRender>(H::kLoose, kRender),          row<B::kRender2>(H::kLoose, kRender),
              row<B::kRapidRender>(H::kLoose, kRender),     row<B::kStdFormat>(H::kLoose, kStdFormat),
              row<B::kConvertInPlace>(H::kLoose, kInPlace), row<B::kSourceScale>(H::kLoose, kCopy),
              row<B::kGeometry>(H::kLoose, kCopy),          row<B::kAnalysis>(H::kLoose, kAnalyse),
              row<B::kRetinex>(H::kLoose, kAnalyse)};
    // A kind the pipe has no stage of stands for a stage not built yet.
    m_missing[0] = vortal::stage(K::kRemoveStandardGamma);
    // The first kind without a stage wins; the preset above stays only if there is one for every
    // kind.
    for (size_t k = 0; k < kStageKindCount; ++k)
        if (stage(static_cast<K>(k)) == nullptr) {
            m_missing[0] = vortal::stage(static_cast<K>(k));
            break;
        }
}

void FixturePipe::withhold(ChainBuilder builder)
{
    // The row only views `m_missing`, so that array has to live as long as the rows do.
    for (ChainRow& r : m_rows)
        if (r.builder == builder)
            r.members = m_missing;
}

std::span<const ChainRow> FixturePipe::chainRows() const
{
    return m_rows;
}

} // namespace vortal::test
