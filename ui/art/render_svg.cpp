// Renders an SVG picture to a PNG of a given size with a transparent background; the build uses
// it for the banner and the icons, so the committed SVGs stay the only source of the artwork.
//
//   render_svg <in.svg> <out.png> <width> <height>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_svg <in.svg> <out.png> <width> <height>\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    if (!svg.isValid() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "render_svg: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
    }
    if (!picture.convertToFormat(QImage::Format_RGBA8888).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "render_svg: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
