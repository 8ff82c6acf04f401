// The command-line client as a user runs it: the real program, its exit codes and messages, and the files
// it writes read back by libjpeg, libpng and libtiff.

#include "ClientPictures.h"
#include "SystemFixture.h"
#include "support/BmpBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vortal::test {
namespace {

using namespace std::chrono_literals;

// The default exit of -1 matches none of the codes the tests expect, so a run whose pipe could not
// be made fails its test instead of passing for a success.
struct ClientRun
{
    // The program's own code from 0 to 255, or 128 plus the signal number when a signal ended it:
    // a kill by signal 9 reads as 137.
    int exit = -1;
    std::string output; ///< standard output and standard error together
    double seconds = 0;
};

/// What the program has written so far.
using Peek = std::function<std::string()>;

/// Runs vortal-scan with the arguments; `during` runs with its process id once it has started.
ClientRun runClient(const std::vector<std::string>& args, const std::function<void(pid_t, const Peek&)>& during = {},
                    rlim_t fileSizeLimit = RLIM_INFINITY)
{
    ClientRun run;
    // Both ends carry close-on-exec, so the program does not inherit them under their own numbers.
    // The copies that dup2 makes on descriptors 1 and 2 lack the flag and stay open through execv.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    // These strings own the bytes that argv points to, so nothing may be added to the vector once
    // the pointers are taken. Everything is built before the fork because the child of a process
    // with other threads could find the heap locked and hang on an allocation.
    std::vector<std::string> all = {VORTAL_SCAN_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // The child sends both streams into one pipe, so messages and errors arrive in the order they
    // were written. If execv returns, it failed: _exit ends the child with 127 without running the
    // test program's exit handlers or flushing its copied buffers a second time.
    if (child == 0) {
        if (fileSizeLimit != RLIM_INFINITY) {
            // Writes past the limit fail (EFBIG) instead of raising SIGXFSZ.
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are the same, so the program cannot raise its own limit again
            // without privilege. The limit and the ignored signal both survive execv.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Guards run.output while the reader appends to it and `during` peeks at it from the calling
    // thread.
    std::mutex outputMutex;
    // Drains the pipe while the program runs. Without it, a program that writes more than the pipe
    // holds would block, and waitpid would wait for it without end. The loop stops when read
    // returns 0, which happens once the last write end is closed; that is why the parent closes
    // its own end first.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            const std::scoped_lock lock(outputMutex);
            run.output.append(buffer, size_t(got));
        }
    });
    // Runs on the calling thread before waitpid. Until then the child is not reaped, so its
    // process id cannot pass to another process and a signal sent from here cannot hit a stranger,
    // even if the program has already ended.
    if (during)
        during(child, [&] {
            // Hands back a copy made under the lock, so the caller can search it while the reader
            // goes on appending.
            const std::scoped_lock lock(outputMutex);
            return run.output;
        });
    int status = 0;
    ::waitpid(child, &status, 0);
    // Taken before the join, so the time covers the process from just before the fork to its end
    // and leaves out the reading of what remains in the pipe.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // After the join the output is complete and has one owner again, so it can be returned without
    // the lock.
    reader.join();
    ::close(pipeFds[0]);
    // The shell's convention. It makes 130 ambiguous, since death by SIGINT (128 + 2) gives the
    // same number as a program that answers 130 itself; a test that must tell them apart also has
    // to check the output. Death by SIGTERM would give 143.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a client is started on it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// A TIFF written by libtiff: bits 8 or 16, samples 1 or 3, pixels from the formula (0..1), 100 dpi.
void writeTiff(const std::filesystem::path& file, int width, int height, int bits, int samples,
               const std::function<double(int, int, int)>& value)
{
    // This handler belongs to the whole process, so libtiff's warnings stay silent for later tests
    // too.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    // A failed ASSERT leaves just this function. The calling test goes on, with the failure
    // recorded.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // With one sample, 0 is black and the largest value white, so the formula's 0..1 means dark to
    // light in grey files as in colour ones.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Tests rely on this figure: asked for 50 dpi, the client must halve a 240 x 160 file to 120 x
    // 80.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
    // One row in bytes: 240 pixels of 3 samples at 16 bits take 240 x 3 x 2 = 1440.
    std::vector<uint8_t> row(size_t(width) * size_t(samples) * size_t(bits / 8));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                const double v = std::clamp(value(x, y, c), 0.0, 1.0);
                // Counts samples, not bytes. It is doubled below for 16 bits: the green of pixel 2
                // in an RGB row is sample 7, at byte 14.
                const size_t at = size_t(x) * size_t(samples) + size_t(c);
                if (bits == 16) {
                    const auto s = static_cast<uint16_t>(std::lround(v * 65535));
                    // The row is a byte buffer, so the sample is copied in rather than stored
                    // through a cast pointer. It stays in the machine's byte order, which is what
                    // libtiff expects from its caller.
                    std::memcpy(&row[at * 2], &s, 2);
                } else {
                    row[at] = static_cast<uint8_t>(std::lround(v * 255));
                }
            }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

/// A picture with soft gradients in the upper half and four saturated patches (red, green, blue, yellow) in
/// the lower half; channel 3 asks for the grey of the gradient everywhere.
double scene(int x, int y, int c, int width, int height)
{
    // Integer division splits the picture: at height 160, row 79 gives 0 (gradient) and row 80
    // gives 1 (patches). Channel 3 fails the second test and so falls through to the gradient in
    // every row.
    if ((y * 2 / height) == 1 && c < 3) {
        static constexpr double kPatches[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
        // Strong channels get 0.9 and weak ones 0.1. The column picks the patch: at width 240 each
        // is 60 pixels wide, so x = 59 is red and x = 60 is green.
        return 0.1 + 0.8 * kPatches[x * 4 / width][c];
    }
    // The value ignores the channel, so the gradient is neutral grey. At 240 x 160, the pixel
    // (120, 40) gets 0.1 + 0.8 x (0.5 x 0.6 + 0.25 x 0.4) = 0.42.
    return 0.1 + 0.8 * (double(x) / width * 0.6 + double(y) / height * 0.4);
}

/// The luminance correlation that colour inputs reach through the print chain. A file's samples enter the chain as
/// a scanner's raw samples do: the default highlight (27: automatic exposure is off) stretches them (x 1.26 on the
/// layout test's picture), the file's print matrix mixes them (rows summing to 1.16, crosstalk up to 0.29) and the
/// standard gamma encodes them, each channel clipped at white. Each step alone keeps the correlation at 0.966 to
/// 0.992; together they clip the saturated patches (red 0.90/0.10/0.10 comes out 1.00/0.33/0.43, green
/// 0.10/0.90/0.10 as 0/1/0) while the grey ramp beside them brightens (0.24 to 0.63), which leaves 0.74 on the
/// layout test's picture (a plain model of the three steps gives the same) and 0.95 on the BMP's gradients. The
/// grey inputs keep 0.97: one curve for all channels keeps their order.
constexpr double kColourCorrelationFloor = 0.70;
constexpr double kGreyCorrelation = 0.97;

// The base fixture sets up the settings file, the temporary folder and the SANE configuration
// through the environment. The client sees them because execv hands on the test's own environment.
class VortalScan : public SystemTest
{
protected:
    // Joins names without creating anything, so "nowhere/out.jpg" stands for a folder that does
    // not exist.
    std::filesystem::path path(const std::string& name) const { return scratch() / name; }

    /// True when nothing but the engine's own private folder stands in $TMPDIR (no client folder, no
    /// temporary file) and no hidden file beside the output.
    bool nothingLeft(const std::filesystem::path& outputFolder) const
    {
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. Entries with other names are passed over, the engine's folder among them.
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp))
            if (entry.path().filename().string().rfind("vortal-scan-", 0) == 0)
                return false;
        // Looks at the folder itself and not into its subfolders, so the caller must pass the
        // folder the output was to go to.
        for (const auto& entry : std::filesystem::directory_iterator(outputFolder))
            if (entry.path().filename().string().rfind(".vortal-scan-", 0) == 0)
                return false;
        return true;
    }
};

TEST_F(VortalScan, HelpIsAManualPageAndVersionAnswers)
{
    const ClientRun help = runClient({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* heading : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "--input", "--region"})
        EXPECT_NE(help.output.find(heading), std::string::npos) << heading;
    const ClientRun version = runClient({"-V"});
    EXPECT_EQ(version.exit, 0);
    // The match must be at position 0: the program's name opens the answer, with no warning before
    // it.
    EXPECT_EQ(version.output.rfind("vortal-scan ", 0), 0u) << version.output;
}

TEST_F(VortalScan, UsageErrorsAreToldOnALineAndAnswer2WithNothingWritten)
{
    // A sound input file, so that a case which names it fails for its own mistake and not for a
    // bad picture.
    writeBytes(path("in.bmp"), makeBmp(BmpLayout{}));
    std::filesystem::create_directory(path("folder"));
    const std::string in = path("in.bmp").string(), out = path("out.jpg").string();
    struct Case
    {
        std::vector<std::string> args;
        std::string told;
    };
    // The expected text is a part of the message and may stand anywhere in the output. Cases avoid
    // a second mistake that could be told first: the one that names a folder as its output also
    // gives --format, since a folder has no extension to tell the type from.
    const Case cases[] = {
        {{"--bogus"}, "vortal-scan: bad option: unknown option '--bogus'"},
        {{"--input", in}, "no output file"},
        {{"--input", in, "-o", path("out.xyz").string()}, "cannot tell the file type"},
        {{"--input", in, "-o", out, "--format", "webp"}, "--format is bmp"},
        {{"--input", in, "-o", out, "--quality", "0"}, "--quality needs"},
        {{"--input", in, "-o", out, "--resolution", "12x"}, "--resolution needs"},
        {{"--input", in, "-o", out, "--mode", "sepia"}, "--mode is Color"},
        {{"--input", in, "-o", out, "--media", "film"}, "--media is print"},
        {{"--input", in, "-o", out, "-l", "-3"}, "-l needs a length"},
        {{"--input", in, "-o", out, "-l", "3", "--region", "full"}, "do not go with --region"},
        {{"--input", in, "-d", "test:0", "-o", out}, "does not go with -d"},
        {{"--input", in, "-o", out, "extra"}, "unexpected argument 'extra'"},
        {{"--input", in, "--preview", "-o", out, "--format", "png"}, "--preview writes a BMP file"},
        {{"--input", path("missing.tif").string(), "-o", out}, "cannot read '" + path("missing.tif").string() + "': no such file"},
        {{"--input", path("folder").string(), "-o", out}, "it is a folder"},
        {{"--input", in, "-o", path("nowhere/out.jpg").string()}, "no folder"},
        {{"--input", in, "-o", path("folder").string() + "/", "--format", "jpeg"}, "it is a folder"},
        {{"--input", in, "-o", in, "--format", "bmp"}, "it is the input file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.told);
        const ClientRun run = runClient(k.args);
        EXPECT_EQ(run.exit, 2) << run.output;
        EXPECT_NE(run.output.find(k.told), std::string::npos) << run.output;
        // The scratch folder is shared by the whole loop, so an out.jpg left by one case would
        // fail the ones after it as well.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_TRUE(nothingLeft(scratch()));
}

TEST_F(VortalScan, AFileTheSourcesRefuseAnswers3WithTheEnginesReason)
{
    std::vector<std::pair<std::string, std::string>> bad;
    BmpLayout rle;
    rle.compression = 1;
    bad.emplace_back("rle.bmp", makeBmp(rle));
    BmpLayout eight;
    eight.bitCount = 8;
    bad.emplace_back("palette.bmp", makeBmp(eight));
    // The file header takes 14 bytes and the info header 40, so a cut at 40 bytes ends the file
    // inside the info header, before any pixel.
    std::string cut = makeBmp(BmpLayout{});
    bad.emplace_back("cut.bmp", cut.substr(0, 40));
    bad.emplace_back("text.bmp", "not a picture at all");
    for (const auto& [name, bytes] : bad)
        writeBytes(path(name), bytes);
    // TIFFs the sources cannot describe: 8-bit RGBA, 1-bit, a palette.
    writeTiff(path("rgba.tif"), 8, 8, 8, 1, [](int, int, int) { return 0.5; });
    {
        // Written by hand because writeTiff has no way to declare an extra sample.
        TIFF* tif = TIFFOpen(path("rgba.tif").c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        // Declares the fourth sample as alpha. libtiff takes this tag as a count followed by an
        // array.
        const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        // Eight pixels of four bytes. The 1-bit file below uses the same buffer: its rows need a
        // single byte, so the rest is not read.
        std::vector<uint8_t> row(32, 0x80);
        for (uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFClose(tif);
        tif = TIFFOpen(path("bilevel.tif").c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        for (uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFClose(tif);
    }
    for (const char* name : {"rle.bmp", "palette.bmp", "cut.bmp", "text.bmp", "rgba.tif", "bilevel.tif"}) {
        SCOPED_TRACE(name);
        const ClientRun run = runClient({"--input", path(name).string(), "-o", path("out.png").string()});
        EXPECT_EQ(run.exit, 3) << run.output;
        EXPECT_NE(run.output.find("vortal-scan: cannot use '" + path(name).string() + "' as a scan source"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("(engine error 3)"), std::string::npos);
        // The expected reason follows the file's name: the two .tif files must be refused as
        // TIFFs, and the rest, plain text included, with the BMP sentence.
        const bool tiff = std::string(name).find("tif") != std::string::npos;
        EXPECT_NE(run.output.find(tiff ? "as a TIFF: " : "Bad BMP file (must be valid 24-bit BMP file)."),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
    EXPECT_TRUE(nothingLeft(scratch()));
}

TEST_F(VortalScan, APreviewOfABmpIsWrittenTopDownAtTheFilesSizeInColour)
{
    BmpLayout layout;
    // An odd width makes the row padding matter: 101 pixels take 303 bytes, padded to 304.
    layout.width = 101;
    layout.height = 60;
    layout.xPelsPerMeter = layout.yPelsPerMeter = 3937; // 100 dpi
    writeBytes(path("page.bmp"), makeBmp(layout, [](int32_t x, int32_t, uint8_t bgr[3]) {
        bgr[0] = x < 50 ? 0 : 220; // left red, right blue
        bgr[1] = 20;
        bgr[2] = x < 50 ? 220 : 0;
    }));
    const ClientRun run = runClient({"--input", path("page.bmp").string(), "--preview", "-o", path("bed.bmp").string(), "-p"});
    ASSERT_EQ(run.exit, 0) << run.output;
    EXPECT_NE(run.output.find("preview 100%"), std::string::npos) << run.output;
    const std::optional<std::string> bytes = readFile(path("bed.bmp"));
    // 54 bytes are the two BMP headers. The check comes first because the reads below take fixed
    // offsets and would run past a shorter file.
    ASSERT_TRUE(bytes && bytes->size() > 54);
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    // Width, height and bit count stand at bytes 18, 22 and 28 of a BMP file. They are copied out
    // because the 4-byte fields are not aligned there.
    std::memcpy(&width, bytes->data() + 18, 4);
    std::memcpy(&height, bytes->data() + 22, 4);
    std::memcpy(&bits, bytes->data() + 28, 2);
    EXPECT_EQ(width, 101);
    // A negative height is how a BMP says that its first stored row is the top one.
    EXPECT_EQ(height, -60) << "top-down";
    ASSERT_EQ(bits, 24);
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    // The exact size, 54 + 304 x 60 = 18294 bytes, shows that the rows are padded and that nothing
    // follows them.
    ASSERT_EQ(bytes->size(), 54 + stride * 60);
    // Row y is read straight from the front because the file is top-down. Channels are in BMP
    // order: 0 is blue, 2 is red.
    const auto pixel = [&](int x, int y, int c) { return uint8_t((*bytes)[54 + size_t(y) * stride + size_t(x) * 3 + size_t(c)]); };
    EXPECT_GT(pixel(10, 30, 2), pixel(10, 30, 0) + 60) << "red stays red";
    EXPECT_GT(pixel(90, 30, 0), pixel(90, 30, 2) + 60) << "blue stays blue";
    EXPECT_TRUE(nothingLeft(scratch()));
}


// --- The whole road: capture, render, final, save --------------------------------------------------------

TEST_F(VortalScan, TheReadmeCommandTurnsTheChartIntoAJpegOfItsSizeInColour)
{
    const std::filesystem::path chart = std::filesystem::path(VORTAL_SOURCE_DIR) / "examples" / "chart.tif";
    // The relative name given to -o must land in the scratch folder, and the client inherits the
    // working directory. The change holds for the whole process and is not undone here.
    std::filesystem::current_path(scratch());
    const ClientRun run = runClient({"--input", chart.string(), "-o", "chart.jpg"});
    ASSERT_EQ(run.exit, 0) << run.output;
    const Picture jpeg = readJpeg(scratch() / "chart.jpg");
    ASSERT_TRUE(jpeg.ok());
    EXPECT_EQ(jpeg.width, 400);
    EXPECT_EQ(jpeg.height, 300);
    ASSERT_EQ(jpeg.channels, 3);
    // The six saturated patches of the first row keep their strong channels above their weak ones.
    static constexpr int kPatches[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The extra 10 in each direction keeps the sample off the patch's edge, where JPEG
        // compression mixes neighbouring colours.
        const std::vector<double> mean = jpeg.mean(20 + 60 * i + 10, 15 + 10, 30, 20);
        // Starting values that the first channel of each kind replaces. For yellow, the lower of
        // red and green must beat blue by more than 0.3, so a patch that has lost one of its two
        // strong channels fails.
        double strongWeakest = 1.0, weakStrongest = 0.0;
        for (int c = 0; c < 3; ++c) {
            if (kPatches[i][c] != 0)
                strongWeakest = std::min(strongWeakest, mean[size_t(c)]);
            else
                weakStrongest = std::max(weakStrongest, mean[size_t(c)]);
        }
        EXPECT_GT(strongWeakest, weakStrongest + 0.3) << "patch " << i << " lost its colour";
    }
    // The black text on white stays black on white: a print is never inverted.
    EXPECT_GT(jpeg.mean(300, 205, 80, 20)[1], 0.8);
    EXPECT_LT(jpeg.mean(28, 208, 4, 8)[1], 0.3) << "the stem of the T of TEST";
}

TEST_F(VortalScan, TiffsOfEachLayoutGoToEachFormatKeepingPictureAndColour)
{
    struct Input
    {
        const char* name;
        int bits, samples;
    };
    const Input inputs[] = {{"rgb8.tif", 8, 3}, {"rgb16.tif", 16, 3}, {"grey8.tif", 8, 1}, {"grey16.tif", 16, 1}};
    const int width = 240, height = 160;
    for (const Input& in : inputs) {
        // Grey files ask for channel 3, the gradient over the whole height; colour files get the
        // patches in the lower half.
        writeTiff(path(in.name), width, height, in.bits, in.samples,
                  [&](int x, int y, int c) { return scene(x, y, in.samples == 1 ? 3 : c, width, height); });
        // The reference is read back from the file, so it holds the rounding of the file's own bit
        // depth.
        const Picture source = readTiff(path(in.name));
        for (const char* out : {"out.png", "out.tif", "out.jpg"}) {
            SCOPED_TRACE(std::string(in.name) + " -> " + out);
            // The output names are used again for each input. Without the removal, a file from the
            // input before could pass for this run's result.
            std::filesystem::remove(path(out));
            // Half the file's resolution: the output is half its size.
            const ClientRun run = runClient({"--input", path(in.name).string(), "--resolution", "50", "-o", path(out).string()});
            ASSERT_EQ(run.exit, 0) << run.output;
            const Picture picture = readPicture(path(out));
            ASSERT_TRUE(picture.ok());
            EXPECT_NEAR(picture.width, width / 2, 1);
            EXPECT_NEAR(picture.height, height / 2, 1);
            EXPECT_GE(lumaCorrelation(source, picture), in.samples == 1 ? kGreyCorrelation : kColourCorrelationFloor);
            if (in.samples == 1) {
                // Grey stays grey: one channel, or three equal ones.
                for (int y = 0; y < picture.height && picture.channels == 3; y += 7)
                    for (int x = 0; x < picture.width; x += 7)
                        ASSERT_NEAR(picture.at(x, y, 0), picture.at(x, y, 2), 0.03) << x << "," << y;
            } else {
                ASSERT_EQ(picture.channels, 3);
                for (int p = 0; p < 4; ++p) {
                    // A small square in the middle of patch p. In a 120 x 80 picture, patch 1
                    // covers columns 30 to 59 and the sample starts at column 38, row 54.
                    const std::vector<double> mean = picture.mean(p * picture.width / 4 + 8, picture.height * 3 / 4 - 6, 12, 12);
                    // The patches are red, green, blue and yellow, so the first three have their
                    // own number as the strongest channel. Yellow has two: red stands for it, and
                    // the condition below leaves green out, so red is compared with blue alone.
                    const int strongest = p == 3 ? 0 : p;
                    for (int c = 0; c < 3; ++c) {
                        if (c != strongest && !(p == 3 && c == 1)) {
                            EXPECT_GT(mean[size_t(strongest)], mean[size_t(c)] + 0.2) << "patch " << p;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(VortalScan, AnImagePropertyPutBeforeTheSaveOfTheWholeBedLeavesNoErrorBehind)
{
    // The whole bed of a file is saved: its own image, which has no screen or thumbnail level of its own
    // until a property change asks the engine to render it.
    const int width = 240, height = 160;
    writeTiff(path("rgb16.tif"), width, height, 16, 3, [&](int x, int y, int c) { return scene(x, y, c, width, height); });
    const Picture source = readTiff(path("rgb16.tif"));
    // Grey mode, quality, both together, and colour mode named outright, each in a run of its own.
    const std::vector<std::vector<std::string>> puts = {
        {"--mode", "Gray"}, {"--quality", "90"}, {"--mode", "Gray", "--quality", "60"}, {"--mode", "Color"}};
    for (const std::vector<std::string>& put : puts) {
        SCOPED_TRACE(put[1]);
        std::filesystem::remove(path("out.jpg"));
        // No --resolution is given, so the output must keep the file's 240 x 160 pixels.
        std::vector<std::string> arguments = {"--input", path("rgb16.tif").string(), "-o", path("out.jpg").string()};
        arguments.insert(arguments.end(), put.begin(), put.end());
        const ClientRun run = runClient(arguments);
        ASSERT_EQ(run.exit, 0) << run.output;
        const Picture picture = readPicture(path("out.jpg"));
        ASSERT_TRUE(picture.ok());
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        // A colour picture through the print chain, grey or not.
        EXPECT_GE(lumaCorrelation(source, picture), kColourCorrelationFloor);
    }
}

TEST_F(VortalScan, ABottomUpBmpOfOddWidthGoesToPngAsItIs)
{
    BmpLayout layout;
    layout.width = 101;
    layout.height = 80;
    layout.xPelsPerMeter = layout.yPelsPerMeter = 3937;
    // The same formula fills the file and the reference picture. At 101 x 80 its channels stay
    // within a byte: blue reaches 230, green 188, and red falls to 100.
    const auto pixel = [](int32_t x, int32_t y, uint8_t bgr[3]) {
        bgr[0] = static_cast<uint8_t>(30 + x * 2);
        bgr[1] = static_cast<uint8_t>(30 + y * 2);
        bgr[2] = static_cast<uint8_t>(200 - x);
    };
    writeBytes(path("odd.bmp"), makeBmp(layout, pixel));
    const ClientRun run = runClient({"--input", path("odd.bmp").string(), "-o", path("odd.png").string()});
    ASSERT_EQ(run.exit, 0) << run.output;
    const Picture png = readPng(path("odd.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width, 101);
    EXPECT_EQ(png.height, 80);
    Picture source;
    source.width = 101;
    source.height = 80;
    source.channels = 3;
    for (const uint8_t v : bmpPicture(layout, pixel))
        source.samples.push_back(v / 255.0);
    // Swaps the first and third sample of each pixel, because the reference has to be in the order
    // that the PNG is read in.
    for (size_t i = 0; i < source.samples.size(); i += 3)
        std::swap(source.samples[i], source.samples[i + 2]); // BGR to RGB
    EXPECT_GE(lumaCorrelation(source, png), kColourCorrelationFloor);
    // In column 5 the source has red 195 and blue 40. Mirrored, that place would show red 105 and
    // blue 220, and swapped channels would turn the order round too.
    EXPECT_GT(png.at(5, 40, 0), png.at(5, 40, 2)) << "red on the left, not mirrored or swapped";
    // The source's green is 180 in row 75 and 40 in row 5, so a flipped picture would fail here.
    EXPECT_GT(png.at(40, 75, 1), png.at(40, 5, 1) + 0.1) << "green grows downwards: not upside down";
}

TEST_F(VortalScan, DocumentLineartOfTextOnWhiteDiffersFromTheThresholdedPageInAtMostHalfAPercent)
{
    const int width = 400, height = 200;
    // Black bars of text-like strokes on white.
    const auto ink = [](int x, int y) { return (y / 12) % 2 == 1 && (x / 5) % 3 != 2 && x > 20 && x < 380; };
    writeTiff(path("text.tif"), width, height, 8, 1, [&](int x, int y, int) { return ink(x, y) ? 0.05 : 0.95; });
    const ClientRun run = runClient({"--input", path("text.tif").string(), "--media", "document", "--mode", "Lineart",
                                     "-o", path("text.png").string()});
    ASSERT_EQ(run.exit, 0) << run.output;
    const Picture png = readPng(path("text.png"));
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, height);
    int64_t differ = 0;
    // Each comparison adds 0 or 1, counting the pixels whose side of the 0.5 threshold differs
    // from the ink formula.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differ += (png.luminance(x, y) < 0.5) != ink(x, y);
    // Of 80000 pixels, at most 400 may differ.
    EXPECT_LE(double(differ) / (double(width) * height), 0.005) << differ << " pixels differ";
}

TEST_F(VortalScan, OddNamesGoInAsTheyStand)
{
    const std::filesystem::path chart = std::filesystem::path(VORTAL_SOURCE_DIR) / "examples" / "chart.bmp";
    // execv passes each name as one argument without a shell, so blanks and the line break need no
    // quoting.
    const char* names[] = {"with blanks.bmp", "-leading dash.bmp", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.bmp", "line\nbreak.bmp",
                           "looks like a tif.bmp"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(chart, path(name), std::filesystem::copy_options::overwrite_existing);
        // The name keeps its inner .bmp and ends in .png, so the client has to take the type from
        // the last extension.
        const std::filesystem::path out = path(std::string("out ") + name + ".png");
        const ClientRun run = runClient({"--input", path(name).string(), "-o", out.string()});
        EXPECT_EQ(run.exit, 0) << run.output;
        const Picture png = readPng(out);
        EXPECT_EQ(png.width, 400);
        EXPECT_EQ(png.height, 300);
    }
    EXPECT_TRUE(nothingLeft(scratch()));
}

TEST_F(VortalScan, ACtrlCMidSaveEndsTheRunWithin1SecondWith130AndNothingAtTheOutput)
{
    // A large file: its final scan and save take far longer than the signal takes to come.
    writeTiff(path("large.tif"), 4000, 3000, 16, 3, [](int x, int y, int c) { return ((x + y + c) % 97) / 97.0; });
    // Both signals must give 130 and the same message. For SIGTERM the code alone shows that the
    // client ended by itself, as death by that signal would read 143.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::chrono::steady_clock::time_point sent;
        bool saving = false;
        const ClientRun run = runClient({"--input", path("large.tif").string(), "-o", path("large.png").string(), "-v"},
                                        [&](pid_t child, const Peek& peek) {
                                            // If the message does not come within 60 seconds the
                                            // loop ends and the signal is sent all the same, so
                                            // the run finishes and the check on `saving` reports
                                            // the failure.
                                            const auto limit = std::chrono::steady_clock::now() + 60s;
                                            while (!saving && std::chrono::steady_clock::now() < limit) {
                                                // The -v argument makes the client announce the
                                                // save, and that line is what the signal waits for.
                                                saving = peek().find("saving '") != std::string::npos;
                                                std::this_thread::sleep_for(5ms);
                                            }
                                            // Gives the save time to get under way after its
                                            // announcement, so the signal arrives in the middle of
                                            // it.
                                            std::this_thread::sleep_for(200ms);
                                            sent = std::chrono::steady_clock::now();
                                            ::kill(child, signal);
                                        });
        // Taken after runClient has returned, so the interval includes reaping the process and
        // joining the reader. The client itself took no longer than what is measured.
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(saving) << run.output;
        EXPECT_EQ(run.exit, 130) << run.output;
        EXPECT_NE(run.output.find("vortal-scan: stopped: cancelled"), std::string::npos) << run.output;
        EXPECT_LT(std::chrono::duration<double>(ended - sent).count(), 1.0);
        EXPECT_FALSE(std::filesystem::exists(path("large.png")));
        EXPECT_TRUE(nothingLeft(scratch()));
    }
}

TEST_F(VortalScan, AFullDiskFailsWith1AndLeavesNothing)
{
    const std::filesystem::path chart = std::filesystem::path(VORTAL_SOURCE_DIR) / "examples" / "chart.tif";
    // Files may grow to 64 KiB only (as on a full disk, a write past that fails): the PNG of the chart is
    // larger.
    const ClientRun run = runClient({"--input", chart.string(), "-o", path("full.tif").string()}, {}, 64 << 10);
    EXPECT_EQ(run.exit, 1) << run.output;
    // The message must carry an engine error, but its number is left open.
    EXPECT_NE(run.output.find("(engine error "), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(path("full.tif")));
    EXPECT_TRUE(nothingLeft(scratch()));
    // Only a regular file may stand at -o: the save replaces what is there.
    const ClientRun device = runClient({"--input", chart.string(), "-o", "/dev/null", "--format", "png"});
    EXPECT_EQ(device.exit, 2) << device.output;
    EXPECT_NE(device.output.find("cannot write '/dev/null': it is not a regular file"), std::string::npos) << device.output;
}

// --- Scanners ---------------------------------------------------------------------------------------------

/// The mean distance between the black-white edges along the middle row, in pixels.
double edgeSpacing(const Picture& p)
{
    const int y = p.height / 2;
    std::vector<int> edges;
    // Starts at 1 because each pixel is compared with its left neighbour; an edge is noted at the
    // right one of the pair.
    for (int x = 1; x < p.width; ++x)
        if ((p.luminance(x - 1, y) < 0.5) != (p.luminance(x, y) < 0.5))
            edges.push_back(x);
    // One edge gives no distance. The 0 returned is far from any spacing a test expects, so a
    // blank picture fails.
    if (edges.size() < 2)
        return 0.0;
    // The distances between neighbours add up to last minus first, so the inner edges do not
    // matter beyond their count: edges at 20, 59 and 99 give 79 / 2 = 39.5.
    return double(edges.back() - edges.front()) / double(edges.size() - 1);
}

using VortalScanSane = VortalScan;

// The alias gives these tests a suite name of their own on the same fixture, so they can be
// filtered apart from the rest.
TEST_F(VortalScanSane, TheTestBackendsTenMillimetreGridReachesTheFileFromBothScanners)
{
    // The fixture starts with an empty list of backends, so SANE's test backend has to be named
    // before the client runs.
    writeSaneBackends("test\n");
    // One device, so that test:0 is there to open, showing a grid whose spacing is known in
    // millimetres.
    m_scratch.replaceFile(m_sane / "test.conf", "number_of_devices 1\ntest-picture \"Grid\"\n");
    const ClientRun sane = runClient({"-d", "test:0", "--resolution", "100", "--region", "full", "-o", path("grid.png").string()});
    ASSERT_EQ(sane.exit, 0) << sane.output;
    const Picture grid = readPng(path("grid.png"));
    ASSERT_TRUE(grid.ok());
    // 10 mm at 100 dpi.
    EXPECT_NEAR(edgeSpacing(grid), 100 / 2.54, 1.0);
    EXPECT_TRUE(nothingLeft(scratch()));

    // The simulated scanner's road to a file, and a device that is not there.
    const ClientRun simulated = runClient({"--simulated", "--resolution", "50", "--mode", "Gray", "-o", path("page.png").string()});
    ASSERT_EQ(simulated.exit, 0) << simulated.output;
    EXPECT_TRUE(readPng(path("page.png")).ok());
    // A device that cannot be opened gets the same code and wording as a file that is refused as a
    // source.
    const ClientRun missing = runClient({"-d", "nosuch:device", "-o", path("none.png").string()});
    EXPECT_EQ(missing.exit, 3) << missing.output;
    EXPECT_NE(missing.output.find("vortal-scan: cannot use 'nosuch:device' as a scan source"), std::string::npos)
        << missing.output;
    EXPECT_FALSE(std::filesystem::exists(path("none.png")));
}

} // namespace
} // namespace vortal::test
