/*
 * Decodes the banner PNG from the program's resources on the first call to image() and returns
 * that same result to every later caller.
 */
#include "baravel_logo.h"

#include <QImageReader>

namespace quillon::BaravelLogo {

std::optional<QImage> decode(const QString& path) {
    QImageReader reader(path, "png");
    QImage picture = reader.read();
    // A null image means the reader failed.
    if (picture.isNull()) return std::nullopt;
    return picture;
}

const std::optional<QImage>& image() {
    static const std::optional<QImage> logo = decode(":/quillon/baravel_logo.png");
    return logo;
}

}  // namespace quillon::BaravelLogo
