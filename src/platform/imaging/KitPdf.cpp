/*
 * Writes a bitmap as a one-page PDF, or adds it as the last page of an existing one. The image is
 * first encoded into a side file, deflated for bi-level and JPEG otherwise, because its rows can
 * be pulled only once and one at a time. qpdf then builds the page around a stream whose provider
 * reads that side file while the document is written. An append goes to a second side file that
 * replaces the original by a rename, so a failure before the rename leaves the original as it was.
 */
#include "platform/imaging/KitCodecs.h"

// qpdf 11: std::shared_ptr only, no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vortal::kit {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr double kPointsPerInch = 72.0;
constexpr int32_t kDefaultDpi = 72;

/// A file of the kit's own next to the output (the encoded image, a rewritten PDF), removed unless kept.
class SideFile
{
public:
    // Creating the file in the output's own folder keeps the later rename within one folder. An
    // empty name means that there is no file, either because none could be made or because it was
    // renamed; callers check `made()` first.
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
    // Not copyable, since two objects with the same name would both try to remove the file.
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;
    bool made() const { return !m_name.empty(); }
    std::filesystem::path path() const { return m_place.pathOf(m_name); }
    /// Renames the side file over the file it stands beside.
    int renameOver()
    {
        // The name is forgotten only on success; after a failed rename the destructor still
        // removes the side file.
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

/// qpdf's output into an OutputFile; a failed write stops qpdf with an exception.
class LayerPipeline : public Pipeline
{
public:
    explicit LayerPipeline(OutputFile& out) : Pipeline("vortal-output", nullptr), m_out(out) {}
    void write(unsigned char const* data, size_t length) override
    {
        if (!m_out.write(data, length))
            throw std::runtime_error("write failed");
    }
    // Does nothing because savePdf finishes the OutputFile itself and needs the result of that
    // call.
    void finish() override {}

private:
    OutputFile& m_out;
};

/// The encoded image, read back from its file a chunk at a time while qpdf writes the PDF.
class ImageProvider : public QPDFObjectHandle::StreamDataProvider
{
public:
    ImageProvider(const FileLayer& layer, std::filesystem::path path, uint64_t bytes)
        : StreamDataProvider(false), m_layer(layer), m_path(std::move(path)), m_bytes(bytes)
    {}
    // Opens the file anew and starts at offset 0 on each call, so a repeated request gives the
    // same bytes. A missing or short file throws, which ends the write in savePdf with kKitFormat,
    // as the output itself has not failed.
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override
    {
        int error = 0;
        const FilePlace place = FilePlace::of(m_path);
        LayerFile file = LayerFile::open(m_layer, place.folder, place.name, FileLayer::Access::kRead, error);
        if (!file.isOpen())
            throw std::runtime_error("image data lost");
        std::vector<std::byte> chunk(kChunk);
        for (uint64_t at = 0; at < m_bytes;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, m_bytes - at));
            const FileLayer::Moved moved = file.readAll(std::span(chunk.data(), want), at);
            if (moved.error != 0 || moved.bytes != want)
                throw std::runtime_error("image data lost");
            pipeline->write(reinterpret_cast<unsigned char const*>(chunk.data()), want);
            at += want;
        }
        // qpdf expects the provider to finish the pipeline; without this the end of the stream's
        // data would not be signalled.
        pipeline->finish();
    }

private:
    const FileLayer& m_layer;
    std::filesystem::path m_path;
    uint64_t m_bytes;
};

/// Deflates the bi-level rows (1 = white, as DeviceGray 1-bit wants) into `out`.
int32_t encodeFlate(const SaveJob& job, OutputFile& out)
{
    RowReader& rows = job.rows;
    z_stream z{};
    if (deflateInit(&z, job.options.zipLevel) != Z_OK)
        return kKitNoMemory;
    std::vector<uint8_t> buffer(kChunk);
    int32_t result = kKitOk;
    // Runs once more than there are rows: the extra pass has no input and uses Z_FINISH to drain
    // what zlib still holds.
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
        // A full output buffer means that zlib may have more to give for this input, so deflate is
        // called again. On the last pass it repeats until the stream's end is reported.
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

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

} // namespace

int32_t savePdf(const SaveJob& job)
{
    RowReader& rows = job.rows;
    const bool bilevel = job.format == kKitPdfBilevel;
    if (bilevel && rows.kind() != RowKind::kBilevel)
        return kKitFormat;
    // The caller makes the file beforehand, so an append to one that is still empty starts a new
    // document instead of asking qpdf to read it.
    const bool append = (job.flags & kKitSaveAppend) != 0 && existingSize(job.layer, job.path) > 0;

    // 1. The image, encoded into a file of its own: the PDF's stream data comes from there.
    SideFile image(job.layer, job.path);
    if (!image.made())
        return kKitFileOpen;
    uint64_t imageBytes = 0;
    {
        // The inner scope closes the encoded file before qpdf opens it. The size is taken before
        // `finish()` and includes bytes still buffered.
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
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false); // a damaged file is refused, not rebuilt from guesses
        if (append)
            pdf.processFile(job.path.c_str());
        else
            pdf.emptyPDF();
        // An unknown resolution counts as 72 dpi, one point per pixel. At 300 dpi, 2480 pixels
        // give 2480 * 72 / 300 = 595.2 points.
        const int32_t xDpi = job.bitmap.xDpi > 0 ? job.bitmap.xDpi : kDefaultDpi;
        const int32_t yDpi = job.bitmap.yDpi > 0 ? job.bitmap.yDpi : kDefaultDpi;
        const double pageWidth = rows.width() * kPointsPerInch / xDpi;
        const double pageHeight = rows.height() * kPointsPerInch / yDpi;

        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rows.width()));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rows.height()));
        // Has to match what encodeJpeg wrote, three components for RGB rows and one for grey.
        const bool colour = !bilevel && rows.kind8() == RowKind::kRgb8;
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colour ? "/DeviceRGB" : "/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bilevel ? 1 : 8));
        // Naming the filter tells qpdf that the bytes are encoded already. Nothing is read here;
        // the provider is called during the write.
        stream.replaceStreamData(std::make_shared<ImageProvider>(job.layer, image.path(), imageBytes),
                                 QPDFObjectHandle::newName(bilevel ? "/FlateDecode" : "/DCTDecode"),
                                 QPDFObjectHandle::newNull());

        // An image is drawn into a unit square, so the matrix scales it to the page size; q and Q
        // keep that scaling from outlasting the image.
        const std::string content =
            "q " + number(pageWidth) + " 0 0 " + number(pageHeight) + " 0 0 cm /Im0 Do Q\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", stream);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, pageWidth, pageHeight)));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        // The false argument puts the page at the end of the document.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);

        // 3. The whole document written anew: over the file itself when new, else beside it and then
        // renamed over it (qpdf reads the old file while it writes).
        SideFile rewritten(job.layer, job.path);
        const std::filesystem::path target = append ? rewritten.path() : job.path;
        if (append && !rewritten.made())
            return kKitFileOpen;
        OutputFile out(job.layer);
        if (const int32_t opened = out.open(target, false); opened != kKitOk)
            return opened;
        LayerPipeline pipeline(out);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        // Derives the document's ID from its content instead of the time, so equal input gives
        // equal files.
        writer.setDeterministicID(true);
        try {
            writer.write();
        } catch (const std::exception&) {
            // Asked before `finish()`, whose own flush could fail and hide why qpdf stopped.
            const bool writeFailed = out.failed();
            (void)out.finish();
            return writeFailed ? kKitFileWrite : kKitFormat;
        }
        // Buffered bytes reach the file only here, so an append renames it only after this has
        // succeeded.
        if (const int32_t finished = out.finish(); finished != kKitOk)
            return finished;
        if (append && rewritten.renameOver() != 0)
            return kKitFileWrite;
        return kKitOk;
    } catch (const std::bad_alloc&) {
        return kKitNoMemory;
    } catch (const std::exception&) {
        return kKitFormat; // an existing file qpdf cannot read
    }
}

} // namespace vortal::kit
