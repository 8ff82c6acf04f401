/*
 * Finds dust marks in a luminance plane and repairs them in the collected image before a single
 * line is handed on. configure() copies the settings and table rows, postInit() derives window and
 * thresholds from them or turns the stage into a pass-through, and the first produceLines() runs
 * collectImage() and then detectAndRepair(). Collection, repair and delivery share m_image, which
 * is dropped after its last line. From collection on, m_collected and not the map's height bounds
 * the work. An error of the first pull stays in m_failure until release() resets the run.
 */
#include "stages/spatial/restore/Tdustnscratch.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/spatial/restore/DustDetect.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace vortal {

namespace {

constexpr double kGreyStep = 256.0;
constexpr double kCandidateFactor = 0.5;
constexpr uint32_t kColourSamples = 3;

std::unique_ptr<uint16_t[]> newPlane(int64_t values)
{
    // An empty plane and a failed allocation both come back as null, so callers have one test for
    // either.
    if (values <= 0)
        return nullptr;
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[static_cast<size_t>(values)]);
}

constexpr std::string_view kDebugSetting = "DNSDebug";

struct DumpBit
{
    std::string_view name;
    uint32_t bit;
};
constexpr std::array<DumpBit, 6> kDumpBits = {{{"dns_src", 0x02},
                                               {"dns_dst", 0x04},
                                               {"dns_graylum", 0x08},
                                               {"dns_median", 0x10},
                                               {"dns_marked", 0x20},
                                               {"dns_reconstruct", 0x40}}};

} // namespace

Tdustnscratch::Tdustnscratch(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub)
{
    setName("Tdustnscratch");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
    // Any non-zero value will do here; the single bits matter later in dumpWanted(). m_diagnostics
    // is set last, so while it is true m_debugFolder names a folder that could be made.
    if (ReadSettingDword(kLumasetSettingsKey, kDebugSetting) != 0) {
        const std::filesystem::path base = PrivateTempFolder().usablePath();
        if (!base.empty() && EnsurePrivateFolder(base / "DNSDebug").ok()) {
            m_debugFolder = base / "DNSDebug";
            const std::filesystem::path text = m_debugFolder / "Tdustnscratch.txt";
            std::error_code ignored;
            std::filesystem::remove(text, ignored);
            setTextTrace(text, true);
            m_diagnostics = true;
        }
    }
}

std::filesystem::path Tdustnscratch::dumpFileName(const std::filesystem::path& folder, const char* name)
{
    // The index is padded to three digits: name "dns_src" and index 7 give "dns_src007.tif".
    auto nameAt = [&](int32_t index) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%.3d.tif", name, static_cast<int>(index));
        return folder / text;
    };
    std::error_code ignored;
    // exists() returns false when it fails with an error, so an index that cannot be examined
    // counts as free.
    for (int32_t i = 0; i < kDumpFiles; ++i)
        if (!std::filesystem::exists(nameAt(i), ignored))
            return nameAt(i);
    std::filesystem::remove(nameAt(0), ignored);
    return nameAt(0);
}

bool Tdustnscratch::dumpWanted(const char* name) const
{
    if (!m_diagnostics)
        return false;
    const uint32_t bits = ReadSettingDword(kLumasetSettingsKey, kDebugSetting);
    // Compares the text, not the pointers, because one side is a string_view. A setting of 0x12
    // switches on dns_src (0x02) and dns_median (0x10); a name outside the table is never dumped.
    for (const DumpBit& d : kDumpBits)
        if (d.name == name)
            return (bits & d.bit) != 0;
    return false;
}

void Tdustnscratch::logTime(const char* what)
{
    if (m_diagnostics)
        debugPrintf("Tdustnscratch: %30s:\t%s", what, timeText().c_str());
}

Status Tdustnscratch::dumpWhole(const char* name, const char* label, const uint8_t* data, const TimageMap& map)
{
    // A dump that is off is a success, which lets detectAndRepair() call this at every stage of
    // its work without asking first.
    if (!dumpWanted(name) || data == nullptr)
        return kErrNone;
    DumpSlot slot;
    const std::filesystem::path file = dumpFileName(m_debugFolder, name);
    if (label != nullptr)
        debugPrintf("\n%-20s%s\n\n", label, file.c_str());
    openDebugTiff(file, slot, map, map.samples());
    if (!slot.writer)
        return kErrNone; // no room: the text log says so
    const int32_t lines = map.height();
    // The file is closed even when writing failed. The first error wins, though either one reaches
    // the caller as kErrDiskSpace.
    Status status = appendDebugTiff(&lines, data, slot, map);
    const Status closed = closeDebugTiff(slot, map);
    if (status == kErrNone)
        status = closed;
    return status == kErrNone ? kErrNone : kErrDiskSpace;
}

Status Tdustnscratch::dumpDelivered(const uint8_t* data, int32_t lines)
{
    // Must run before the caller advances m_delivered: 0 marks the first strip, which opens the
    // file. The map gets the collected height, since the input may have ended before the height it
    // announced.
    if (m_delivered == 0 && dumpWanted("dns_dst")) {
        TimageMap map = m_outMap;
        map.setHeight(m_collected);
        const std::filesystem::path file = dumpFileName(m_debugFolder, "dns_dst");
        debugPrintf("\n%-20s%s\n\n", "dst file:", file.c_str());
        openDebugTiff(file, m_deliveredDump, map, map.samples());
    }
    if (!m_deliveredDump.writer)
        return kErrNone;
    TimageMap map = m_outMap;
    map.setHeight(m_collected);
    Status status = appendDebugTiff(&lines, data, m_deliveredDump, map);
    // The strip that reaches the collected height closes the file: with 1000 lines collected and
    // 900 delivered, a strip of 100 does.
    if (m_delivered + lines >= m_collected) {
        const Status closed = closeDebugTiff(m_deliveredDump, map);
        if (status == kErrNone)
            status = closed;
    }
    return status == kErrNone ? kErrNone : kErrDiskSpace;
}

Tdustnscratch::~Tdustnscratch() = default;

int64_t Tdustnscratch::bytesNeeded(int64_t width, int64_t height, int64_t bytesPerPixel, bool marking)
{
    // Negative sizes count as 0. For 100 x 100 pixels of 6 bytes this is 10000 x (6 + 9) = 150000
    // bytes, and 210000 with the marking image.
    return std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0) *
           (bytesPerPixel + kPlaneBytesPerPixel + (marking ? kMarkingBytesPerPixel : 0));
}

Status Tdustnscratch::configure(int32_t /*purpose*/)
{
    // With the hardware stage switched on, this one stays off unless the kodachrome value is set.
    // ThwDustnScratchnSmooth tests the opposite, so the same values never make both stages work on
    // one image.
    m_enabled = imageValue(kIMdustAndScratchEnable) != 0 &&
                (imageValue(kIMhwDustAndScratchEnable) == 0 || imageValue(kIMkodachrome) != 0);
    m_level = imageValue(kIMdustAndScratchLevel);
    m_film = CoGetValue(kIMuseQUM) != 0;
    // The device cache's table may go away after configure: the rows are copied here.
    const int32_t count = CoGetValue(kIMdustScratchTableSize);
    const auto* rows = static_cast<const DustRow*>(CoGetPointer(kIMdustScratchTable));
    m_rows.clear();
    // A bad table is just remembered here. postInit() turns it into an error, and does so after
    // the pass-through test, so an image that needs no repair is not refused for it.
    m_tableMissing = rows == nullptr || count < 1 || count > device_limits::kMaxTableRows;
    if (!m_tableMissing)
        m_rows.assign(rows, rows + count);
    return kErrNone;
}

void Tdustnscratch::chooseParameters()
{
    // A map that carries no scale (0) is unscaled.
    const uint32_t percent = m_inMap.percentX() != 0 ? m_inMap.percentX() : 100;
    // Adding 0.5 before the cast rounds to nearest: 2400 at 50 percent gives 1200.
    const auto effective =
        static_cast<uint32_t>(static_cast<double>(m_inMap.xResolution()) * percent / 100.0 + 0.5);
    // Takes the last row that starts at or below the effective resolution, provided the rows
    // ascend. With starts 0, 600 and 1200, a resolution of 800 gets the second row. The search
    // begins at 1, so a resolution below the first start still gets the first row; m_rows must not
    // be empty.
    size_t row = 1;
    while (row < m_rows.size() && static_cast<uint32_t>(m_rows[row].fromResolution) <= effective)
        ++row;
    const DustRow& chosen = m_rows[row - 1];
    m_effective = effective;
    m_t1 = chosen.parameter3;
    m_kernel = chosen.windowSize;
    m_volume = static_cast<double>(static_cast<uint32_t>(chosen.parameter2));
    // The table counts in grey steps of 256 on the 16-bit scale: 10 becomes 2560.
    m_greyThreshold = static_cast<double>(static_cast<uint32_t>(chosen.parameter3)) * kGreyStep;

    // The window must be odd to have a centre pixel. An even size is not moved to its neighbour
    // but drops to 3, so 8 becomes 3, while 17 becomes 15.
    if (m_kernel < 3 || m_kernel % 2 == 0)
        m_kernel = 3;
    else if (m_kernel > 15)
        m_kernel = 15;
    m_volume = std::clamp(m_volume, 1.0, 5.0);
    if (m_greyThreshold > 65535.0)
        m_greyThreshold = 65535.0;
    else if (m_greyThreshold < 1.0)
        m_greyThreshold = 1.0;

    // The level is applied after the clamps, so the volume may leave 1..5 and reach 0.5 or 6. The
    // lighter level shrinks the window first (7 becomes 5) and lowers the volume once the window
    // is 3: 4 becomes 2, 2.5 becomes 1.5 and 1 becomes 0.5.
    if (m_level == 1) {
        if (m_kernel >= 5)
            m_kernel -= 2;
        else if (m_volume >= 3.0)
            m_volume -= 2.0;
        else if (m_volume >= 2.0)
            m_volume -= 1.0;
        else if (m_volume >= 1.0)
            m_volume -= 0.5;
    } else if (m_level == 3) {
        // Steps of 2 keep the window odd, and 13 becomes 15 at most. A window already at 15 raises
        // the volume instead.
        if (m_kernel < 15)
            m_kernel += 2;
        else
            m_volume += 1.0;
    }
}

Status Tdustnscratch::postInit()
{
    // Ends whatever an earlier run left, including an open dump, which is closed with the old
    // m_outMap before that map is replaced.
    release();
    m_outMap = m_inMap;
    const uint32_t format = m_inMap.format();
    const uint32_t samples = m_inMap.samples();
    m_skipTransform = !m_enabled || m_inMap.family() != kFamilyWork16 || format == 22 || format == 24 ||
                      !(samples == kColourSamples || (samples == 1 && m_inMap.bitsPerPixel() == 16));
    if (m_skipTransform)
        return kErrNone;
    if (m_tableMissing)
        return LogError(kErrNoMemory);
    chooseParameters();
    m_curve = std::make_unique<Ttonemap>(65536, 1);
    // detectAndRepair() indexes the curve with raw 16-bit samples and no range check, so it needs
    // exactly 65536 entries.
    if (m_curve->size() != 65536)
        return LogError(kErrNoMemory);
    m_curve->makeGammaLimitedSlope(2.2, 4.0);
    if (m_diagnostics) {
        debugPrintf("kernel size      = %5d (range 3..15)\nvolume thresh    = %6.4lf\n", m_kernel, m_volume);
        debugPrintf("t1               = %5d\ngray step        = %4.2lf\ngray diff thresh = %6.4lf\n", m_t1, kGreyStep,
                    m_greyThreshold);
        debugPrintf("resolution       = %5d\nscale            = %5d\neffective res    = %5d\n\n",
                    static_cast<int>(m_inMap.xResolution()), static_cast<int>(m_inMap.percentX()),
                    static_cast<int>(m_effective));
    }
    return kErrNone;
}

Status Tdustnscratch::collectImage()
{
    const int64_t height = m_inMap.height();
    const int64_t bytes = bytesNeeded(m_inMap.width(), height, m_inMap.bytesPerPixel(), m_diagnostics);
    // Without a hub the budget is 0, which refuses every image that has pixels.
    const int64_t budget = Hub() != nullptr ? Hub()->Services().wholeImageBudget : 0;
    if (bytes > budget) {
        LogMessage(LogCategory::Pipelines, 0, "Tdustnscratch: the image needs %lld bytes, the budget is %lld",
                   static_cast<long long>(bytes), static_cast<long long>(budget));
        return LogError(kErrNoMemory);
    }
    m_image = std::make_unique<TlineBuffer>(&m_inMap);
    if (height > 0 && !m_image->resize(static_cast<int32_t>(height)))
        return LogError(kErrNoMemory);
    int32_t got = 0;
    if (const Status pulled = pullUpstream(static_cast<int32_t>(height), *m_image, 0, &got); pulled != kErrNone)
        return LogError(pulled);
    // A short input is no error. The lines that came become the image, and postterm() corrects the
    // maps to match.
    if (got < height)
        LogMessage(LogCategory::Pipelines, 1, "Tdustnscratch: the input ended after %d of %lld lines", got,
                   static_cast<long long>(height));
    m_collected = got;
    // Set once the image is in, so later pulls go straight to delivery.
    m_processed = true;
    (void)pumpMessages();
    return kErrNone;
}

// The order of the passes matters: median and luminance give the marks, border and dense areas are
// cleared before the marks grow, and the repair comes last because it overwrites m_image, from
// which the luminance was taken.
Status Tdustnscratch::detectAndRepair()
{
    const int32_t width = m_inMap.width();
    const int32_t height = m_collected;
    if (width <= 0 || height <= 0)
        return kErrNone;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // Handed to the long passes, which can thereby end early; messages are pumped before the
    // question so that a cancel can arrive.
    const auto cancelled = [this] {
        (void)pumpMessages();
        return isCancelled();
    };
    std::unique_ptr<uint16_t[]> lum = newPlane(pixels);
    std::unique_ptr<uint16_t[]> med = newPlane(pixels);
    std::unique_ptr<uint8_t[]> flags(new (std::nothrow) uint8_t[static_cast<size_t>(pixels)]);
    if (!lum || !med || !flags)
        return LogError(kErrNoMemory);

    // The dumps describe the collected lines, so their maps take m_collected as height.
    TimageMap imageMap = m_inMap;
    imageMap.setHeight(height);
    TimageMap greyMap = imageMap;
    greyMap.setFormat(kFmtGray16);
    logTime("begin detect");
    if (const Status s = dumpWhole("dns_src", "src file:", m_image->row8(0).data(), imageMap);
        s != kErrNone)
        return LogError(s);
    const uint32_t samples = m_inMap.samples();
    // In colour images the middle sample alone stands for the luminance; grey images have just
    // sample 0.
    const size_t channel = samples == kColourSamples ? 1 : 0;
    const std::span<const uint16_t> curve = m_curve->entries();
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* in = m_image->row16(y).data();
        uint16_t* out = lum.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            out[x] = curve[in[static_cast<size_t>(x) * samples + channel]];
    }
    const auto* lumBytes = reinterpret_cast<const uint8_t*>(lum.get());
    if (const Status s = dumpWhole("dns_graylum", nullptr, lumBytes, greyMap); s != kErrNone)
        return LogError(s);
    if (const Status s = dust::medianFilter(lum.get(), med.get(), width, height, m_kernel, cancelled);
        s != kErrNone)
        return LogError(s);
    if (const Status s = dumpWhole("dns_median", "median file:",
                                   reinterpret_cast<const uint8_t*>(med.get()), greyMap);
        s != kErrNone)
        return LogError(s);
    const dust::CandidateSettings settings{m_kernel, m_greyThreshold, kCandidateFactor, m_film};
    if (const Status s = dust::markCandidates(lum.get(), med.get(), flags.get(), width, height, settings, cancelled);
        s != kErrNone)
        return LogError(s);
    // Nothing after the marking reads the median, so its two bytes a pixel are returned before the
    // dense-area pass.
    med.reset();
    const int32_t r = m_kernel / 2;
    // A window of 5 has r = 2 and loses the marks in a border of 4 pixels.
    dust::clearBorderMarks(flags.get(), height, width, r + 2);
    // This filter is optional: when its memory cannot be had, the marks stay as they are and the
    // job goes on.
    if (!dust::removeDenseDetect(flags.get(), height, width, r, m_volume))
        LogMessage(LogCategory::Pipelines, 0, "ERROR allocating memory - skipping Tdustnscratch::removeDenseDetect");
    dust::growMarks(lum.get(), flags.get(), height, width, r, dust::growthReach(m_kernel));
    // This is the member that draws the marking image, not the dust:: function that set the marks.
    // It still reads the luminance and so comes before the reset.
    if (m_diagnostics)
        markCandidates(lum.get(), flags.get(), imageMap);
    lum.reset();
    logTime("end detect");

    // The repair steps through 16-bit samples, so the line length in bytes is halved.
    const ptrdiff_t stride = static_cast<ptrdiff_t>(m_image->bytesPerLine() / 2);
    const Status repaired = dust::repairMarked(m_image->row16(0).data(), stride, static_cast<int32_t>(samples),
                                               flags.get(), height, width, r, cancelled);
    if (repaired != kErrNone)
        return LogError(repaired);
    // Catches a cancel that came too late for the repair to report, so the image is not delivered.
    if (isCancelled())
        return kErrCancelled;
    if (const Status s = dumpWhole("dns_reconstruct", "reconstructed file:", m_image->row8(0).data(), imageMap);
        s != kErrNone)
        return LogError(s);
    return kErrNone;
}

Status Tdustnscratch::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    // Without this test a pull after a failed collection would start collecting again, as
    // m_processed is still false then.
    if (m_failure != kErrNone)
        return m_failure;
    // The count is capped by the buffer's room and then zeroed, so every early return below
    // reports no lines.
    const int32_t wanted = std::min(*lines, buffer->lines());
    *lines = 0;
    if (!m_processed) {
        if (m_diagnostics)
            debugPrintf("Tdustnscratch: level = %d\nTdustnscratch: %30s:\t%s", m_level, "start time", timeText().c_str());
        if (const Status collected = collectImage(); collected != kErrNone) {
            m_failure = collected;
            return collected;
        }
        if (const Status fixed = detectAndRepair(); fixed != kErrNone) {
            m_failure = fixed;
            // The image may be repaired in part, and it is given up so that none of it gets out.
            m_image.reset();
            return fixed;
        }
    }
    // With 1000 lines collected and 990 delivered, a request for 32 yields 10. A negative request
    // yields 0.
    const int32_t count = std::max(std::min(wanted, m_collected - m_delivered), 0);
    if (count == 0)
        return kErrNone;
    if (isCancelled())
        return kErrCancelled;
    const size_t lineBytes = static_cast<size_t>(m_inMap.bytesPerLine());
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(buffer->row8(i).data(), m_image->row8(m_delivered + i).data(), lineBytes);
    if (m_delivered == 0)
        logTime("end time");
    // Runs before m_delivered moves on, because dumpDelivered() tells the first and last strip by
    // it.
    if (const Status s = dumpDelivered(buffer->row8(0).data(), count); s != kErrNone)
        return LogError(s);
    *lines = count;
    m_delivered += count;
    // Later pulls get a count of 0 and return before they would touch the image.
    if (m_delivered >= m_collected)
        m_image.reset();
    return kErrNone;
}

Status Tdustnscratch::postterm()
{
    // The maps must learn the true height before release() sets m_collected back to 0.
    const bool shortened = !m_skipTransform && m_processed && m_collected < m_outMap.height();
    if (shortened) {
        m_inMap.setHeight(m_collected);
        m_outMap.setHeight(m_collected);
    }
    release();
    return kErrNone;
}

void Tdustnscratch::markCandidates(const uint16_t* lum, const uint8_t* flags, const TimageMap& imageMap)
{
    // The marking image: the luminance in grey, every mark pure red.
    const size_t pixels = static_cast<size_t>(imageMap.width()) * static_cast<size_t>(imageMap.height());
    // Without memory the marking image is left out and the repair is not affected.
    std::unique_ptr<uint16_t[]> marking(new (std::nothrow) uint16_t[pixels * kColourSamples]);
    if (!marking)
        return;
    for (size_t i = 0; i < pixels; ++i) {
        const bool marked = flags[i] == dust::kMarked;
        marking[i * 3] = marked ? uint16_t{65535} : lum[i];
        marking[i * 3 + 1] = marked ? uint16_t{0} : lum[i];
        marking[i * 3 + 2] = marked ? uint16_t{0} : lum[i];
    }
    TimageMap colour = imageMap;
    colour.setFormat(kFmtRgb48);
    (void)dumpWhole("dns_marked", "marked file:", reinterpret_cast<const uint8_t*>(marking.get()),
                    colour); // the marking image never fails the job
}

void Tdustnscratch::release()
{
    // A delivery that stopped early leaves its dump open; it is finished here.
    if (m_deliveredDump.writer)
        (void)closeDebugTiff(m_deliveredDump, m_outMap);
    m_image.reset();
    m_curve.reset();
    m_collected = 0;
    m_delivered = 0;
    m_processed = false;
    m_failure = kErrNone;
}

} // namespace vortal
