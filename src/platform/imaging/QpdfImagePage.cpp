/*
 * Builds a PDF page that shows one already encoded image and writes it with qpdf, either as a new
 * document or after the pages of an existing one. The image bytes are not held here: qpdf asks
 * ImageProvider for them while it writes, and the finished document leaves through OutputPipeline
 * to the caller's function. Both report failure by throwing, which writeDocumentWithImagePage
 * turns into a QpdfResult.
 */
#include "platform/imaging/QpdfImagePage.h"

// qpdf 11: std::shared_ptr only, no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

namespace vortal::kit {
namespace {

/// qpdf's output into the caller's writer; a failed write stops qpdf with an exception.
class OutputPipeline : public Pipeline
{
public:
    // There is no next pipeline, as this one ends the chain. The output function is held by
    // reference and must outlive the object.
    explicit OutputPipeline(const QpdfOutput& output) : Pipeline("vortal-output", nullptr), m_output(output) {}
    void write(unsigned char const* data, size_t length) override
    {
        if (!m_output(data, length))
            throw std::runtime_error("write failed");
    }
    void finish() override {}

private:
    const QpdfOutput& m_output;
};

/// The encoded image, handed over by the caller while qpdf writes the document.
class ImageProvider : public QPDFObjectHandle::StreamDataProvider
{
public:
    // The false tells qpdf that this provider does not support its retry interface.
    explicit ImageProvider(QpdfImageBytes image) : StreamDataProvider(false), m_image(std::move(image)) {}
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override
    {
        const bool whole =
            m_image([pipeline](const unsigned char* data, size_t length) { pipeline->write(data, length); });
        if (!whole)
            throw std::runtime_error("image data lost");
        // qpdf requires the provider to finish the pipeline once the data is complete.
        pipeline->finish();
    }

private:
    QpdfImageBytes m_image;
};

// Fixed notation, because PDF numbers allow no exponent: 612 becomes "612.0000".
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

} // namespace

QpdfResult writeDocumentWithImagePage(const std::string& existingFile, const QpdfImagePage& page,
                                      const QpdfImageBytes& image, const std::function<bool()>& beginOutput,
                                      const QpdfOutput& output)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false); // a damaged file is refused, not rebuilt from guesses
        // qpdf reads objects from the file as it needs them, so the existing file must stay
        // readable until the write is over.
        if (!existingFile.empty())
            pdf.processFile(existingFile.c_str());
        else
            pdf.emptyPDF();

        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(page.colour ? "/DeviceRGB" : "/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(page.bilevel ? 1 : 8));
        // The filter only names the encoding the bytes already have: zlib data for bilevel images,
        // JPEG for the rest. The null means no decode parameters, so the Flate data must not use a
        // predictor.
        stream.replaceStreamData(std::make_shared<ImageProvider>(image),
                                 QPDFObjectHandle::newName(page.bilevel ? "/FlateDecode" : "/DCTDecode"),
                                 QPDFObjectHandle::newNull());

        // PDF draws an image into a unit square, and the matrix stretches that to the page:
        // "612.0000 0 0 792.0000 0 0 cm" fills a 612 by 792 page.
        const std::string content =
            "q " + number(page.pageWidth) + " 0 0 " + number(page.pageHeight) + " 0 0 cm /Im0 Do Q\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", stream);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
        pageObject.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        pageObject.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                               QPDFObjectHandle::Rectangle(0, 0, page.pageWidth, page.pageHeight)));
        pageObject.replaceKey("/Resources", resources);
        pageObject.replaceKey("/Contents", contents);
        // The false adds the page at the end, after the existing ones.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);

        // Called only after the existing file has been opened and the page built, so a file
        // refused on opening never starts the output.
        if (!beginOutput())
            return QpdfResult::kOutputRefused;
        OutputPipeline pipeline(output);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        // Derives the document ID from the content instead of the time, so equal input can give
        // equal files. It must be set before write().
        writer.setDeterministicID(true);
        // The inner try keeps failures during writing apart from an unreadable input. It also
        // catches bad_alloc, so running out of memory here counts as a failed write.
        try {
            writer.write();
        } catch (const std::exception&) {
            return QpdfResult::kWriteFailed;
        }
        return QpdfResult::kOk;
    } catch (const std::bad_alloc&) {
        return QpdfResult::kNoMemory;
    } catch (const std::exception&) {
        return QpdfResult::kUnreadable; // an existing file qpdf cannot read
    }
}

} // namespace vortal::kit
