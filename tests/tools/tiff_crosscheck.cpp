// tiff-crosscheck FILE|FOLDER...: reads each TIFF with the engine's codec and with libtiff and prints one
// line per file: "same", "refused <status>" or "differs <what>". Exits non-zero when any file differs.

#include "tools/TiffOracle.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: tiff-crosscheck FILE|FOLDER...\n");
        return 2;
    }
    int differing = 0;
    for (const auto& file : files) {
        const std::string result = vortal::tifftest::crossCheck(file);
        std::printf("%s: %s\n", file.c_str(), result.c_str());
        differing += result.starts_with("differs") ? 1 : 0;
    }
    return differing == 0 ? 0 : 1;
}
