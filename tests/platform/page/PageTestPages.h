#pragma once

// Pages for the page-analysis tests, made in the test: text in Leptonica's built-in font, photos drawn at
// known places and angles, and the test's own bilinear rotation. Pages are 16-bit grey or RGB, as the
// engine hands them to the layer.
//
// Angles follow the layer's convention: turn(page, a) turns the content clockwise on screen (y downward)
// by a degrees, that is each destination pixel d samples the source at
//     x = dx cos a + dy sin a,  y = -dx sin a + dy cos a      (about the centre)
// so the skew that straightens a page turned by a is -a.

#include "platform/page/PageAnalyser.h"

#include <allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace vortal::test {

/// An 8-bit grey or RGB page, kept as 8-bit samples (1 or 3 a pixel) with its resolution.
struct Page8
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t samples = 1;
    int32_t resolution = 300;
    std::vector<uint8_t> data;

    uint8_t* at(int32_t x, int32_t y) { return &data[(size_t(y) * size_t(width) + size_t(x)) * size_t(samples)]; }
    const uint8_t* at(int32_t x, int32_t y) const
    {
        return &data[(size_t(y) * size_t(width) + size_t(x)) * size_t(samples)];
    }
};

inline Page8 blankPage(int32_t width, int32_t height, int32_t samples, int32_t resolution, uint8_t level = 255)
{
    Page8 page{width, height, samples, resolution, {}};
    page.data.assign(size_t(width) * size_t(height) * size_t(samples), level);
    return page;
}

/// The 16-bit rows the engine would deliver (each 8-bit level v as v * 257).
inline std::vector<uint16_t> to16(const Page8& page)
{
    std::vector<uint16_t> out(page.data.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint16_t(page.data[i] * 257u);
    return out;
}

struct PixFree
{
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixHandle = std::unique_ptr<PIX, PixFree>;

/// A grey 8-bit Leptonica image into a page.
inline Page8 fromPix(PIX* pix, int32_t resolution)
{
    PixHandle grey(pixConvertTo8(pix, 0));
    const int32_t w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
    Page8 page = blankPage(w, h, 1, resolution);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            l_uint32 v = 0;
            pixGetPixel(grey.get(), x, y, &v);
            *page.at(x, y) = uint8_t(v);
        }
    return page;
}

/// A colour Leptonica image (any depth) into an RGB page.
inline Page8 fromPixRgb(PIX* pix, int32_t resolution)
{
    PixHandle rgb(pixConvertTo32(pix));
    const int32_t w = pixGetWidth(rgb.get()), h = pixGetHeight(rgb.get());
    Page8 page = blankPage(w, h, 3, resolution);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            pixGetRGBPixel(rgb.get(), x, y, &r, &g, &b);
            uint8_t* p = page.at(x, y);
            p[0] = uint8_t(r);
            p[1] = uint8_t(g);
            p[2] = uint8_t(b);
        }
    return page;
}

inline const char* kProse =
    "The quick brown fox jumps over the lazy dog while the typesetter, quietly judging, lays out "
    "another paragraph of plainly legible text. Lines of type with ascenders and descenders (b, d, "
    "f, h, k, l, g, j, p, q, y) give the page a clear direction. Every page of a book, a letter or "
    "a form carries such lines; scanners see them tilted when the sheet was laid on the glass by hand, "
    "and a good analysis finds how far to turn the image back. ";

/// A page of prose in Leptonica's built-in font (black on white), with margins of 0.5 inch.
inline Page8 textPage(int32_t widthInches100, int32_t heightInches100, int32_t resolution, uint8_t ink = 0)
{
    const int32_t w = widthInches100 * resolution / 100, h = heightInches100 * resolution / 100;
    // Built-in sizes are 4..20 in steps of 2; about 10 point at 300 ppi.
    const int32_t size = std::clamp((resolution * 10 / 300) / 2 * 2, 4, 20);
    L_BMF* font = bmfCreate(nullptr, size);
    PixHandle pix(pixCreate(w, h, 8));
    pixSetAll(pix.get());
    const int32_t margin = resolution / 2;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += kProse;
    l_int32 overflow = 0;
    pixSetTextblock(pix.get(), font, text.c_str(), ink, margin, margin, w - 2 * margin, 0, &overflow);
    bmfDestroy(&font);
    // Leave the bottom margin white: text that ran over is painted beyond the image and clipped.
    Page8 page = fromPix(pix.get(), resolution);
    for (int32_t y = std::max(0, h - margin); y < h; ++y)
        std::fill(page.at(0, y), page.at(0, y) + w, uint8_t(255));
    return page;
}

/// The page turned by degrees (clockwise on screen) about its centre, bilinear, white brought in.
inline Page8 turn(const Page8& src, double degrees, uint8_t fill = 255)
{
    Page8 out = blankPage(src.width, src.height, src.samples, src.resolution, fill);
    const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = 0.5 * src.width, cy = 0.5 * src.height;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = cx + dx * c + dy * s - 0.5, sy = cy - dx * s + dy * c - 0.5;
            const int32_t x0 = int32_t(std::floor(sx)), y0 = int32_t(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            for (int32_t k = 0; k < src.samples; ++k) {
                const auto sample = [&](int32_t px, int32_t py) -> double {
                    if (px < 0 || py < 0 || px >= src.width || py >= src.height)
                        return fill;
                    return src.at(px, py)[k];
                };
                const double v = (1 - fy) * ((1 - fx) * sample(x0, y0) + fx * sample(x0 + 1, y0)) +
                                 fy * ((1 - fx) * sample(x0, y0 + 1) + fx * sample(x0 + 1, y0 + 1));
                out.at(x, y)[k] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
            }
        }
    return out;
}

/// The page turned by quarter turns clockwise (exact).
inline Page8 quarterTurn(const Page8& src, int32_t quarters)
{
    quarters = ((quarters % 4) + 4) % 4;
    const bool swap = quarters % 2 == 1;
    Page8 out = blankPage(swap ? src.height : src.width, swap ? src.width : src.height, src.samples,
                          src.resolution);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            int32_t nx = x, ny = y;
            switch (quarters) {
            case 1: nx = src.height - 1 - y; ny = x; break;
            case 2: nx = src.width - 1 - x; ny = src.height - 1 - y; break;
            case 3: nx = y; ny = src.width - 1 - x; break;
            default: break;
            }
            std::copy_n(src.at(x, y), src.samples, out.at(nx, ny));
        }
    return out;
}

/// A photo to draw: centre and size in pixels, turned clockwise by degrees, and its texture (the
/// levels at a point of its own axes, u across and v down, in pixels from its centre).
struct Photo
{
    double centreX;
    double centreY;
    double width;
    double height;
    double degrees;
    std::function<void(double u, double v, uint8_t* rgb)> texture;
};

inline void texturedGrey(double u, double v, uint8_t* rgb)
{
    const double level = 90 + 50 * std::sin(u / 9.0) + 40 * std::cos(v / 13.0);
    rgb[0] = rgb[1] = rgb[2] = uint8_t(std::clamp(level, 0.0, 255.0));
}

inline void texturedColour(double u, double v, uint8_t* rgb)
{
    rgb[0] = uint8_t(std::clamp(150 + 60 * std::sin(u / 11.0), 0.0, 255.0));
    rgb[1] = uint8_t(std::clamp(90 + 50 * std::cos(v / 7.0), 0.0, 255.0));
    rgb[2] = uint8_t(std::clamp(60 + 40 * std::sin((u + v) / 17.0), 0.0, 255.0));
}

/// A bi-level print: black, with white bars across it that stay clear of its edges.
inline std::function<void(double, double, uint8_t*)> blackAndWhite(double width, double height)
{
    return [width, height](double u, double v, uint8_t* rgb) {
        const double margin = 0.15 * std::min(width, height);
        const bool inside = std::abs(u) < 0.5 * width - margin && std::abs(v) < 0.5 * height - margin;
        const bool bar = std::fmod(v + 1000.0 * height, 0.2 * height) < 0.06 * height;
        rgb[0] = rgb[1] = rgb[2] = inside && bar ? 255 : 0;
    };
}

/// Draws the photo with 4 x 4 samples a pixel, so that its edges are smooth as a scan's are.
inline void drawPhoto(Page8& page, const Photo& photo)
{
    const double a = photo.degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    const double reach = 0.5 * std::hypot(photo.width, photo.height) + 2;
    const int32_t x0 = std::max(0, int32_t(photo.centreX - reach)),
                  x1 = std::min(page.width, int32_t(photo.centreX + reach) + 1);
    const int32_t y0 = std::max(0, int32_t(photo.centreY - reach)),
                  y1 = std::min(page.height, int32_t(photo.centreY + reach) + 1);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            double sum[3] = {0, 0, 0};
            int inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const double dx = x + (i + 0.5) / 4 - photo.centreX, dy = y + (j + 0.5) / 4 - photo.centreY;
                    const double u = dx * c + dy * s, v = -dx * s + dy * c;
                    uint8_t rgb[3] = {0, 0, 0};
                    if (std::abs(u) < 0.5 * photo.width && std::abs(v) < 0.5 * photo.height) {
                        photo.texture(u, v, rgb);
                        ++inside;
                    } else {
                        rgb[0] = rgb[1] = rgb[2] = page.at(x, y)[0];
                        if (page.samples == 3) {
                            rgb[1] = page.at(x, y)[1];
                            rgb[2] = page.at(x, y)[2];
                        }
                    }
                    for (int k = 0; k < 3; ++k)
                        sum[k] += rgb[k];
                }
            if (inside == 0)
                continue;
            if (page.samples == 3) {
                for (int k = 0; k < 3; ++k)
                    page.at(x, y)[k] = uint8_t(sum[k] / 16 + 0.5);
            } else {
                page.at(x, y)[0] = uint8_t((77 * sum[0] + 150 * sum[1] + 29 * sum[2]) / 256 / 16 + 0.5);
            }
        }
}

/// The setup of a page.
inline PageSetup setupFor(const Page8& page, int32_t grouping = kGroupPerObject, int32_t lid = 255)
{
    PageSetup setup;
    setup.width = page.width;
    setup.height = page.height;
    setup.depth = page.samples == 3 ? kPageDepthRgb48 : kPageDepthGray16;
    setup.resolution = page.resolution;
    setup.grouping = grouping;
    setup.lidColour = lid;
    return setup;
}

/// Runs the whole analysis on a page in strips of the given height; the analyser keeps the results.
inline PageStatus analysePage(PageAnalyser& analyser, const Page8& page, int32_t grouping = kGroupPerObject,
                              int32_t stripLines = 64, int32_t lid = 255)
{
    const std::vector<uint16_t> rows = to16(page);
    PageStatus status = analyser.begin(setupFor(page, grouping, lid));
    if (status != PageStatus::kOk)
        return status;
    const int64_t stride = int64_t(page.width) * page.samples * 2;
    for (int32_t y = 0; y < page.height; y += stripLines) {
        const int32_t lines = std::min(stripLines, page.height - y);
        status = analyser.addStrip(rows.data() + int64_t(y) * page.width * page.samples, lines, stride);
        if (status != PageStatus::kOk)
            return status;
    }
    status = analyser.endInput();
    if (status != PageStatus::kOk)
        return status;
    return analyser.analyse();
}

} // namespace vortal::test
