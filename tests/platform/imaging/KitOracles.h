#pragma once

// Real readers of the files the kit writes: each format's own library (or tool) decodes the file into
// plain 8- or 16-bit samples, independent of the kit's code.

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <openjpeg.h>
#include <optional>
#include <png.h>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vortal::test::oracle {

/// A decoded image: `channels` samples a pixel (1 grey, 3 RGB, 4 CMYK), 8 or 16 bits each.
struct Decoded
{
    int width = 0;
    int height = 0;
    int channels = 0;
    int bits = 8;
    std::vector<uint32_t> samples; ///< row after row
    std::vector<uint8_t> paletteRgb; ///< for palette files: the palette (samples then hold indices)
    int pages = 1;
    double xDpi = 0;
    uint16_t photometric = 0;
    uint32_t at(int x, int y, int c) const { return samples[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

/// libtiff: the first page (or `page`), samples as stored (1-bit as 0/1).
inline std::optional<Decoded> readTiff(const std::filesystem::path& path, int page = 0)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr)
        return std::nullopt;
    Decoded d;
    d.pages = TIFFNumberOfDirectories(t);
    TIFFSetDirectory(t, static_cast<tdir_t>(page));
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    float xres = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres))
        d.xDpi = xres;
    d.width = static_cast<int>(w);
    d.height = static_cast<int>(h);
    d.channels = spp;
    d.bits = bps;
    d.photometric = photometric;
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r, *g, *b;
        TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b);
        for (int i = 0; i < (1 << bps); ++i)
            d.paletteRgb.insert(d.paletteRgb.end(), {static_cast<uint8_t>(r[i] >> 8), static_cast<uint8_t>(g[i] >> 8),
                                                     static_cast<uint8_t>(b[i] >> 8)});
    }
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            TIFFClose(t);
            return std::nullopt;
        }
        for (uint32_t i = 0; i < w * spp; ++i) {
            uint32_t v = 0;
            if (bps == 1)
                v = (line[i / 8] >> (7 - i % 8)) & 1;
            else if (bps == 8)
                v = line[i];
            else {
                uint16_t s;
                std::memcpy(&s, &line[i * 2], 2);
                v = s;
            }
            d.samples.push_back(v);
        }
    }
    TIFFClose(t);
    return d;
}

/// libtiff's RGBA reader (CMYK and MinIsWhite rendered as RGB).
inline std::optional<Decoded> readTiffRgba(const std::filesystem::path& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr)
        return std::nullopt;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    const int ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok)
        return std::nullopt;
    Decoded d{static_cast<int>(w), static_cast<int>(h), 3, 8, {}, {}, 1, 0, 0};
    for (uint32_t p : raster)
        d.samples.insert(d.samples.end(), {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)});
    return d;
}

/// libpng, low level: samples as stored (palette indices with the palette; 16-bit as values).
inline std::optional<Decoded> readPng(const std::filesystem::path& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Decoded d;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return std::nullopt;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    d.width = static_cast<int>(png_get_image_width(png, info));
    d.height = static_cast<int>(png_get_image_height(png, info));
    d.bits = png_get_bit_depth(png, info);
    d.channels = png_get_channels(png, info);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette;
        int count = 0;
        png_get_PLTE(png, info, &palette, &count);
        for (int i = 0; i < count; ++i)
            d.paletteRgb.insert(d.paletteRgb.end(), {palette[i].red, palette[i].green, palette[i].blue});
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
        d.xDpi = resX * 0.0254;
    std::vector<uint8_t> line(png_get_rowbytes(png, info));
    for (int y = 0; y < d.height; ++y) {
        png_read_row(png, line.data(), nullptr);
        for (int i = 0; i < d.width * d.channels; ++i) {
            if (d.bits == 1)
                d.samples.push_back((line[i / 8] >> (7 - i % 8)) & 1);
            else if (d.bits == 8)
                d.samples.push_back(line[i]);
            else
                d.samples.push_back(static_cast<uint32_t>(line[i * 2] << 8 | line[i * 2 + 1]));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

/// giflib: the first image rendered through its colour map into RGB.
inline std::optional<Decoded> readGif(const std::filesystem::path& path)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr)
        return std::nullopt;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    Decoded d{image.ImageDesc.Width, image.ImageDesc.Height, 3, 8, {}, {}, 1, 0, 0};
    for (int i = 0; i < d.width * d.height; ++i) {
        const GifColorType c = map->Colors[image.RasterBits[i]];
        d.samples.insert(d.samples.end(), {c.Red, c.Green, c.Blue});
    }
    DGifCloseFile(gif, &error);
    return d;
}

/// libopenjp2: every component, full precision.
inline std::optional<Decoded> readJp2(const std::filesystem::path& path)
{
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    if (stream == nullptr)
        return std::nullopt;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    std::optional<Decoded> result;
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream)) {
        Decoded d{static_cast<int>(image->comps[0].w), static_cast<int>(image->comps[0].h),
                  static_cast<int>(image->numcomps), static_cast<int>(image->comps[0].prec), {}, {}, 1, 0, 0};
        for (int i = 0; i < d.width * d.height; ++i)
            for (int c = 0; c < d.channels; ++c)
                d.samples.push_back(static_cast<uint32_t>(image->comps[c].data[i]));
        result = d;
    }
    if (image != nullptr)
        opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return result;
}

/// libjpeg-turbo: grey or RGB samples.
inline std::optional<Decoded> readJpeg(const std::filesystem::path& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return std::nullopt;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Decoded d{static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, 8,
              {}, {}, 1, static_cast<double>(info.X_density), 0};
    std::vector<uint8_t> line(static_cast<size_t>(d.width * d.channels));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&info, &row, 1);
        d.samples.insert(d.samples.end(), line.begin(), line.end());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return d;
}

/// libexif: the stored bytes of one Exif entry of a JPEG file (its whole value, as many bytes as its count
/// says, NULs and all); nullopt when the file has no Exif or not that entry.
inline std::optional<std::string> readExifEntry(const std::filesystem::path& path, ExifIfd ifd, ExifTag tag)
{
    ExifData* data = exif_data_new_from_file(path.c_str());
    if (data == nullptr)
        return std::nullopt;
    std::optional<std::string> value;
    if (const ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag); entry != nullptr && entry->data != nullptr)
        value = std::string(reinterpret_cast<const char*>(entry->data), entry->size);
    exif_data_unref(data);
    return value;
}

/// PSNR in dB of two equal-sized 8-bit images.
inline double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

/// Runs a shell command; its standard output and exit code.
inline std::pair<std::string, int> run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline bool haveTool(const std::string& tool)
{
    return run("command -v " + tool + " >/dev/null 2>&1").second == 0;
}

inline std::string quoted(const std::filesystem::path& path)
{
    std::string q = "'";
    for (char c : path.string())
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// ImageMagick: the file as 8-bit RGB samples (BMP and PCX readers).
inline std::optional<Decoded> readWithImageMagick(const std::filesystem::path& path, int width, int height)
{
    const std::string tool = haveTool("convert-im6.q16") ? "convert-im6.q16" : "convert";
    const auto [bytes, code] = run(tool + " " + quoted(path) + " -depth 8 rgb:- 2>/dev/null");
    if (code != 0 || bytes.size() != static_cast<size_t>(width) * height * 3)
        return std::nullopt;
    Decoded d{width, height, 3, 8, {}, {}, 1, 0, 0};
    for (unsigned char c : bytes)
        d.samples.push_back(c);
    return d;
}

} // namespace vortal::test::oracle
