#pragma once

// The film characteristic of the density-calibrated negatives, written out in the tests once more so that
// the curves are checked against it: input log10 of a 0..4095 scan value, output log10 of the output
// fraction.

namespace vortal::test {

inline constexpr double kCharX[12] = {1.67, 1.7, 1.86, 1.92, 2.0, 3.08, 3.15, 3.21, 3.27, 3.32, 3.4, 3.415};
inline constexpr double kCharY[12] = {0.0, -0.05, -0.4, -0.55, -0.7, -2.72, -2.84, -2.96, -3.1, -3.2, -3.57, -4.0};
/// The step of the 32 knots over the table's inputs.
inline constexpr double kKnotStep = 0.05629032258064517;

/// The characteristic at x: the straight line between the two table points around it, the end values
/// outside the table.
inline double characteristicAt(double x)
{
    if (x <= kCharX[0])
        return kCharY[0];
    for (int i = 1; i < 12; ++i)
        if (x <= kCharX[i])
            return kCharY[i - 1] + (kCharY[i] - kCharY[i - 1]) * (x - kCharX[i - 1]) / (kCharX[i] - kCharX[i - 1]);
    return kCharY[11];
}

/// The table input whose output is y (the table falls throughout).
inline double characteristicInverse(double y)
{
    for (int i = 1; i < 12; ++i)
        if (y >= kCharY[i])
            return kCharX[i - 1] + (kCharX[i] - kCharX[i - 1]) * (y - kCharY[i - 1]) / (kCharY[i] - kCharY[i - 1]);
    return kCharX[11];
}

} // namespace vortal::test
