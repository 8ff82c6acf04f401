#pragma once

#include "platform/driver/DeviceFacets.h"
#include "platform/driver/SimulatedScanner.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vortal::test {

/// What the faulty device does to one read of the simulated scanner under it.
struct ReadFault
{
    /// Reads answered kDrvDataPending (delivering nothing) before this read reaches the scanner.
    int32_t pendingFirst = 0;
    /// When set, the read answers this result instead of the scanner's (after the scanner read).
    std::optional<DriverResult> result;
    /// Added to the byte count the scanner answered (any number: above the request, negative, part lines).
    int64_t countChange = 0;
};

/// A device over the simulated scanner that rewrites its answers: read counts, read results, runs of
/// pending reads and the image size of slot 11. It offers the base interface and extension 11 (the
/// scanner's) only, so reads go through `readScanData`. Every other base operation is the scanner's.
/// For tests and fuzz targets of the scanner model: whatever it answers, the model must deliver the
/// scanner's lines or fail, never more than it was asked for.
class FaultyScanner final : public ScannerDevice
{
public:
    explicit FaultyScanner(std::shared_ptr<SimulatedScanner> scanner) : m_scanner(std::move(scanner)) {}

    /// Queues the fault of the next read without a fault of its own.
    void queueRead(const ReadFault& fault)
    {
        std::lock_guard lock(m_mutex);
        m_reads.push_back(fault);
    }
    /// The image size slot 11 answers from now on (nothing: the scanner's).
    void setImageSize(std::optional<ImageSize> size, DriverResult result = kDrvOk)
    {
        std::lock_guard lock(m_mutex);
        m_size = size;
        m_sizeResult = result;
    }
    SimulatedScanner& scanner() { return *m_scanner; }

    DeviceExtension11* extension11() override { return m_scanner->extension11(); }

    DriverResult open(const Guid& deviceClass, const std::wstring& openText, uint16_t deviceCode,
                      const std::wstring& modelText) override
    {
        return m_scanner->open(deviceClass, openText, deviceCode, modelText);
    }
    DriverResult close() override { return m_scanner->close(); }
    DriverAnswer<GeometryRecord> currentGeometry(const GeometryRecord& request) override
    {
        return m_scanner->currentGeometry(request);
    }
    DriverAnswer<GeometryAnswer> setGeometry(const GeometryRecord& request, int32_t flag) override
    {
        return m_scanner->setGeometry(request, flag);
    }
    DriverAnswer<ImageTypeRecord> setImageType(const ImageTypeRecord& request) override
    {
        return m_scanner->setImageType(request);
    }
    DriverResult scanInit(const ScanInitRecord& record) override { return m_scanner->scanInit(record); }
    DriverAnswer<ImageSize> imageSize() override
    {
        DriverAnswer<ImageSize> answer = m_scanner->imageSize();
        std::lock_guard lock(m_mutex);
        if (m_size)
            answer = {m_sizeResult, *m_size};
        return answer;
    }
    DriverResult finalScanInit() override { return m_scanner->finalScanInit(); }
    DriverResult scanTerm() override { return m_scanner->scanTerm(); }
    DriverAnswer<int64_t> readScanData(const ReadRequest& request, std::span<uint8_t> buffer) override
    {
        ReadFault fault;
        {
            std::lock_guard lock(m_mutex);
            if (!m_reads.empty()) {
                if (m_reads.front().pendingFirst > 0) {
                    --m_reads.front().pendingFirst;
                    return {kDrvDataPending, 0};
                }
                fault = m_reads.front();
                m_reads.pop_front();
            }
        }
        DriverAnswer<int64_t> answer = m_scanner->readScanData(request, buffer);
        if (fault.result)
            answer.result = *fault.result;
        answer.value += fault.countChange;
        return answer;
    }
    DriverAnswer<int32_t> areaWidth(uint8_t adapter, uint8_t feeder) override
    {
        return m_scanner->areaWidth(adapter, feeder);
    }
    DriverAnswer<int32_t> areaHeight(uint8_t adapter, uint8_t feeder) override
    {
        return m_scanner->areaHeight(adapter, feeder);
    }
    DriverAnswer<int32_t> maxResolution() override { return m_scanner->maxResolution(); }
    DriverAnswer<int32_t> bitDepth(uint8_t adapter, uint8_t feeder) override
    {
        return m_scanner->bitDepth(adapter, feeder);
    }
    DriverAnswer<uint8_t> colourCapable() override { return m_scanner->colourCapable(); }
    DriverAnswer<uint8_t> takesToneTables() override { return m_scanner->takesToneTables(); }
    DriverResult sendToneTables(const ToneTableRecord& tables) override
    {
        return m_scanner->sendToneTables(tables);
    }
    DriverAnswer<int32_t> lutEntries() override { return m_scanner->lutEntries(); }
    DriverAnswer<int32_t> lutMaxValue() override { return m_scanner->lutMaxValue(); }
    DriverAnswer<int32_t> lutBytesPerEntry() override { return m_scanner->lutBytesPerEntry(); }

private:
    std::shared_ptr<SimulatedScanner> m_scanner;
    std::mutex m_mutex;
    std::deque<ReadFault> m_reads;
    std::optional<ImageSize> m_size;
    DriverResult m_sizeResult = kDrvOk;
};

} // namespace vortal::test
