#include "pipeline/frame/DumpWriter.h"

namespace vortal {

std::unique_ptr<DumpWriter> makeTiffDumpWriter(const std::filesystem::path&, const DumpLayout&)
{
    // The TIFF codec supplies the writer; until it is part of the engine no dump file can be made, and a
    // stage whose dump is switched on logs the failed creation and runs on without it.
    return nullptr;
}

} // namespace vortal
