/*
 * Turns the infrared plane into a confidence for each pixel, smooths the colour image by it and
 * rebuilds the pixels flagged for repair. postInit() chooses the parameters, loads the infrared,
 * maps a temporary file for the image and allocates three rings indexed by line modulo their rows.
 * The first pull runs collect() and analyse(), which ends with priming steps; from then on a pull
 * runs one step() and delivers one line. Erosion, smoothing, repair and delivery trail each other
 * by fixed distances, so steps must run in order without gaps. An error in this chain stays in
 * m_failure until release().
 */
#include "stages/spatial/restore/ThwDustnScratchnSmooth.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"
#include "stages/spatial/restore/IrSmooth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace vortal {

namespace {

constexpr const char* kName = "ThwDustnScratchnSmooth";
constexpr int32_t kColourSamples = 3;
constexpr int32_t kDefaultWindow = 5;
constexpr double kDefaultT1 = -3.0;
constexpr double kDefaultT2 = -1.0;
constexpr double kLowestThreshold = -5.0;
constexpr double kHighestThreshold = -0.5;
constexpr int32_t kConfidenceFull = 255;
// Two tables of 65536 doubles, 1048576 bytes.
constexpr int64_t kDensityTableBytes = 2 * 65536 * static_cast<int64_t>(sizeof(double));

/// Bytes of the rings and the smoothing's row buffers for lines of `width` pixels.
int64_t ringBytes(int64_t width, int32_t w)
{
    // Counts 2w - 1 rows of doubles for the confidence, w rows of three samples and a flag byte,
    // and four more rows of doubles. For w = 5 that is 72 + 35 + 32 = 139 bytes for each pixel of
    // the width.
    return width * ((2 * w - 1) * static_cast<int64_t>(sizeof(double)) + w * (kColourSamples * 2 + 1) +
                    4 * static_cast<int64_t>(sizeof(double)));
}

template <typename T>
bool allocate(std::vector<T>& v, int64_t count)
{
    // Turns a failed allocation into false, so that callers can return a status; the vector is
    // then empty. On success every element is zero.
    try {
        v.assign(static_cast<size_t>(count), T{});
    } catch (const std::bad_alloc&) {
        v.clear();
        return false;
    }
    return true;
}

} // namespace

ThwDustnScratchnSmooth::ThwDustnScratchnSmooth(CollaboratorHub* hub, int32_t imageId, const FileLayer& files,
                                               std::filesystem::path folder)
    : TransformSW(hub), m_files(files), m_folder(std::move(folder))
{
    setName(kName);
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
    // Passes lines through until postInit() has decided otherwise.
    m_skipTransform = true;
    // "DNSDebug" moves the stage's diagnostics into a folder of their own and switches its text log on.
    if (ReadSettingDword(kLumasetSettingsKey, "DNSDebug") != 0) {
        const std::filesystem::path base = PrivateTempFolder().usablePath();
        if (!base.empty()) {
            const std::filesystem::path debug = base / "DNSDebug";
            if (EnsurePrivateFolder(debug).ok()) {
                setDebugDirectory(debug);
                const std::filesystem::path text = debug / (std::string(kName) + ".txt");
                std::error_code ignored;
                // The log of an earlier run is removed; when there is none, the error is ignored.
                std::filesystem::remove(text, ignored);
                setTextTrace(text, true);
                m_anyDebug = true;
            }
        }
    }
}

ThwDustnScratchnSmooth::~ThwDustnScratchnSmooth()
{
    closeExtraDumps();
    release();
}

int64_t ThwDustnScratchnSmooth::bytesNeeded(int64_t width, int64_t height, int32_t window)
{
    width = std::max<int64_t>(width, 0);
    height = std::max<int64_t>(height, 0);
    // Covers the infrared plane at two bytes a pixel, the rings and the tables. The colour image
    // is not counted, because it lives in the mapped temporary file.
    return width * height * 2 + ringBytes(width, window) + kDensityTableBytes;
}

Status ThwDustnScratchnSmooth::configure(int32_t purpose)
{
    m_purpose = purpose;
    m_disabled = imageValue(kIMhwDustAndScratchEnable) == 0;
    // The kodachrome value turns the stage off even when it is enabled; Tdustnscratch may take
    // over such images.
    m_active = !m_disabled && imageValue(kIMkodachrome) == 0;
    m_level = imageValue(kIMdustAndScratchLevel);
    // The device cache's table may go away after configure: the rows are copied here.
    const int32_t count = CoGetValue(kIMirDustScratchTableSize);
    const auto* rows = static_cast<const IrDustRow*>(CoGetPointer(kIMirDustScratchTable));
    m_rows.clear();
    // Remembered, not reported: postInit() raises the error once it knows that the stage has work
    // to do.
    m_tableMissing = rows == nullptr || count < 1 || count > device_limits::kMaxTableRows;
    if (!m_tableMissing)
        m_rows.assign(rows, rows + count);
    return kErrNone;
}

void ThwDustnScratchnSmooth::chooseParameters()
{
    m_wsize = kDefaultWindow;
    m_irT1 = kDefaultT1;
    m_irT2 = kDefaultT2;
    m_sigma = 1.0;
    // A map that carries no scale (0) is unscaled.
    const uint32_t percent = m_inMap.percentX() != 0 ? m_inMap.percentX() : 100;
    const auto effective =
        static_cast<uint32_t>(std::trunc(static_cast<double>(m_inMap.xResolution()) * percent / 100.0 + 0.5));
    // Takes the last row starting at or below the effective resolution, given ascending rows; one
    // below the first start gets the first row. The rows must not be empty, which postInit()
    // checks before the call.
    size_t row = 1;
    while (row < m_rows.size() && static_cast<uint32_t>(m_rows[row].fromResolution) <= effective)
        ++row;
    const IrDustRow& chosen = m_rows[row - 1];
    m_wsize = chosen.windowSize;
    // A threshold that is not a number would pass every clamp: it takes its default.
    m_irT1 = std::isfinite(chosen.firstThreshold) ? chosen.firstThreshold : kDefaultT1;
    m_irT2 = std::isfinite(chosen.secondThreshold) ? chosen.secondThreshold : kDefaultT2;
    // The stronger level moves both thresholds up by 2 and widens the window, by 2 from 201 to 600
    // and by 4 elsewhere. A window of 5 becomes 7 at 300 and 9 at 1200. Thresholds -3 and -1
    // become -1 and 1, and the clamp below brings the second back to -0.5.
    if (m_level == 3) {
        m_irT1 += 2.0;
        m_irT2 += 2.0;
        m_wsize += effective < 201 || effective > 600 ? 4 : 2;
    }
    // An even size drops to 3 instead of moving to a neighbour. The rings, the kernel and all line
    // distances in step() rely on an odd w from 3 to 15.
    if (m_wsize < 3 || m_wsize % 2 == 0)
        m_wsize = 3;
    else if (m_wsize > 15)
        m_wsize = 15;
    m_irT1 = std::clamp(m_irT1, kLowestThreshold, kHighestThreshold);
    m_irT2 = std::clamp(m_irT2, kLowestThreshold, kHighestThreshold);
    // Swapped after the clamps, so that m_irT1 <= m_irT2 holds whatever order the table had.
    if (m_irT1 > m_irT2)
        std::swap(m_irT1, m_irT2);
    // Looks at the final window, so a level 3 that widens 5 to 7 also gets the broader Gaussian.
    if (m_wsize > 5)
        m_sigma = 1.2;
}

std::filesystem::path ThwDustnScratchnSmooth::folder()
{
    // An empty m_folder selects the process's own folder, otherwise the given one is used, and it
    // is refused when it does not exist. Either is obtained once and kept for later calls.
    if (m_folder.empty()) {
        if (!m_processFolder.isHeld())
            m_processFolder = ProcessTempFolder(); // logs a refusal
        return m_processFolder.path();
    }
    if (!m_givenFolder.ok())
        m_givenFolder = EnsurePrivateFolder(m_folder, CurrentUserId(), WhenAbsent::kRefuse);
    return m_givenFolder.usablePath();
}

const FolderHandle& ThwDustnScratchnSmooth::folderHandle() const
{
    // folder() must have run first, since it fills the member whose handle is returned here.
    return m_folder.empty() ? m_processFolder.handle() : m_givenFolder.handle;
}

void ThwDustnScratchnSmooth::logTime(const char* what)
{
    if (m_anyDebug)
        debugPrintf("ThwDustnScratchnSmooth: %35s:\t%s", what, timeText().c_str());
}

TbufferBacked* ThwDustnScratchnSmooth::findInfrared(Status& status)
{
    const uint32_t level = m_inMap.level();
    const uint32_t key = stageImage().key();
    status = kErrNone;
    // The valid flag is asked before the pointer is fetched, so a plane not marked valid ends
    // here.
    if (CoGetIndexedValue(kIMimageBufferValid, kIRBuffer, level, key) == 0) {
        status = LogError(kErrInvalid, "ThwDustnScratchnSmooth: no infrared plane at this level");
        return nullptr;
    }
    auto* dest = static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kIRBuffer, level, key));
    TbufferBacked* store = dest != nullptr ? dest->buffer() : nullptr;
    if (store == nullptr || !store->hasMap()) {
        status = LogError(kErrNoMemory, "ThwDustnScratchnSmooth: no infrared store");
        return nullptr;
    }
    const TimageMap& irMap = store->map();
    // The planes are later read with the same pixel index, so width and height must agree exactly.
    // One sample of two bytes is what loadInfrared() sizes its vector for.
    if (irMap.width() != m_inMap.width() || irMap.height() != m_inMap.height() || irMap.samples() != 1 ||
        irMap.bytesPerSample() != 2) {
        status = LogError(kErrInvalid, "ThwDustnScratchnSmooth: the infrared plane does not match the image");
        return nullptr;
    }
    return store;
}

Status ThwDustnScratchnSmooth::loadInfrared(TbufferBacked& store)
{
    const int64_t pixels = static_cast<int64_t>(store.width()) * store.height();
    if (!allocate(m_infrared, pixels))
        return LogError(kErrNoMemory);
    if (const Status s = store.seekLine(0); s != kErrNone)
        return LogError(s);
    // The store is closed whether or not the read worked, and the status is looked at afterwards.
    // m_haveInfrared is set after a complete read, so it never vouches for a plane filled in part.
    const Status read = store.readLines({reinterpret_cast<uint8_t*>(m_infrared.data()), m_infrared.size() * 2},
                                        store.height());
    (void)store.close();
    if (read != kErrNone)
        return LogError(read);
    m_haveInfrared = true;
    return kErrNone;
}

Status ThwDustnScratchnSmooth::mapImage()
{
    const std::filesystem::path where = folder();
    if (where.empty())
        return LogError(kErrTempFile, "ThwDustnScratchnSmooth: no temporary folder");
    // Multiplied in 64 bits, as a large scan can pass 4 GB.
    const uint64_t bytes = static_cast<uint64_t>(m_inMap.bytesPerLine()) * static_cast<uint64_t>(m_inMap.height());
    const MappedTempFile::Failure failed = m_mapped.create(m_files, folderHandle(), kFilePrefix, bytes);
    if (failed.step != MappedTempFile::Step::kNone) {
        // Running out of memory while mapping or reserving is reported as such; an error in any
        // other step counts as a failure of the temporary file.
        const bool memory = failed.error == ENOMEM &&
                            (failed.step == MappedTempFile::Step::kMap || failed.step == MappedTempFile::Step::kReserve);
        LogMessage(LogCategory::Pipelines, 0, "ThwDustnScratchnSmooth: temporary file of %llu bytes in %s: %s",
                   static_cast<unsigned long long>(bytes), where.c_str(), std::strerror(failed.error));
        return LogError(memory ? kErrNoMemory : kErrTempFile);
    }
    // The buffer is handed the mapping's memory, so m_image must never outlive m_mapped.
    m_image = std::make_unique<TlineBuffer>(&m_inMap, m_inMap.height(), m_mapped.data());
    return kErrNone;
}

Status ThwDustnScratchnSmooth::postInit()
{
    release();
    m_outMap = m_inMap;
    m_skipTransform = m_disabled || !m_active || m_inMap.format() != kFmtRgb48 ||
                      m_inMap.family() != kFamilyWork16 || m_inMap.width() <= 0 || m_inMap.height() <= 0;
    if (m_skipTransform)
        return openDebugDumps();

    m_background = 0.0;
    m_noise = 0.0;
    m_edges = {};
    m_decorrelation = {};
    TbufferBacked* store = nullptr;
    // For other purposes no infrared is loaded. The set-up still succeeds, but a pull that would
    // have to smooth is refused in produceLines().
    if (m_purpose == 0 || m_purpose == 2) {
        Status found = kErrNone;
        store = findInfrared(found);
        if (store == nullptr)
            return found;
    }
    if (m_tableMissing)
        return LogError(kErrNoMemory, "ThwDustnScratchnSmooth: no infrared dust table");
    chooseParameters();
    // Needs the final window, so it follows chooseParameters(). The infrared was located above but
    // is read after this check, so an image over the budget costs no large allocation.
    const int64_t bytes = bytesNeeded(m_inMap.width(), m_inMap.height(), m_wsize);
    const int64_t budget = Hub() != nullptr ? Hub()->Services().wholeImageBudget : 0;
    if (bytes > budget) {
        LogMessage(LogCategory::Pipelines, 0, "ThwDustnScratchnSmooth: the image needs %lld bytes, the budget is %lld",
                   static_cast<long long>(bytes), static_cast<long long>(budget));
        return LogError(kErrNoMemory);
    }
    if (store != nullptr)
        if (const Status s = loadInfrared(*store); s != kErrNone)
            return s;
    m_yThreshConst = 1.0;
    m_ccThreshConst = 1.0;
    if (m_anyDebug) {
        debugPrintf("ThwDustnScratchnSmooth: m_y_threshConst = %5.4lf, m_cc_threshConst = %5.4lf\n", m_yThreshConst,
                    m_ccThreshConst);
        debugPrintf("                        m_irT1          = %5.4lf, m_irT2           = %5.4lf\n", m_irT1, m_irT2);
        debugPrintf("                        m_wsize         = %6d, m_sigma          = %5.4lf\n\n", m_wsize, m_sigma);
    }
    m_kernel = ir::gaussianKernel(m_wsize, m_sigma);
    m_texture = std::make_unique<RampTable>(ir::kTextureLower, ir::kTextureUpper);
    if (!m_texture->valid())
        return LogError(kErrNoMemory);
    if (const Status s = mapImage(); s != kErrNone)
        return s;
    const int64_t width = m_inMap.width();
    // Smoothing writes the output and flag rings, where w rows hold a line and everything its
    // repair and delivery still need. The confidence runs further ahead and has 2w - 1 rows; for w
    // = 5 that makes 5 and 9.
    if (!allocate(m_confRing, width * (2 * m_wsize - 1)) || !allocate(m_outRing, width * m_wsize * kColourSamples) ||
        !allocate(m_flagRing, width * m_wsize))
        return LogError(kErrNoMemory);
    if (const Status s = m_noiseEst.setup(m_inMap.width(), m_inMap.height(), kColourSamples, m_wsize, m_wsize,
                                          m_wsize / 2, 1);
        s != kErrNone)
        return LogError(s);
    // The announced height for now; collect() replaces it with the number of lines that came.
    m_height = m_inMap.height();
    if (const Status s = openDebugDumps(); s != kErrNone)
        return s;
    openExtraDumps();
    return kErrNone;
}

void ThwDustnScratchnSmooth::openExtraDumps()
{
    m_dumpMap = m_outMap;
    m_dumpMap.setFormat(kFmtGray16);
    struct Kind
    {
        const char* name;
        const char* suffix;
        DumpSlot* slot;
    };
    for (const Kind& k : {Kind{"Sigma", "_Sigma", &m_sigmaDump}, Kind{"Med", "_Med", &m_medDump},
                          Kind{"IR", "_IR", &m_irDump}}) {
        // A slot still open from an earlier set-up is closed before its new file is opened. All
        // three dumps use the grey 16-bit map with one sample a pixel.
        k.slot->enabled = isDebugDumpEnabled(kName, k.name, k.slot->enabled);
        if (!k.slot->enabled)
            continue;
        (void)closeDebugTiff(*k.slot, m_dumpMap);
        openDebugTiff(makeDumpFileName(debugDirectory(), kName, k.suffix), *k.slot, m_dumpMap, 1);
        m_anyDebug = true;
    }
}

void ThwDustnScratchnSmooth::closeExtraDumps()
{
    for (DumpSlot* slot : {&m_sigmaDump, &m_medDump, &m_irDump})
        (void)closeDebugTiff(*slot, m_dumpMap);
}

Status ThwDustnScratchnSmooth::collect(int32_t strip)
{
    logTime("Initiate scan start time");
    const int32_t height = m_inMap.height();
    int32_t n = std::max(strip, 1);
    while (m_collected < height) {
        // The first request sets the strip size and the last strip takes the rest: 100 lines in
        // strips of 32 come as 32, 32, 32 and 4.
        n = std::max(1, std::min(n, height - m_collected));
        int32_t got = 0;
        if (const Status s = pullUpstream(n, *m_image, m_collected, &got); s != kErrNone)
            return s;
        (void)dumpSrcLines(&got, m_image->row8(m_collected).data());
        m_collected += got;
        // Fewer lines than asked for mean the end of the input, which shortens the image and is
        // not an error.
        if (got < n) {
            LogMessage(LogCategory::Pipelines, 1, "ThwDustnScratchnSmooth: the input ended after %d of %d lines",
                       m_collected, height);
            break;
        }
    }
    m_height = m_collected;
    return kErrNone;
}

Status ThwDustnScratchnSmooth::analyse()
{
    if (m_anyDebug)
        debugPrintf("ThwDustnScratchnSmooth: level = %d\nThwDustnScratchnSmooth: %35s:\t%s", m_level,
                    "end scan time/start processing time", timeText().c_str());
    const int32_t width = m_inMap.width();
    const auto cancelled = [this] {
        (void)pumpMessages();
        return isCancelled();
    };
    // The image is one block of evenly spaced rows, so the passes take a pointer to row 0 and a
    // stride in 16-bit samples, half the bytes of a line.
    const uint16_t* image = m_image->row16(0).data();
    const ptrdiff_t stride = static_cast<ptrdiff_t>(m_image->bytesPerLine() / 2);
    logTime("dnsDecorrelateImage start time");
    if (const Status s = ir::decorrelate(image, width, m_height, kColourSamples, stride, m_infrared.data(), cancelled,
                                         m_decorrelation);
        s != kErrNone)
        return LogError(s);
    const ir::Decorrelation& d = m_decorrelation;
    if (m_anyDebug && d.used > 0) {
        debugPrintf("\nFit parameters: %4.3f %4.3f\n", d.slope, d.intercept);
        debugPrintf("n = %9.2lf, cn = %6d, cunused = %d, Sx = %9.2lf, Sxx = %9.2lf, Sxy = %9.2lf, Sy = %9.2lf\n",
                    static_cast<double>(width - 2 * d.border) * (m_height - 2 * d.border), static_cast<int>(d.used),
                    static_cast<int>(d.unused), d.sx, d.sxx, d.sxy, d.sy);
    }
    logTime("dnsDecorrelateImage end time");
    logTime("dnsComputeIRConfidence start time");
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(m_height);
    // From here on m_infrared holds confidences from 0 to 255 instead of infrared values; smooth()
    // and step() read it as such. Without statistics every collected pixel gets 255, so no pixel
    // counts as a defect because of the infrared.
    if (d.cleaned()) {
        m_background = d.background;
        m_noise = d.noise;
        if (m_anyDebug)
            debugPrintf("IR statistics Background=%4.3f Noise=%4.3f\n\n", m_background, m_noise);
        if (!ir::computeConfidence(m_infrared.data(), pixels, m_background, m_noise, m_irT1, m_irT2))
            return LogError(kErrNoMemory);
    } else {
        static constexpr const char* kWhy[] = {"", "its interior is under 10 pixels", "a maximum is 0",
                                               "the fit accepted no pixel"};
        LogMessage(LogCategory::Pipelines, 1, "ThwDustnScratchnSmooth: no infrared statistics (%s): full confidence",
                   kWhy[static_cast<size_t>(d.outcome)]);
        std::fill(m_infrared.begin(), m_infrared.begin() + static_cast<ptrdiff_t>(pixels),
                  static_cast<uint16_t>(kConfidenceFull));
    }
    logTime("dnsComputeIRConfidence end time");
    logTime("findImageEdge start time");
    m_edges = ir::findImageEdge(image, width, m_height, kColourSamples, stride);
    logTime("findImageEdge end time");
    if (m_anyDebug) {
        debugPrintf("\nImage edge found: top=%d, bottom=%d, left=%d, right=%d\n\n", m_edges.top, m_edges.bottom,
                    m_edges.left, m_edges.right);
        debugPrintf("\nm_currentLine=%d, lines=%d, m_srcMap.height() = %d\n\n", m_collected, 1, m_height);
    }
    m_analysed = true;
    // Priming: the steps before the first delivery.
    for (int32_t s = 0; s < 2 * (m_wsize - 1); ++s)
        if (const Status status = step(s, false); status != kErrNone)
            return status;
    return kErrNone;
}

Status ThwDustnScratchnSmooth::smooth(int32_t y)
{
    if (y == 0)
        logTime("dnsConfSmooth start time");
    // Read once for each smoothed line, in rising order. It belongs to line y just because step()
    // feeds the estimator w - 1 lines ahead.
    const uint16_t* noise = m_noiseEst.noiseRow();
    if (noise == nullptr)
        return LogError(kErrNoMemory);
    const int32_t width = m_inMap.width();
    const ir::SmoothSetup setup{m_image->row16(0).data(), static_cast<ptrdiff_t>(m_image->bytesPerLine() / 2),
                                m_infrared.data(), width, m_height, m_wsize, m_kernel.data(), m_texture.get(),
                                m_yThreshConst, m_edges};
    const ir::LineRing<double> conf{m_confRing.data(), 2 * m_wsize - 1, width};
    const ir::LineRing<uint16_t> out{m_outRing.data(), m_wsize, static_cast<ptrdiff_t>(width) * kColourSamples};
    const ir::LineRing<uint8_t> flags{m_flagRing.data(), m_wsize, width};
    // The trace is filled for the dumps alone, so a normal run passes null and saves the work.
    const bool dumping = m_sigmaDump.writer || m_irDump.writer || m_medDump.writer;
    ir::SmoothTrace trace;
    ir::smoothLine(setup, y, noise, conf, out.row(y), flags.row(y), dumping ? &trace : nullptr);
    if (dumping) {
        std::vector<uint16_t> row;
        if (!allocate(row, width))
            return LogError(kErrNoMemory);
        const int32_t one = 1;
        if (m_sigmaDump.writer) {
            // Scaled by 64 to be visible and capped: a noise of 100 is written as 6400, one of
            // 1024 would be 65536 and is written as 65535.
            for (int32_t x = 0; x < width; ++x)
                row[static_cast<size_t>(x)] = static_cast<uint16_t>(std::min(noise[x] * 64, 65535));
            (void)appendDebugTiff(&one, reinterpret_cast<const uint8_t*>(row.data()), m_sigmaDump, m_dumpMap);
        }
        if (m_irDump.writer) {
            // The confidence goes into the high byte: 1.0 becomes 255 and is written as 65280.
            for (int32_t x = 0; x < width; ++x)
                row[static_cast<size_t>(x)] =
                    static_cast<uint16_t>(static_cast<int32_t>(255.0 * trace.own[static_cast<size_t>(x)] + 0.5) << 8);
            (void)appendDebugTiff(&one, reinterpret_cast<const uint8_t*>(row.data()), m_irDump, m_dumpMap);
        }
        if (m_medDump.writer) {
            // Pixels that were not smoothed carry -1 and are skipped, so the values are packed to
            // the left and do not stand at their x position. The rest of the row stays 0.
            std::fill(row.begin(), row.end(), uint16_t{0});
            size_t next = 0;
            for (const double c1 : trace.texture)
                if (c1 >= 0.0)
                    row[next++] = static_cast<uint16_t>(static_cast<int32_t>(255.0 * c1) << 8);
            (void)appendDebugTiff(&one, reinterpret_cast<const uint8_t*>(row.data()), m_medDump, m_dumpMap);
        }
    }
    return kErrNone;
}

Status ThwDustnScratchnSmooth::step(int32_t s, bool repair)
{
    const int32_t w = m_wsize;
    const int32_t width = m_inMap.width();
    // Steps past the last line add nothing and serve to drain the lines still under way.
    if (s < m_height) {
        if (s == 0)
            logTime("dnsErodeSmDiamond start time");
        m_noiseEst.addLine(m_image->row16(s).data());
        // Erosion works on the confidence plane, so image, kernel and texture ramp stay null.
        const ir::SmoothSetup setup{nullptr, 0, m_infrared.data(), width, m_height, w, nullptr, nullptr, 1.0, m_edges};
        ir::erodeLine(setup, s, m_confRing.data() + static_cast<ptrdiff_t>(s % (2 * w - 1)) * width);
    }
    if (const int32_t y = s - (w - 1); y >= 0 && y < m_height)
        if (const Status status = smooth(y); status != kErrNone)
            return status;
    // Priming skips no needed repair: it would reach line (w - 1) / 2 - 1 at most, and lines that
    // close to the top are not rebuilt.
    if (!repair)
        return kErrNone;
    // The distance leaves (w - 1) / 2 smoothed lines below y and as many above it in the ring.
    // Repaired pixels serve the later ones, so the lines have to come in order.
    if (const int32_t y = s - 2 * (w - 1) + (w - 1) / 2; y >= 0 && y < m_height) {
        const ir::SmoothSetup setup{nullptr, 0, nullptr, width, m_height, w, nullptr, nullptr, 1.0, m_edges};
        const ir::LineRing<uint16_t> out{m_outRing.data(), w, static_cast<ptrdiff_t>(width) * kColourSamples};
        const ir::LineRing<uint8_t> flags{m_flagRing.data(), w, width};
        if (!ir::repairLine(setup, y, out, flags))
            return LogError(kErrNoMemory);
    }
    return kErrNone;
}

Status ThwDustnScratchnSmooth::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform) {
        const Status s = Transform::produceLines(lines, buffer);
        if (s == kErrNone)
            (void)dumpSrcLines(lines, buffer);
        return s;
    }
    if (m_failure != kErrNone)
        return m_failure;
    const int32_t wanted = std::min(*lines, buffer->lines());
    *lines = 0;
    // After the last line a pull succeeds with no lines, which marks the end.
    if (wanted <= 0 || (m_analysed && m_delivered >= m_height))
        return kErrNone;
    if (!m_haveInfrared)
        return LogError(kErrNoMemory, "ThwDustnScratchnSmooth: no infrared plane for this purpose");
    if (!m_analysed) {
        // Any error in collection or analysis is kept, as the rings and the image are then in an
        // unfinished state and later pulls must not go on from it.
        Status s = collect(wanted);
        if (s == kErrNone)
            s = analyse();
        if (s != kErrNone) {
            m_failure = s;
            return s;
        }
        // When no line came there is nothing to step through; the row index below would point at a
        // line that does not exist.
        if (m_height == 0)
            return kErrNone;
    }
    // One line is delivered for each call, however many were wanted, because every line needs its
    // own step.
    const int32_t c = m_delivered;
    if (const Status s = step(c + 2 * (m_wsize - 1), true); s != kErrNone) {
        m_failure = s;
        return s;
    }
    const size_t lineBytes = static_cast<size_t>(m_inMap.bytesPerLine());
    // Line c is the oldest in the ring at this moment: smoothing has reached c + w - 1, and the
    // next step writes over this row. It must therefore be copied now.
    const uint16_t* row = m_outRing.data() + static_cast<ptrdiff_t>(c % m_wsize) * m_inMap.width() * kColourSamples;
    // Three 16-bit samples make 6 bytes a pixel. The smaller of the two lengths is copied, so
    // neither the ring's row nor the line is exceeded.
    std::memcpy(buffer->row8(0).data(), row, std::min(lineBytes, static_cast<size_t>(m_inMap.width()) * 6));
    *lines = 1;
    (void)dumpDstLines(lines, buffer);
    ++m_delivered;
    if (m_delivered == m_height)
        logTime("end time");
    return kErrNone;
}

Status ThwDustnScratchnSmooth::postterm()
{
    // Uses m_height and m_analysed, so it has to precede release(), which clears both.
    const bool shortened = !m_skipTransform && m_analysed && m_height < m_outMap.height();
    if (shortened) {
        m_inMap.setHeight(m_height);
        m_outMap.setHeight(m_height);
    }
    release();
    closeExtraDumps();
    return closeDebugDumps();
}

void ThwDustnScratchnSmooth::release()
{
    // The line buffer goes before the mapping whose memory it was given.
    m_image.reset();
    m_mapped.release();
    m_infrared.clear();
    // clear() alone would keep the memory, and this is the largest plane held outside the mapped
    // file.
    m_infrared.shrink_to_fit();
    m_haveInfrared = false;
    m_confRing = {};
    m_outRing = {};
    m_flagRing = {};
    m_kernel.clear();
    m_texture.reset();
    m_noiseEst.reset();
    m_height = 0;
    m_collected = 0;
    m_delivered = 0;
    m_analysed = false;
    m_failure = kErrNone;
}

} // namespace vortal
