#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/ErrorEntry.h"
#include "core/base/MessageIds.h"
#include "core/base/TinchRect.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "platform/os/FakeClock.h"
#include "support/TestHub.h"

#include <chrono>
#include <memory>

namespace vortal::test {

/// The engine object's share of the hub for the scanner model: error records (copied when put) and the
/// cancel level (stored, its puts kept).
class ModelErrorBoard : public cCollaborator
{
public:
    explicit ModelErrorBoard(CollaboratorHub* hub) : cCollaborator(hub)
    {
        CoPublish(kIMerrorRecord);
        CoPublish(kIMcancelLevel);
    }
    ~ModelErrorBoard() override
    {
        CoUnpublish(kIMerrorRecord);
        CoUnpublish(kIMcancelLevel);
    }
    int32_t CoPublisherGetValue(int32_t id) override { return id == kIMcancelLevel ? cancelLevel : 0; }
    void CoPublisherPutValue(int32_t id, int32_t value) override
    {
        if (id == kIMcancelLevel) {
            cancelLevel = value;
            cancelPuts.push_back(value);
        }
    }
    void CoPublisherPutValue(int32_t id, void* pointer) override
    {
        if (id == kIMerrorRecord && pointer != nullptr)
            records.push_back(*static_cast<const ErrorEntry*>(pointer));
    }

    int32_t cancelLevel = 0;
    std::vector<int32_t> cancelPuts;
    std::vector<ErrorEntry> records;
};

/// What the scanner model reads of the engine's other objects (but the worker's and the pipes'), for
/// `image` with 16-bit scans when `deepPixel` is 1.
inline void publishScannerReads(TestBoard& board, int32_t image, int32_t deepPixel)
{
    for (const auto& [id, value] : {std::pair{kIMuseQUM, 0},
                                    {kIMphotNeg, 0},
                                    {kIMscanDeepPixel, deepPixel},
                                    {kIMcurrentImageID, image},
                                    {kIMconvFor2400Mode, 0},
                                    {kIMuserInterface, 1},
                                    {kIMdefImageType, 0},
                                    {kIMblackWhiteThreshold, 0x8000},
                                    {kIMdefBlackWhiteScanChannel, 2},
                                    {kIMshuttingDown, 0},
                                    {kIMqumTemplate, 0},
                                    {kIMimageType, 0},
                                    {kIMdustAndScratchEnable, 0}})
        board.publish(id, value);
}

/// The image's scan window and output resolution as the scanner model reads them, published after the
/// record (whose attributes publish the same ids) so that these answer.
class ScanWindowValues : public cCollaborator
{
public:
    ScanWindowValues(CollaboratorHub* hub, int32_t image, TinchRect* window, int32_t* resolution)
        : cCollaborator(hub), m_key(static_cast<uint32_t>(image)), m_window(window), m_resolution(resolution)
    {
        CoPublishKeyed(kIMrotatedSourceRect, m_key);
        CoPublishKeyed(kIMoutputResolution, m_key);
    }
    ~ScanWindowValues() override
    {
        CoUnpublishKeyed(kIMrotatedSourceRect, m_key);
        CoUnpublishKeyed(kIMoutputResolution, m_key);
    }
    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override
    {
        return id == kIMoutputResolution && key == m_key ? *m_resolution : 0;
    }
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override
    {
        return id == kIMrotatedSourceRect && key == m_key ? m_window : nullptr;
    }

private:
    uint32_t m_key;
    TinchRect* m_window;
    int32_t* m_resolution;
};

/// A scanner model over a device of the test's (the simulated scanner, or a device over it) on a hub of
/// its own with a fake clock, and the values of the engine's other objects that a scan reads: image 1
/// with a scan window of `windowPixels` at 300 dpi scanned at `resolution`.
struct ScannerModelRig
{
    static constexpr int32_t kImage = 1;

    explicit ScannerModelRig(SimulatedScannerConfig config = defaultConfig())
        : scanner(std::make_shared<SimulatedScanner>(std::move(config)))
    {
        publishScanValues();
    }

    /// The device configuration the rig's tests start from: a 4096-entry two-byte tone table, 16-bit
    /// depth, an adapter, 1200 dpi.
    static SimulatedScannerConfig defaultConfig()
    {
        using enum DriverCall;
        SimulatedScannerConfig config;
        config.values[kLutEntries] = 4096;
        config.values[kLutMaxValue] = 4095;
        config.values[kLutBytesPerEntry] = 2;
        config.values[kBitDepth] = 16;
        config.values[kMaxResolution] = 1200;
        config.values[kHasAdapter] = 1;
        config.values[kColourCapable] = 1;
        return config;
    }

    void publishScanValues()
    {
        publishScannerReads(values, kImage, 0);
        for (const auto& [id, value] : {std::pair{kIMresLevel, 2},
                                        {kIMpipelineMode, 0},
                                        {kIMactivity, 0},
                                        {kIMbusyState, 0},
                                        {kIMscanS3L, 0},
                                        {kIMkodachrome, 0},
                                        {kIMhwDustAndScratchEnable, 0}})
            values.publish(id, value);
        values.publish(kIMoutputResolution, ImageId(kImage), 300);
        values.publishPointer(kIMrotatedSourceRect, ImageId(kImage), &window);
    }

    /// The scan window (pixels at 300 dpi) and the output resolution.
    void setWindow(int32_t width, int32_t height, int32_t resolution)
    {
        window = TinchRect(0, 0, width, height, 300.0);
        values.set(kIMoutputResolution, ImageId(kImage), resolution);
    }

    /// Makes the model over `device` (the rig's scanner when null) and opens it.
    Status open(std::shared_ptr<ScannerDevice> device = nullptr, DeviceInfo info = defaultInfo())
    {
        std::shared_ptr<ScannerDevice> chosen = device ? std::move(device) : scanner;
        drivers.registerDevice(kSimulatedScannerClassId, [chosen] { return chosen; });
        model = std::make_unique<TScannerModelOska>(hub(), info, kSimulatedScannerClassId, drivers);
        model->setStageImage(ImageId(kImage)); // as the pipe building a chain of image 1 hands it
        return model->openDevice();
    }

    static DeviceInfo defaultInfo()
    {
        DeviceInfo info;
        info.openText = L"simulated-open";
        info.deviceCode = 0x4321;
        info.deviceClass = kSimulatedScannerClassId;
        info.modelText = L"Simulated 4800";
        info.deviceName = L"sim";
        return info;
    }

    CollaboratorHub* hub() { return &m_hub; }

    FakeClock clock{std::chrono::hours(1)};
    CollaboratorHub m_hub{clock};
    TestBoard values{&m_hub};
    ModelErrorBoard errors{&m_hub};
    TinchRect window{0, 0, 64, 32, 300.0};
    DriverFactory drivers;
    std::shared_ptr<SimulatedScanner> scanner;
    std::unique_ptr<TScannerModelOska> model;
};

} // namespace vortal::test
