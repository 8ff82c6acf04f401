#pragma once

#include "core/base/MessageIds.h"
#include "pipeline/pipes/cScannerDocPipe.h"
#include "pipeline/pipes/cScannerNegativePipe.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "pipeline/pipes/cScannerTranspPipe.h"
#include "support/ScratchFolder.h"
#include "support/TestHub.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vortal::test {

/// The four media pipes by name.
enum class PipeClass
{
    kTransparency,
    kPrint,
    kNegative,
    kDocument,
};

inline constexpr PipeClass kPipeClasses[] = {PipeClass::kTransparency, PipeClass::kPrint,
                                             PipeClass::kNegative, PipeClass::kDocument};

inline const char* pipeClassName(PipeClass pipe)
{
    switch (pipe) {
    case PipeClass::kTransparency:
        return "cScannerTranspPipe";
    case PipeClass::kPrint:
        return "cScannerPrintPipe";
    case PipeClass::kNegative:
        return "cScannerNegativePipe";
    case PipeClass::kDocument:
        return "cScannerDocPipe";
    }
    return "";
}

inline std::unique_ptr<cScannerPipe> makePipe(PipeClass pipe, CollaboratorHub* hub, int32_t imageId,
                                              const StageFactory& factory = productionStageFactory())
{
    switch (pipe) {
    case PipeClass::kTransparency:
        return std::make_unique<cScannerTranspPipe>(hub, imageId, false, factory);
    case PipeClass::kPrint:
        return std::make_unique<cScannerPrintPipe>(hub, imageId, false, factory);
    case PipeClass::kNegative:
        return std::make_unique<cScannerNegativePipe>(hub, imageId, false, factory);
    case PipeClass::kDocument:
        return std::make_unique<cScannerDocPipe>(hub, imageId, false, factory);
    }
    return nullptr;
}

/// The missing stages of a builder as one text: "complete", the class names separated by spaces, or
/// "no chain" for a builder the class lacks.
inline std::string missingText(const cScannerPipe& pipe, ChainBuilder builder)
{
    if (!pipe.hasBuilder(builder))
        return "no chain";
    std::string text;
    for (StageKind kind : pipe.missingStages(builder)) {
        if (!text.empty())
            text += ' ';
        text += stageClassName(kind);
    }
    return text.empty() ? "complete" : text;
}

/// A test hub with what the record buffers need: the job values and a temporary folder.
struct PipeBoard : TestHub
{
    PipeBoard()
    {
        for (int32_t id : {kIMerrorCode, kIMcancelLevel, kIMpipelineMode})
            publish(id, 0);
        publishPointer(kIMtempDirName, &folderPath);
    }
    ScratchFolder folder;
    std::filesystem::path folderPath = folder.path();
};

} // namespace vortal::test
