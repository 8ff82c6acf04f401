#include "platform/imaging/KitCodecs.h"
#include "platform/imaging/QpdfImagePage.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vortal::kit {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr double kPointsPerInch = 72.0;
constexpr int32_t kDefaultDpi = 72;

/// A file of the kit's own next to the output (the encoded image, a rewritten PDF), removed unless kept.
class SideFile
{
public:
    SideFile(const FileLayer& layer, const std::filesystem::path& beside)
        : m_layer(layer), m_place(FilePlace::of(beside))
    {
        m_name = layer.createUnique(m_place.folder, ".vortal-kit-", ".tmp").name;
    }
    ~SideFile()
    {
        if (!m_name.empty())
            (void)m_layer.remove(m_place.folder, m_name);
    }
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;
    bool made() const { return !m_name.empty(); }
    std::filesystem::path path() const { return m_place.pathOf(m_name); }
    /// Renames the side file over the file it stands beside.
    int renameOver()
    {
        const int error = m_layer.rename(m_place.folder, m_name, m_place.name);
        if (error == 0)
            m_name.clear();
        return error;
    }

private:
    const FileLayer& m_layer;
    FilePlace m_place;
    std::string m_name;
};

/// Hands the encoded image in `path` to `write` a chunk at a time; false when it cannot be read whole.
bool readImageFile(const FileLayer& layer, const std::filesystem::path& path, uint64_t bytes,
                   const std::function<void(const unsigned char*, size_t)>& write)
{
    int error = 0;
    const FilePlace place = FilePlace::of(path);
    LayerFile file = LayerFile::open(layer, place.folder, place.name, FileLayer::Access::kRead, error);
    if (!file.isOpen())
        return false;
    std::vector<std::byte> chunk(kChunk);
    for (uint64_t at = 0; at < bytes;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - at));
        const FileLayer::Moved moved = file.readAll(std::span(chunk.data(), want), at);
        if (moved.error != 0 || moved.bytes != want)
            return false;
        write(reinterpret_cast<const unsigned char*>(chunk.data()), want);
        at += want;
    }
    return true;
}

/// Deflates the bi-level rows (1 = white, as DeviceGray 1-bit wants) into `out`.
int32_t encodeFlate(const SaveJob& job, OutputFile& out)
{
    RowReader& rows = job.rows;
    z_stream z{};
    if (deflateInit(&z, job.options.zipLevel) != Z_OK)
        return kKitNoMemory;
    std::vector<uint8_t> buffer(kChunk);
    int32_t result = kKitOk;
    for (int32_t y = 0; result == kKitOk && y <= rows.height(); ++y) {
        const bool last = y == rows.height();
        std::span<const uint8_t> line;
        if (!last) {
            result = rows.next();
            if (result != kKitOk)
                break;
            line = rows.row();
        }
        z.next_in = const_cast<Bytef*>(line.data());
        z.avail_in = static_cast<uInt>(line.size());
        int code = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            code = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (!out.write(buffer.data(), buffer.size() - z.avail_out)) {
                result = kKitFileWrite;
                break;
            }
        } while (z.avail_out == 0 || (last && code != Z_STREAM_END));
    }
    deflateEnd(&z);
    return result;
}

} // namespace

int32_t savePdf(const SaveJob& job)
{
    RowReader& rows = job.rows;
    const bool bilevel = job.format == kKitPdfBilevel;
    if (bilevel && rows.kind() != RowKind::kBilevel)
        return kKitFormat;
    const bool append = (job.flags & kKitSaveAppend) != 0 && existingSize(job.layer, job.path) > 0;

    // 1. The image, encoded into a file of its own: the PDF's stream data comes from there.
    SideFile image(job.layer, job.path);
    if (!image.made())
        return kKitFileOpen;
    uint64_t imageBytes = 0;
    {
        OutputFile encoded(job.layer);
        if (const int32_t opened = encoded.open(image.path(), false); opened != kKitOk)
            return opened;
        const int32_t result = bilevel ? encodeFlate(job, encoded) : encodeJpeg(job, encoded, false);
        imageBytes = encoded.tell();
        const int32_t finished = encoded.finish();
        if (result != kKitOk)
            return result;
        if (finished != kKitOk)
            return finished;
    }

    // 2. The document: the existing one for an append, else a new one; one page more, holding the image.
    // 3. The whole document written anew: over the file itself when new, else beside it and then renamed
    // over it (qpdf reads the old file while it writes).
    const int32_t xDpi = job.bitmap.xDpi > 0 ? job.bitmap.xDpi : kDefaultDpi;
    const int32_t yDpi = job.bitmap.yDpi > 0 ? job.bitmap.yDpi : kDefaultDpi;
    QpdfImagePage page;
    page.width = rows.width();
    page.height = rows.height();
    page.colour = !bilevel && rows.kind8() == RowKind::kRgb8;
    page.bilevel = bilevel;
    page.pageWidth = rows.width() * kPointsPerInch / xDpi;
    page.pageHeight = rows.height() * kPointsPerInch / yDpi;

    std::optional<SideFile> rewritten;
    OutputFile out(job.layer);
    int32_t refused = kKitOk;
    const auto beginOutput = [&]() {
        std::filesystem::path target = job.path;
        if (append) {
            rewritten.emplace(job.layer, job.path);
            if (!rewritten->made()) {
                refused = kKitFileOpen;
                return false;
            }
            target = rewritten->path();
        }
        refused = out.open(target, false);
        return refused == kKitOk;
    };
    const QpdfImageBytes imageBytesOf = [&](const std::function<void(const unsigned char*, size_t)>& write) {
        return readImageFile(job.layer, image.path(), imageBytes, write);
    };
    const QpdfOutput output = [&](const unsigned char* data, size_t length) { return out.write(data, length); };

    switch (writeDocumentWithImagePage(append ? job.path.string() : std::string(), page, imageBytesOf,
                                       beginOutput, output)) {
    case QpdfResult::kOk:
        break;
    case QpdfResult::kOutputRefused:
        return refused;
    case QpdfResult::kWriteFailed: {
        const bool writeFailed = out.failed();
        (void)out.finish();
        return writeFailed ? kKitFileWrite : kKitFormat;
    }
    case QpdfResult::kNoMemory:
        return kKitNoMemory;
    case QpdfResult::kUnreadable:
        return kKitFormat; // an existing file qpdf cannot read
    }
    if (const int32_t finished = out.finish(); finished != kKitOk)
        return finished;
    if (append && rewritten->renameOver() != 0)
        return kKitFileWrite;
    return kKitOk;
}

} // namespace vortal::kit
