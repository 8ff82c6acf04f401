/*
 * Encodes grey or RGB rows as JPEG through libjpeg, for JPEG files and for the image inside a PDF,
 * and builds the Exif block from the kit's tags with libexif. Compressed bytes collect in a
 * JpegSink and move to the caller's OutputFile whenever its buffer fills. Errors leave libjpeg by
 * longjmp to the one setjmp in encodeJpeg, with 1 for a library error, 2 for a failed write and 3
 * for a row that could not be read. encodeJpeg neither opens nor finishes the file; its caller
 * does.
 */
#include "platform/imaging/ImagingKit.h"
#include "platform/imaging/KitCodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace vortal::kit {
namespace {

constexpr size_t kJpegBuffer = 1 << 16;

// `manager` has to stay the first member: libjpeg hands back a pointer to it, and the callbacks
// cast that to the whole JpegError. JpegSink relies on the same layout.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own handler would end the process, and an error_exit handler must not return, so
// control jumps back into encodeJpeg.
void onJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void onJpegMessage(j_common_ptr /*info*/) {}

/// libjpeg's destination over an OutputFile.
struct JpegSink
{
    jpeg_destination_mgr manager;
    OutputFile* out;
    uint8_t buffer[kJpegBuffer];
};

void sinkInit(j_compress_ptr info)
{
    auto* sink = reinterpret_cast<JpegSink*>(info->dest);
    sink->manager.next_output_byte = sink->buffer;
    sink->manager.free_in_buffer = kJpegBuffer;
}

// libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
// `free_in_buffer` says at that moment. Both fields are then reset for the next fill.
boolean sinkEmpty(j_compress_ptr info)
{
    auto* sink = reinterpret_cast<JpegSink*>(info->dest);
    if (!sink->out->write(sink->buffer, kJpegBuffer))
        std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 2);
    sink->manager.next_output_byte = sink->buffer;
    sink->manager.free_in_buffer = kJpegBuffer;
    return TRUE;
}

// Runs from jpeg_finish_compress and writes just the used part: with 65000 bytes free, 65536 -
// 65000 = 536 bytes go out.
void sinkTerm(j_compress_ptr info)
{
    auto* sink = reinterpret_cast<JpegSink*>(info->dest);
    const size_t used = kJpegBuffer - sink->manager.free_in_buffer;
    if (!sink->out->write(sink->buffer, used))
        std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 2);
}

// The pointer refers into the map, so it holds only while that entry stays there.
const std::vector<uint8_t>* findTag(const std::map<int32_t, std::vector<uint8_t>>& tags, int32_t id)
{
    const auto found = tags.find(id);
    return found != tags.end() ? &found->second : nullptr;
}

/// Text of a tag: its bytes up to the first NUL, as ASCII the way Exif wants (UTF-8 kept as is).
std::string tagText(const std::vector<uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

// Adds one ASCII entry, its length counting the final NUL: "ABC" gives size and components 4. The
// content takes its own reference to the entry, so the unref at the end drops only this
// function's. When memory runs out the tag is left out and the save goes on.
void putText(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& text)
{
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr)
        return;
    ExifMem* mem = exif_mem_new_default();
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(text.size() + 1)));
    if (entry->data != nullptr) {
        std::memcpy(entry->data, text.c_str(), text.size() + 1);
        entry->size = static_cast<unsigned int>(text.size() + 1);
        entry->components = text.size() + 1;
        entry->format = EXIF_FORMAT_ASCII;
        entry->tag = tag;
        exif_content_add_entry(data->ifd[ifd], entry);
    }
    exif_mem_unref(mem);
    exif_entry_unref(entry);
}

void putShort(ExifData* data, ExifIfd ifd, ExifTag tag, uint16_t value)
{
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr)
        return;
    ExifMem* mem = exif_mem_new_default();
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, 2));
    if (entry->data != nullptr) {
        entry->size = 2;
        entry->components = 1;
        entry->format = EXIF_FORMAT_SHORT;
        entry->tag = tag;
        // Stored in the byte order of `data`, which therefore has to be set before any short is
        // added.
        exif_set_short(entry->data, exif_data_get_byte_order(data), value);
        exif_content_add_entry(data->ifd[ifd], entry);
    }
    exif_mem_unref(mem);
    exif_entry_unref(entry);
}

void putBlock(ExifData* data, ExifIfd ifd, ExifTag tag, const std::vector<uint8_t>& block)
{
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr)
        return;
    ExifMem* mem = exif_mem_new_default();
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(block.size())));
    if (entry->data != nullptr) {
        std::memcpy(entry->data, block.data(), block.size());
        entry->size = static_cast<unsigned int>(block.size());
        entry->components = block.size();
        entry->format = EXIF_FORMAT_UNDEFINED;
        entry->tag = tag;
        exif_content_add_entry(data->ifd[ifd], entry);
    }
    exif_mem_unref(mem);
    exif_entry_unref(entry);
}

} // namespace

std::vector<uint8_t> buildExif(const std::map<int32_t, std::vector<uint8_t>>& tags)
{
    // An empty result makes encodeJpeg write no Exif marker at all.
    if (tags.empty())
        return {};
    ExifData* data = exif_data_new();
    if (data == nullptr)
        return {};
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    if (const auto* make = findTag(tags, 5))
        putText(data, EXIF_IFD_0, EXIF_TAG_MAKE, tagText(*make));
    if (const auto* model = findTag(tags, 6))
        putText(data, EXIF_IFD_0, EXIF_TAG_MODEL, tagText(*model));
    if (const auto* when = findTag(tags, 22))
        putText(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME, tagText(*when));
    // Reads the value in the machine's own byte order; putShort converts it. A tag of one byte
    // fills only the first byte of the value, the other staying 0.
    const auto shortOf = [](const std::vector<uint8_t>& bytes) {
        uint16_t value = 0;
        std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 2));
        return value;
    };
    if (const auto* saturation = findTag(tags, 236); saturation != nullptr && !saturation->empty())
        putShort(data, EXIF_IFD_EXIF, EXIF_TAG_SATURATION, shortOf(*saturation));
    if (const auto* sharpness = findTag(tags, 237); sharpness != nullptr && !sharpness->empty())
        putShort(data, EXIF_IFD_EXIF, EXIF_TAG_SHARPNESS, shortOf(*sharpness));
    if (const auto* note = findTag(tags, 238); note != nullptr && !note->empty())
        putBlock(data, EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, *note);
    // libexif allocates the finished block with its default allocator and leaves it to the caller,
    // who releases it with free after copying.
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    std::vector<uint8_t> out;
    if (bytes != nullptr) {
        out.assign(bytes, bytes + size);
        std::free(bytes);
    }
    exif_data_unref(data);
    return out;
}

int32_t encodeJpeg(const SaveJob& job, OutputFile& out, bool withExif)
{
    RowReader& rows = job.rows;
    const RowKind kind = rows.kind8();
    if (kind != RowKind::kGrey8 && kind != RowKind::kRgb8)
        return kKitFormat; // bi-level and palette rows are converted first
    // The Exif vector and the sink are created before setjmp, so a jump back skips no destructor
    // and both are released on the error return.
    const std::vector<uint8_t> exif = withExif ? buildExif(job.tags) : std::vector<uint8_t>{};

    jpeg_compress_struct info{};
    JpegError error{};
    auto sink = std::make_unique<JpegSink>();
    sink->out = &out;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.output_message = onJpegMessage;
    // Changed between setjmp and longjmp, so it must be volatile to have a defined value after the
    // jump. It is looked at first there, so that the row callback's own result reaches the caller.
    volatile int32_t pulled = kKitOk;
    if (const int jumped = setjmp(error.jump); jumped != 0) {
        jpeg_destroy_compress(&info);
        if (pulled != kKitOk)
            return pulled;
        return jumped == 2 ? kKitFileWrite : kKitFormat;
    }
    jpeg_create_compress(&info);
    sink->manager.init_destination = sinkInit;
    sink->manager.empty_output_buffer = sinkEmpty;
    sink->manager.term_destination = sinkTerm;
    info.dest = &sink->manager;
    info.image_width = static_cast<JDIMENSION>(rows.width());
    info.image_height = static_cast<JDIMENSION>(rows.height());
    info.input_components = kind == RowKind::kRgb8 ? 3 : 1;
    info.in_color_space = kind == RowKind::kRgb8 ? JCS_RGB : JCS_GRAYSCALE;
    // Derives its settings from the input colour space and overwrites earlier ones, so the colour
    // space is set before it and quality, sampling and density after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, ImagingKit::jpegQuality(job.quality), TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    // Sampling factors of 1 for all three components keep colour at full resolution. Other option
    // values leave libjpeg's default, which halves it in both directions.
    if (kind == RowKind::kRgb8 && job.options.jpegSubsampling == 0)
        for (int c = 0; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (job.options.progressive == -1)
        jpeg_simple_progression(&info);
    info.write_JFIF_header = TRUE;
    // JFIF holds each density in 16 bits. If either value is outside 1 to 65535, both are left at
    // libjpeg's default, which states no unit.
    if (job.bitmap.xDpi > 0 && job.bitmap.yDpi > 0 && job.bitmap.xDpi <= 65535 && job.bitmap.yDpi <= 65535) {
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(job.bitmap.xDpi);
        info.Y_density = static_cast<UINT16>(job.bitmap.yDpi);
    }
    jpeg_start_compress(&info, TRUE);
    // A marker's length field is 16 bits and counts its own two bytes, so 65535 - 2 = 65533 is the
    // most that fits; a larger block is left out. Markers must come after the start and before the
    // first scanline.
    if (!exif.empty() && exif.size() <= 65533)
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    while (info.next_scanline < info.image_height) {
        pulled = rows.next();
        if (pulled != kKitOk)
            std::longjmp(error.jump, 3);
        const std::span<const uint8_t> line = rows.row8();
        JSAMPROW row = const_cast<JSAMPROW>(line.data());
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return out.failed() ? kKitFileWrite : kKitOk;
}

int32_t saveJpeg(const SaveJob& job)
{
    OutputFile out(job.layer);
    if (const int32_t opened = out.open(job.path, false); opened != kKitOk)
        return opened;
    const int32_t result = encodeJpeg(job, out, job.format == kKitJpegExif);
    const int32_t finished = out.finish();
    return result != kKitOk ? result : finished;
}

} // namespace vortal::kit
