/*
 * Checks what FrameView paints from NV12 pictures passed to show(). flatNV12 builds a one-colour
 * picture, and paintInto has the view paint over a white image so that any black in the result
 * comes from the view. The tests check how many pictures were converted, the black bands around a
 * fitted picture, that the newest picture replaces the old, and that clear() blanks the view until
 * the next show().
 */
#include "ui/frame_view.h"

#include "offscreen_app.h"

#include <QPainter>
#include <cstring>
#include <gtest/gtest.h>

namespace quillon {
namespace {

// A picture of one colour, given as video-range BT.601 Y, Cb, Cr.
PixelBufferRef flatNV12(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
    // The picture is drawn from a new pool made for exactly this size in NV12, so plane 0 is
    // full-size luma and plane 1 is the half-size interleaved chroma.
    PixelBufferRef picture = PixelBufferPool::make(width, height, PixelFormat::nv12)->draw();
    const Plane& luma = picture->plane(0);
    // Each row is filled only for rowBytes from its bytesPerRow stride, so any padding at a row's
    // end is left as it was.
    for (int row = 0; row < luma.height; ++row) std::memset(luma.data + row * luma.bytesPerRow, y, size_t(luma.rowBytes));
    const Plane& chroma = picture->plane(1);
    for (int row = 0; row < chroma.height; ++row) {
        for (int x = 0; x < chroma.width; ++x) {
            // NV12 stores Cb then Cr for each chroma sample, so sample x takes bytes 2x and 2x+1
            // of its row.
            chroma.data[row * chroma.bytesPerRow + 2 * x] = cb;
            chroma.data[row * chroma.bytesPerRow + 2 * x + 1] = cr;
        }
    }
    return picture;
}

QImage paintInto(FrameView& view, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

TEST(FrameViewTest, DrawsTheNewestPictureFittedOnBlack) {
    offscreenApp();
    FrameView view;
    view.setTargetSize({400, 400});
    view.show(flatNV12(1920, 1080, 81, 90, 240));  // red
    // One show() gives one conversion.
    EXPECT_EQ(view.converted(), 1);
    const QImage shown = paintInto(view, {400, 400});
    // A 1920x1080 picture fitted into 400x400 is 400x225, centred from y 87.5 to 312.5, so row 10
    // lies in the black band above it and (200, 200) lies inside it.
    EXPECT_EQ(shown.pixelColor(200, 10), QColor(Qt::black));  // above the 16:9 picture
    EXPECT_TRUE(near(shown.pixelColor(200, 200), QColor(255, 0, 0), 6)) << shown.pixelColor(200, 200).name().toStdString();

    view.show(flatNV12(1280, 720, 145, 54, 34));  // green
    EXPECT_TRUE(near(paintInto(view, {400, 400}).pixelColor(200, 200), QColor(0, 255, 0), 6));
}

TEST(FrameViewTest, ClearedViewIsBlackUntilTheNextPicture) {
    offscreenApp();
    FrameView view;
    view.show(flatNV12(64, 36, 81, 90, 240));
    view.clear();
    // After clear() the centre is black, even though a red picture was shown just before.
    EXPECT_EQ(paintInto(view, {64, 36}).pixelColor(32, 18), QColor(Qt::black));
    view.show(flatNV12(64, 36, 81, 90, 240));
    EXPECT_TRUE(near(paintInto(view, {64, 36}).pixelColor(32, 18), QColor(255, 0, 0), 6));
}

}  // namespace
}  // namespace quillon
