#pragma once

// The input of a file-reading fuzz target, written to a temporary file of its own (one name a process,
// rewritten for every input).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace vortal::fuzz {

/// Writes the input to this process's file named "<stem>-<random><extension>" in the temporary folder;
/// gives the path, or an empty path when the file could not be written whole.
inline std::filesystem::path WriteInputFile(const char* stem, const char* extension, const uint8_t* data,
                                            size_t size)
{
    static const std::string name = [stem, extension] {
        std::random_device random;
        return std::string(stem) + "-" + std::to_string(random()) + extension;
    }();
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return {};
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return {};
    return path;
}

} // namespace vortal::fuzz
