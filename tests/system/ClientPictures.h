/*
 * Decodes JPEG, PNG and TIFF files into one common form, interleaved doubles scaled from 8-bit
 * samples, so that an output can be compared with its input whatever the file types. readPicture
 * picks the decoder by extension, and a file that cannot be opened or decoded comes back as an
 * empty Picture, for which ok() is false. For a comparison, lumaCorrelation reduces the input to
 * the output's size with boxLuminance and hands both luminance planes to correlation.
 */
#pragma once

// Pictures as the real libraries read them (libjpeg, libpng, libtiff), and the comparisons the client's
// tests make: a box filter to the output's size, luminance correlation, the thresholded difference.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vortal::test {

/// Samples 0..1, interleaved, top-down.
struct Picture
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<double> samples;

    bool ok() const { return width > 0 && height > 0 && channels > 0; }
    // Ordered by row, then pixel, then channel: with width 10 and 3 channels, (2, 1, 1) is index
    // (10 + 2) * 3 + 1 = 37. The arguments are not range-checked.
    double at(int x, int y, int c) const { return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)]; }
    double luminance(int x, int y) const
    {
        // With fewer than three channels the first one is the grey value; otherwise the weights
        // sum to 1, which keeps the result in 0..1.
        if (channels < 3)
            return at(x, y, 0);
        return 0.299 * at(x, y, 0) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 2);
    }
    /// The mean of each channel over a rectangle.
    std::vector<double> mean(int x0, int y0, int w, int h) const
    {
        std::vector<double> sum(size_t(channels), 0.0);
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int c = 0; c < channels; ++c)
                    sum[size_t(c)] += at(x, y, c);
        for (double& s : sum)
            s /= double(w) * h;
        return sum;
    }
};

// libjpeg only knows the jpeg_error_mgr it is given. base is the first member, so a pointer to it
// can be cast back to the whole struct to reach jump.
struct JpegError
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

inline Picture readJpeg(const std::filesystem::path& file)
{
    Picture picture;
    std::vector<unsigned char> bytes;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(in);
    }
    if (bytes.empty())
        return picture;
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.base);
    // libjpeg's default error_exit ends the process, and a replacement must not return, so this
    // one jumps back to the setjmp below.
    error.base.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1); };
    // Set before the first decoder call that can fail. info was zeroed, so destroying it is valid
    // even if jpeg_create_decompress itself failed; the caller gets a fresh Picture, not the
    // half-filled one.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return Picture{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    picture.width = int(info.output_width);
    picture.height = int(info.output_height);
    picture.channels = info.output_components;
    std::vector<uint8_t> row(size_t(picture.width) * size_t(picture.channels));
    picture.samples.reserve(row.size() * size_t(picture.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (uint8_t v : row)
            picture.samples.push_back(v / 255.0);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return picture;
}

inline Picture readPng(const std::filesystem::path& file)
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return picture;
    const bool grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
    // The output format has to be chosen between begin and finish, since PNG_IMAGE_SIZE and the
    // conversion both depend on it: 16-bit, palette and alpha input come out as 8-bit grey or RGB.
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.channels = grey ? 1 : 3;
    for (uint8_t v : pixels)
        picture.samples.push_back(v / 255.0);
    return picture;
}

/// Any TIFF libtiff reads, through its RGBA interface (grey comes as three equal channels, reported as 1).
inline Picture readTiff(const std::filesystem::path& file)
{
    Picture picture;
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (tif == nullptr)
        return picture;
    uint32_t w = 0, h = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::vector<uint32_t> raster(size_t(w) * h);
    // The orientation argument puts the top row first, where libtiff's plain RGBA read starts at
    // the bottom left. The final 0 lets decoding go on after an error in the data.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        TIFFClose(tif);
        return picture;
    }
    TIFFClose(tif);
    picture.width = int(w);
    picture.height = int(h);
    picture.channels = samples >= 3 ? 3 : 1;
    for (uint32_t p : raster) {
        picture.samples.push_back(TIFFGetR(p) / 255.0);
        if (picture.channels == 3) {
            picture.samples.push_back(TIFFGetG(p) / 255.0);
            picture.samples.push_back(TIFFGetB(p) / 255.0);
        }
    }
    return picture;
}

inline Picture readPicture(const std::filesystem::path& file)
{
    const std::string ext = file.extension().string();
    if (ext == ".jpg")
        return readJpeg(file);
    if (ext == ".png")
        return readPng(file);
    return readTiff(file);
}

/// The picture's luminance box-filtered to w x h.
inline std::vector<double> boxLuminance(const Picture& p, int w, int h)
{
    std::vector<double> out(size_t(w) * size_t(h), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // When shrinking, neighbouring boxes meet without gaps: 100 columns to 30 gives column
            // 1 the range 100 / 30 = 3 up to 200 / 30 = 6. When enlarging, the max keeps one
            // source column, so the divisor below is not 0: 2 columns to 4 gives column 0 the
            // range 0 to 1.
            const int x0 = x * p.width / w, x1 = std::max(x0 + 1, (x + 1) * p.width / w);
            const int y0 = y * p.height / h, y1 = std::max(y0 + 1, (y + 1) * p.height / h);
            double sum = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx)
                    sum += p.luminance(xx, yy);
            out[size_t(y) * size_t(w) + size_t(x)] = sum / double((x1 - x0) * (y1 - y0));
        }
    return out;
}

// Pearson correlation over the shorter length. A brightness offset or a positive gain does not
// lower it: {0, 1} against {0.2, 0.4} gives 1. A flat or empty plane has no variance and gives 0.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

/// Luminance correlation of the output with the input box-filtered to the output's size.
inline double lumaCorrelation(const Picture& input, const Picture& output)
{
    std::vector<double> out(size_t(output.width) * size_t(output.height));
    for (int y = 0; y < output.height; ++y)
        for (int x = 0; x < output.width; ++x)
            out[size_t(y) * size_t(output.width) + size_t(x)] = output.luminance(x, y);
    return correlation(boxLuminance(input, output.width, output.height), out);
}

} // namespace vortal::test
