/*
 * Compares one 8-bit plane sample by sample and turns the mean squared error into PSNR against a
 * peak of 255.
 */
#include "plane_psnr.h"

#include <cmath>
#include <limits>

namespace quillon {

double planePsnr(const Plane& expected, const uint8_t* actual, size_t actualBytesPerRow) {
    double squares = 0;
    for (int y = 0; y < expected.height; ++y) {
        const uint8_t* want = expected.data + size_t(y) * expected.bytesPerRow;
        const uint8_t* got = actual + size_t(y) * actualBytesPerRow;
        for (int x = 0; x < expected.rowBytes; ++x) {
            const double difference = double(want[x]) - double(got[x]);
            squares += difference * difference;
        }
    }
    // Identical planes give a zero mean, so they return infinity instead of dividing by zero.
    if (squares == 0) return std::numeric_limits<double>::infinity();
    const double mean = squares / (double(expected.rowBytes) * expected.height);
    // A mean squared error of 1 gives 10·log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace quillon
