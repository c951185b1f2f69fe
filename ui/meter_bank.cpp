/*
 * Draws up to 16 channel strips side by side, centred in the widget. Each strip has a capsule bar,
 * the channel number, and, when they are set, a name and a mute switch. setLevels records where
 * each bar is and where it is going, then restarts a 100 ms timeline whose ticks interpolate
 * shownLevels_ and repaint only the bar band. The same rectangles from left() and the fixed sizes
 * drive painting, clicks and tooltips, so all three agree. Installing the mute callback adds the
 * switch row to the size hint.
 */
#include "meter_bank.h"

#include "bevel.h"
#include "theme.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

namespace quillon {

namespace {

constexpr int kGap = 3;          // between the parts of a strip
// The rows below the bar stack in this order, with kGap between them, in sizeHint, nameRect and
// muteRect.
constexpr int kNumberHeight = 14;
constexpr int kNameHeight = 13;
constexpr int kMuteWidth = 18;
constexpr int kMuteHeight = 14;

QFont numberFont() {
    QFont font;
    font.setStyleHint(QFont::Monospace);
    font.setFamily("monospace");
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    // A zero height, which is a level of 0, gives an empty path.
    if (rect.height() <= 0) return path;
    // Half the shorter side makes the ends fully round: an 8-wide bar gets radius 4, and a 3-high
    // level gets radius 1.5.
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

MeterBank::MeterBank(QWidget* parent) : QWidget(parent), glide_(new QTimeLine(kAnimationMs, this)) {
    setAccessibleName("Sound levels");
    // 33 ms steps over 100 ms give about three frames per glide.
    glide_->setUpdateInterval(kAnimationStepMs);
    glide_->setEasingCurve(QEasingCurve::Linear);
    connect(glide_, &QTimeLine::valueChanged, this, [this](qreal value) {
        const float t = float(value);
        for (size_t i = 0; i < levels_.size(); ++i) {
            // Linear from the old level to the new one: from 0.2 to 0.6, the bar shows 0.4 at t =
            // 0.5.
            shownLevels_[i] = fromLevels_[i] + (levels_[i] - fromLevels_[i]) * t;
        }
        // Only the bars move; the numbers under them stay.
        update(QRect(0, 0, width(), kBarHeight));
    });
}

// Clamps the count: 0 gives 1 strip and 20 gives 16.
int MeterBank::stripsFor(int shown) { return std::clamp(shown, 1, kMaxStrips); }

QColor MeterBank::levelColour(float level) {
    // Thresholds are inclusive: 0.975 is red, 0.8 is yellow and 0.5 is green.
    if (level >= kRedFrom) return Theme::systemRed;
    if (level >= kYellowFrom) return Theme::systemYellow;
    return Theme::systemGreen;
}

void MeterBank::setLevels(std::span<const float> levels) {
    // Zero-filled, so channels the span lacks read 0. Entries beyond 16 are dropped.
    std::array<float, kMaxStrips> next{};
    std::copy_n(levels.begin(), std::min(levels.size(), next.size()), next.begin());
    // Identical levels leave a running glide alone.
    if (next == levels_) return;
    // Starts from what is on screen, so a glide interrupted halfway carries on from there instead
    // of jumping.
    fromLevels_ = shownLevels_;
    levels_ = next;
    glide_->stop();
    // Rewinding to 0 restarts the full 100 ms even if the timeline was mid-run.
    glide_->setCurrentTime(0);
    glide_->start();
}

void MeterBank::setCount(int count) {
    if (count == count_) return;
    count_ = count;
    update();
}

void MeterBank::setShown(int shown) {
    if (shown == shown_) return;
    shown_ = shown;
    // The strip count changes the width, so the layout must ask again.
    updateGeometry();
    update();
}

void MeterBank::setNames(QStringList names) {
    if (names == names_) return;
    names_ = std::move(names);
    // Names can add or remove the name row, which changes the height.
    updateGeometry();
    update();
}

void MeterBank::setOnEditNames(std::function<void()> onEditNames) { onEditNames_ = std::move(onEditNames); }

void MeterBank::setMuted(uint32_t muted) {
    if (muted == muted_) return;
    muted_ = muted;
    update();
}

void MeterBank::setOnToggleMute(std::function<void(int)> onToggleMute) {
    onToggleMute_ = std::move(onToggleMute);
    // The mute row adds height only once a callback is set.
    updateGeometry();
    update();
}

bool MeterBank::hasNames() const {
    // A list of empty names counts as no names, so the row is neither laid out nor clickable.
    return std::any_of(names_.begin(), names_.end(), [](const QString& name) { return !name.isEmpty(); });
}

// The level being glided to, not the one on screen.
float MeterBank::target(int channel) const { return levels_[size_t(channel)]; }

QSize MeterBank::sizeHint() const {
    // 56 + 3 + 14 = 73. Names add 16 to give 89, and the mute row adds 17 more to give 106.
    int height = kBarHeight + kGap + kNumberHeight;
    if (hasNames()) height += kGap + kNameHeight;
    if (onToggleMute_) height += kGap + kMuteHeight;
    const int n = strips();
    // Four strips are 4×36 + 3×2 = 150 wide.
    return {n * kStripWidth + (n - 1) * kStripSpacing, height};
}

// Centres the strips: a 200-wide bank with a 150-wide hint starts them at 25.
qreal MeterBank::left() const { return (width() - sizeHint().width()) / 2.0; }

QRectF MeterBank::barRect(int strip) const {
    // The bar sits (36 − 8) / 2 = 14 into its strip.
    const qreal x = left() + strip * (kStripWidth + kStripSpacing) + (kStripWidth - kBarWidth) / 2.0;
    return {x, 0, qreal(kBarWidth), qreal(kBarHeight)};
}

QRectF MeterBank::nameRect(int strip) const {
    const qreal x = left() + strip * (kStripWidth + kStripSpacing);
    // The name row starts at 56 + 3 + 14 + 3 = 76.
    return {x, qreal(kBarHeight + kGap + kNumberHeight + kGap), qreal(kStripWidth), qreal(kNameHeight)};
}

QRectF MeterBank::muteRect(int strip) const {
    const qreal x = left() + strip * (kStripWidth + kStripSpacing) + (kStripWidth - kMuteWidth) / 2.0;
    qreal y = kBarHeight + kGap + kNumberHeight + kGap;
    // The mute row is at 76, or at 92 when names are shown.
    if (hasNames()) y += kNameHeight + kGap;
    return {x, y, qreal(kMuteWidth), qreal(kMuteHeight)};
}

void MeterBank::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While the bars glide only they are repainted: the words under them are left alone.
    const bool belowBars = event->rect().bottom() >= kBarHeight;
    for (int strip = 0; strip < strips(); ++strip) {
        // Strips from count_ on are dimmed to 0.3, which paintBar multiplies by its own factor.
        painter.setOpacity(strip < count_ ? 1.0 : kDimmedOpacity);
        paintBar(painter, strip);
        if (belowBars) paintStrip(painter, strip);
    }
}

void MeterBank::paintBar(QPainter& painter, int strip) const {
    const qreal opacity = painter.opacity();
    const QRectF bar = barRect(strip);
    // A dimmed, muted strip draws at 0.3 × 0.35 = 0.105.
    painter.setOpacity(opacity * (isMuted(muted_, strip) ? kMutedBarOpacity : 1.0));
    // Negative levels count as 0. A level of 0.5 fills 28 of the 56 pixels, from the bottom.
    const qreal height = kBarHeight * std::max(0.0f, shownLevels_[size_t(strip)]);
    const QPainterPath level = capsule(QRectF(bar.left(), bar.bottom() - height, bar.width(), height));
    if (painter.opacity() < 1) {
        // The track only where the level is not, so a faded strip fades as one picture.
        painter.fillPath(capsule(bar).subtracted(level), Theme::well);
    } else {
        // Opaque, the level simply covers the track: cheaper than cutting one path out of another,
        // ten times a second.
        painter.fillPath(capsule(bar), Theme::well);
    }
    // The colour follows the target, so it changes at the start of a glide rather than at its end.
    painter.fillPath(level, levelColour(target(strip)));
    // Restores the strip's opacity for the text drawn after the bar.
    painter.setOpacity(opacity);
}

void MeterBank::paintStrip(QPainter& painter, int strip) const {
    const qreal stripLeft = left() + strip * (kStripWidth + kStripSpacing);
    painter.setFont(numberFont());
    painter.setPen(Theme::secondaryLabel);
    painter.drawText(QRectF(stripLeft, kBarHeight + kGap, kStripWidth, kNumberHeight), Qt::AlignCenter,
                     QString::number(strip + 1));

    if (hasNames()) {
        QFont font;
        font.setPixelSize(10);
        painter.setFont(font);
        const QRectF rect = nameRect(strip);
        // Strips beyond the list get no name.
        const QString name = strip < names_.size() ? names_[strip] : QString();
        painter.drawText(rect, Qt::AlignCenter,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, int(rect.width())));
    }
    if (onToggleMute_) paintMute(painter, strip);
}

void MeterBank::paintMute(QPainter& painter, int strip) const {
    const bool muted = isMuted(muted_, strip);
    const QRectF rect = muteRect(strip);
    Bevel bevel{muted ? Theme::red : Theme::raised, 4, false, std::nullopt, 1};
    if (muted) bevel.glow = Theme::red;
    bevel.paint(painter, rect);
    QColor rim = Theme::secondaryLabel;
    // The rim is drawn at half the label colour's own alpha.
    rim.setAlphaF(rim.alphaF() * 0.5f);
    strokeInside(painter, rect, 4, 1, muted ? adjusted(Theme::red, 0.2) : rim);
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(muted ? QColor(Qt::white) : Theme::secondaryLabel);
    painter.drawText(rect, Qt::AlignCenter, "M");
}

void MeterBank::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    for (int strip = 0; strip < strips(); ++strip) {
        // Returns at the first hit, so one click triggers at most one callback.
        if (onToggleMute_ && muteRect(strip).contains(at)) return onToggleMute_(strip);
        // The name row only responds when some name is non-empty, matching where it is painted.
        if (onEditNames_ && hasNames() && nameRect(strip).contains(at)) return onEditNames_();
    }
    // Presses outside every switch and name go to the base class.
    QWidget::mousePressEvent(event);
}

bool MeterBank::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    for (int strip = 0; strip < strips(); ++strip) {
        QString tip;
        if (hasNames() && nameRect(strip).contains(help->pos())) {
            // With an edit callback set, the name row offers editing instead of repeating the
            // name.
            tip = onEditNames_ ? QString("Click to name channels") : names_.value(strip);
        } else if (onToggleMute_ && muteRect(strip).contains(help->pos())) {
            tip = (isMuted(muted_, strip) ? "Unmute channel " : "Mute channel ") + QString::number(strip + 1);
        }
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, this);
            return true;
        }
    }
    // Nothing under the pointer hides any shown tip. Returning true keeps the base class from
    // showing its own.
    QToolTip::hideText();
    event->ignore();
    return true;
}

}  // namespace quillon
