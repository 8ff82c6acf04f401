#pragma once

// SANE's own scanimage as the oracle of scans through its test backend, and its PNM read back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vortal::test {

/// The samples of a 16-bit PPM (big-endian) as the engine holds them: 16-bit samples in the machine's
/// order. Empty when the text is no such file.
inline std::vector<uint8_t> ppm16Samples(const std::string& file, int32_t* width, int32_t* height)
{
    std::istringstream in(file);
    std::string magic;
    in >> magic;
    if (magic != "P6")
        return {};
    int32_t maxValue = 0;
    std::string word;
    std::vector<int32_t> numbers;
    while (numbers.size() < 3 && in >> word) {
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        numbers.push_back(std::atoi(word.c_str()));
    }
    if (numbers.size() < 3)
        return {};
    *width = numbers[0];
    *height = numbers[1];
    maxValue = numbers[2];
    in.get(); // the one whitespace before the samples
    if (maxValue != 65535)
        return {};
    const size_t bytes = static_cast<size_t>(*width) * *height * 6;
    std::vector<uint8_t> samples(bytes);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes));
    if (static_cast<size_t>(in.gcount()) != bytes)
        return {};
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const uint16_t value = static_cast<uint16_t>(samples[i] << 8 | samples[i + 1]);
        std::memcpy(&samples[i], &value, 2);
    }
    return samples;
}

/// What SANE's own scanimage scans from the test backend: a 16-bit colour PNM of the window (mm) at dpi.
inline std::string runScanimage(int32_t widthMm, int32_t heightMm, int32_t dpi)
{
    const std::string command = "scanimage -d test:0 --mode Color --depth 16 --resolution " +
                                std::to_string(dpi) + " -l 0 -t 0 -x " + std::to_string(widthMm) + " -y " +
                                std::to_string(heightMm) + " --format=pnm 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

/// Writes the configuration a test case's SANE_CONFIG_DIR names (a dll.conf saying "test" and a test.conf
/// choosing the "Grid" picture) and loads the test backend, kept loaded after sane_exit so that what it leaks
/// is named by its library. Null when the backend cannot be loaded (dlerror says why).
inline void* loadSaneTestBackend(const char* folder)
{
    std::filesystem::create_directories(folder);
    std::ofstream(std::filesystem::path(folder) / "dll.conf") << "test\n";
    std::ofstream(std::filesystem::path(folder) / "test.conf") << "number_of_devices 1\ntest-picture \"Grid\"\n";
    return ::dlopen(VORTAL_SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
}

} // namespace vortal::test
