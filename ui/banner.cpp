/*
 * Lays out the banner top to bottom: the logo picture at a fixed width, or purple fallback text
 * when the picture is unavailable, then the purple title. Both are centred.
 */
#include "banner.h"

#include "baravel_logo.h"
#include "theme.h"
#include "ui_texts.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillon {

namespace {

constexpr int kTopPadding = 6;
constexpr int kSpacing = 4;

class LogoImage : public QWidget {
public:
    explicit LogoImage(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
        // The height keeps the picture's aspect ratio, rounded to the nearest pixel. For example,
        // a 2000 by 247 picture gives 300 × 247 / 2000 = 37.05, and 37.05 + 0.5 truncates to 37.
        setFixedSize(Banner::kLogoWidth, int(Banner::kLogoWidth * qreal(image.height()) / image.width() + 0.5));
        setAccessibleName(UITexts::kBannerFallback);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The picture is drawn much smaller than its own size, so smooth sampling is turned on.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), image_);
    }

private:
    // This is a reference, not a copy; Banner passes the picture held by BaravelLogo::image(), a
    // function-local static.
    const QImage& image_;
};

QLabel* purpleText(const QString& text, int pixelSize, qreal tracking, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    // Letter spacing is set only when tracking is positive; the fallback logo passes 0 and keeps
    // the font's default spacing.
    if (tracking > 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::purple);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

Banner::Banner(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopPadding, 0, 0);
    layout->setSpacing(kSpacing);
    QWidget* logo = nullptr;
    if (const auto& image = BaravelLogo::image()) {
        logo = new LogoImage(*image, this);
    } else {
        logo = purpleText(UITexts::kBannerFallback, 36, 0, this);
        logo->setObjectName("bannerFallback");
    }
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    // The title is 16 px with 5 px of absolute letter spacing.
    layout->addWidget(purpleText(UITexts::kBannerTitle, 16, 5, this), 0, Qt::AlignHCenter);
}

}  // namespace quillon
