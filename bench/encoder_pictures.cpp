#include "encoder_pictures.h"

#include <algorithm>
#include <memory>
#include <random>

namespace quillon {
namespace {

constexpr int kLoop = 32;  // pictures before the motion repeats exactly
constexpr int kTile = 256;

// Two layers of smoothed noise sliding past each other (one diagonally, one to the left), so no
// single motion vector predicts a block, under a still gradient. Wraps after kLoop pictures.
class MovingPictures {
  public:
    MovingPictures() : pool_(PixelBufferPool::make(kBenchWidth, kBenchHeight, PixelFormat::nv12)) {
        std::mt19937 random(7);
        std::vector<uint8_t> noise(kTile * kTile);
        for (auto& sample : noise) sample = uint8_t(random());
        // Averages of four neighbours: vertical ones for the near layer, diagonal for the far.
        near_.resize(kTile * kTile);
        far_.resize(kTile * kTile);
        for (int y = 0; y < kTile; ++y) {
            for (int x = 0; x < kTile; ++x) {
                int vertical = 0;
                int diagonal = 0;
                for (int d = 0; d < 4; ++d) {
                    vertical += noise[((y + d) % kTile) * kTile + x];
                    diagonal += noise[((y + d) % kTile) * kTile + (x + d) % kTile];
                }
                near_[y * kTile + x] = uint8_t(vertical / 4);
                far_[y * kTile + x] = uint8_t(diagonal / 4);
            }
        }
        for (int t = 0; t < kLoop; ++t) pictures_.push_back(draw(t));
    }

    const PixelBufferRef& operator[](int64_t index) const {
        return pictures_[size_t(index % kLoop)];
    }

  private:
    PixelBufferRef draw(int t) {
        auto picture = pool_->draw();
        picture->attachments = {1, 1, 1, false};
        const int step = kTile / kLoop;
        const Plane& luma = picture->plane(0);
        for (int y = 0; y < kBenchHeight; ++y) {
            uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
            for (int x = 0; x < kBenchWidth; ++x) {
                const int a = near_[((y + step * t) % kTile) * kTile + (x + step * t) % kTile];
                const int b = far_[(y % kTile) * kTile + (x + kTile * kLoop - step * t) % kTile];
                row[x] = uint8_t(16 + (a + b) * 3 / 8 + x * 30 / kBenchWidth);
            }
        }
        const Plane& chroma = picture->plane(1);
        for (int y = 0; y < chroma.height; ++y) {
            uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
            for (int x = 0; x < chroma.width; ++x) {
                row[2 * x] = uint8_t(
                    near_[((2 * y + step * t) % kTile) * kTile + (2 * x + step * t) % kTile] / 2 +
                    64);
                row[2 * x + 1] = uint8_t(96 + x * 64 / chroma.width);
            }
        }
        return picture;
    }

    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<uint8_t> near_;
    std::vector<uint8_t> far_;
    std::vector<PixelBufferRef> pictures_;
};

const MovingPictures& movingPictures() {
    static const MovingPictures pictures;
    return pictures;
}

// A desktop: flat panels with rows of small high-contrast glyph blocks (text), and one window
// whose contents scroll by a line every picture, as a document or a timeline does.
class ScreenPictures {
  public:
    ScreenPictures() : pool_(PixelBufferPool::make(kBenchWidth, kBenchHeight, PixelFormat::nv12)) {
        for (int t = 0; t < kLoop; ++t) pictures_.push_back(draw(t));
    }

    const PixelBufferRef& operator[](int64_t index) const {
        return pictures_[size_t(index % kLoop)];
    }

  private:
    static uint8_t glyph(int x, int y) {
        // 8 x 16 cells, some filled by a hash of the cell: dark strokes on a light page.
        const int cx = x / 8, cy = y / 16, px = x % 8, py = y % 16;
        const unsigned h = unsigned(cx * 7919 + cy * 104729) * 2654435761u;
        if (py < 3 || py > 12 || px == 7 || (h >> 28) < 3) return 235;
        return ((h >> (px + (py % 4) * 4)) & 1) ? 30 : 235;
    }

    PixelBufferRef draw(int t) {
        auto picture = pool_->draw();
        picture->attachments = {1, 1, 1, false};
        const Plane& luma = picture->plane(0);
        for (int y = 0; y < kBenchHeight; ++y) {
            uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
            for (int x = 0; x < kBenchWidth; ++x) {
                const bool window = x >= 320 && x < 1600 && y >= 160 && y < 920;
                if (y < 40)
                    row[x] = 60;  // menu bar
                else if (window)
                    row[x] = glyph(x - 320, y - 160 + 16 * t);
                else
                    row[x] = uint8_t(90 + y * 40 / kBenchHeight);  // desktop
            }
        }
        const Plane& chroma = picture->plane(1);
        for (int y = 0; y < chroma.height; ++y) {
            uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
            for (int x = 0; x < chroma.width; ++x) {
                row[2 * x] = uint8_t(y < 20 ? 140 : 128);
                row[2 * x + 1] = 128;
            }
        }
        return picture;
    }

    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<PixelBufferRef> pictures_;
};

const ScreenPictures& screenPictures() {
    static const ScreenPictures pictures;
    return pictures;
}

}  // namespace

const PixelBufferRef& noisePicture(int64_t index) { return movingPictures()[index]; }
const PixelBufferRef& desktopPicture(int64_t index) { return screenPictures()[index]; }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace quillon
