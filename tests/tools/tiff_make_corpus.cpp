// tiff-make-corpus FOLDER: writes the cross-check corpus with libtiff into FOLDER, one file per case.

#include "tools/TiffOracle.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tiff-make-corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    // An existing folder is accepted; files of the same case name are overwritten.
    std::filesystem::create_directories(folder);
    int failed = 0;
    for (const vortal::tifftest::TiffCase& c : vortal::tifftest::corpusCases()) {
        const auto path = folder / (c.name() + ".tif");
        // A failed case is reported and counted while the loop goes on, so one run names them all
        // and then exits with 1.
        if (!vortal::tifftest::libtiffWrite(path, c, vortal::tifftest::makePixels(c))) {
            std::fprintf(stderr, "libtiff could not write %s\n", path.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
