/*
 * Writes a bitmap as a lossless JPEG 2000 file in the JP2 container, one full-width tile at a
 * time. Rows come interleaved from the RowReader, are sorted into one plane per component in the
 * tile buffer, and go to OpenJPEG, whose stream callbacks end in an OutputFile. The calls have a
 * fixed order: encoder set-up, start, tiles in ascending order, end. After the image has been
 * created, a failure only sets `result`, which skips the remaining steps and leads to the shared
 * clean-up.
 */
#include "platform/imaging/KitCodecs.h"

#include <cstring>
#include <openjpeg.h>

namespace vortal::kit {
namespace {

/// Rows of one tile: tiles are the image's full width and this many rows, so the kit holds one tile.
constexpr int32_t kTileRows = 64;
constexpr int kMostResolutions = 6;

// OpenJPEG takes the all-ones size as a failed write; a return of 0 would not carry that meaning.
OPJ_SIZE_T streamWrite(void* data, OPJ_SIZE_T bytes, void* user)
{
    return static_cast<OutputFile*>(user)->write(data, bytes) ? bytes : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T streamSkip(OPJ_OFF_T bytes, void* user)
{
    auto* out = static_cast<OutputFile*>(user);
    return out->seek(out->tell() + static_cast<uint64_t>(bytes)) ? bytes : -1;
}

// The output has to be seekable because OpenJPEG returns to the codestream box's header to fill in
// its length once the data is written.
OPJ_BOOL streamSeek(OPJ_OFF_T offset, void* user)
{
    return static_cast<OutputFile*>(user)->seek(static_cast<uint64_t>(offset)) ? OPJ_TRUE : OPJ_FALSE;
}

void quiet(const char* /*message*/, void* /*user*/) {}

} // namespace

int32_t saveJp2(const SaveJob& job)
{
    RowReader& rows = job.rows;
    RowKind kind = rows.kind();
    // Palette rows are expanded to RGB, so `kind` now describes what is encoded while
    // `rows.kind()` still tells what is read. The row loop needs both.
    if (kind == RowKind::kIndexed8)
        kind = RowKind::kRgb8;
    const bool deep = kind == RowKind::kGrey16 || kind == RowKind::kRgb16;
    const int comps = kind == RowKind::kRgb8 || kind == RowKind::kRgb16 ? 3 : 1;
    const int32_t width = rows.width();
    const int32_t height = rows.height();
    OutputFile out(job.layer);
    if (const int32_t opened = out.open(job.path, false); opened != kKitOk)
        return opened;

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // The reversible transform with a single layer at rate 0 (no limit) keeps every sample exact,
    // which is why the job's quality plays no part here.
    parameters.irreversible = 0;
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    parameters.tile_size_on = OPJ_TRUE;
    parameters.cp_tdx = width;
    parameters.cp_tdy = kTileRows;
    int resolutions = 1;
    // Each resolution beyond the first halves the tile, so the count is bounded by the smallest
    // side: 5 gives 3 resolutions (2 and 4 fit, 8 does not), 1 gives 1, and 64 reaches the limit
    // of 6.
    const int32_t smallest = std::min(width, std::min(height, kTileRows));
    while (resolutions < kMostResolutions && (1 << resolutions) <= smallest)
        ++resolutions;
    parameters.numresolution = resolutions;

    std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(comps));
    for (auto& p : parts) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = deep ? 16 : 8;
        p.sgnd = 0;
    }
    // The tile variant allocates no sample memory for the whole image. It also leaves the image's
    // extent unset, hence the assignments of x0 to y1 below.
    opj_image_t* image = opj_image_tile_create(static_cast<OPJ_UINT32>(comps), parts.data(),
                                               comps == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr) {
        (void)out.finish();
        return kKitNoMemory;
    }
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    int32_t result = kKitOk;
    if (codec == nullptr || stream == nullptr || !opj_setup_encoder(codec, &parameters, image)) {
        result = kKitFormat;
    } else {
        // The null free function leaves `out` owned by this function; destroying the stream does
        // not touch it.
        opj_stream_set_user_data(stream, &out, nullptr);
        opj_stream_set_write_function(stream, streamWrite);
        opj_stream_set_skip_function(stream, streamSkip);
        opj_stream_set_seek_function(stream, streamSeek);
        if (!opj_start_compress(codec, image, stream))
            result = out.failed() ? kKitFileWrite : kKitFormat;
    }
    const size_t sampleBytes = deep ? 2 : 1;
    std::vector<uint8_t> tile;
    // Rounded up, so a partial last tile counts: 100 rows give 163 / 64 = 2 tiles, the second with
    // 36 rows.
    const int32_t tiles = (height + kTileRows - 1) / kTileRows;
    for (int32_t t = 0; result == kKitOk && t < tiles; ++t) {
        const int32_t first = t * kTileRows;
        const int32_t count = std::min(kTileRows, height - first);
        const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(count) * sampleBytes;
        tile.assign(plane * static_cast<size_t>(comps), 0);
        for (int32_t y = 0; result == kKitOk && y < count; ++y) {
            result = rows.next();
            if (result != kKitOk)
                break;
            std::span<const uint8_t> line;
            if (rows.kind() == RowKind::kIndexed8)
                line = rows.rowRgb8();
            else if (kind == RowKind::kBilevel)
                line = rows.rowGrey8();
            else
                line = rows.row();
            // Interleaved samples become planes. With 8-bit RGB, width 100 and a 64-row tile, a
            // plane is 6400 bytes, so green of pixel 5 in row 2 moves from `line[16]` to
            // `tile[6400 + 200 + 5]`.
            const size_t rowOffset = static_cast<size_t>(y) * static_cast<size_t>(width) * sampleBytes;
            for (int32_t x = 0; x < width; ++x)
                for (int c = 0; c < comps; ++c)
                    std::memcpy(&tile[static_cast<size_t>(c) * plane + rowOffset + static_cast<size_t>(x) * sampleBytes],
                                &line[(static_cast<size_t>(x) * static_cast<size_t>(comps) + static_cast<size_t>(c)) *
                                      sampleBytes],
                                sampleBytes);
        }
        if (result == kKitOk &&
            !opj_write_tile(codec, static_cast<OPJ_UINT32>(t), tile.data(), static_cast<OPJ_UINT32>(tile.size()), stream))
            result = out.failed() ? kKitFileWrite : kKitFormat;
    }
    if (result == kKitOk && !opj_end_compress(codec, stream))
        result = out.failed() ? kKitFileWrite : kKitFormat;
    if (stream != nullptr)
        opj_stream_destroy(stream);
    if (codec != nullptr)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    const int32_t finished = out.finish();
    return result != kKitOk ? result : finished;
}

} // namespace vortal::kit
