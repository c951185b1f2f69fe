#pragma once

#include <QStringList>
#include <QTimeLine>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace quillon {

// A row of level meters, one strip per channel: a bar, the channel number, and optionally the
// channel's name and a mute switch. Height changes glide over 0.1 seconds, as long as the model
// takes between two level updates.
class MeterBank : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxStrips = 16;
    static constexpr int kStripWidth = 36;
    static constexpr int kStripSpacing = 2;
    static constexpr int kBarWidth = 8;
    static constexpr int kBarHeight = 56;
    static constexpr int kAnimationMs = 100;
    static constexpr int kAnimationStepMs = 33;  // 30 frames a second is smooth enough for a level bar
    static constexpr float kRedFrom = 0.975f;
    static constexpr float kYellowFrom = 0.7f;
    static constexpr qreal kDimmedOpacity = 0.3;
    static constexpr qreal kMutedBarOpacity = 0.35;

    explicit MeterBank(QWidget* parent = nullptr);

    // Levels of each channel, 0 to 1; missing channels read 0.
    void setLevels(std::span<const float> levels);
    // Channels that carry sound; strips from `count` on are dimmed.
    void setCount(int count);
    // Strips drawn: at least 1, at most 16.
    void setShown(int shown);
    void setNames(QStringList names);
    void setOnEditNames(std::function<void()> onEditNames);
    // Bit i set: channel i is muted.
    void setMuted(uint32_t muted);
    void setOnToggleMute(std::function<void(int channel)> onToggleMute);

    static int stripsFor(int shown);
    static QColor levelColour(float level);
    static bool isMuted(uint32_t muted, int channel) { return channel < 32 && (muted >> channel & 1); }

    // Where strip i's bar is drawn, in the bank's coordinates.
    QRectF barRect(int strip) const;
    QRectF nameRect(int strip) const;
    QRectF muteRect(int strip) const;
    int strips() const { return stripsFor(shown_); }
    float shownLevel(int channel) const { return shownLevels_[size_t(channel)]; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool hasNames() const;
    float target(int channel) const;
    qreal left() const;
    void paintBar(QPainter& painter, int strip) const;
    // The channel's number, name and mute switch under its bar.
    void paintStrip(QPainter& painter, int strip) const;
    void paintMute(QPainter& painter, int strip) const;

    std::array<float, kMaxStrips> levels_{};
    std::array<float, kMaxStrips> fromLevels_{};
    std::array<float, kMaxStrips> shownLevels_{};
    int count_ = 0;
    int shown_ = 1;
    QStringList names_;
    std::function<void()> onEditNames_;
    uint32_t muted_ = 0;
    std::function<void(int)> onToggleMute_;
    QTimeLine* glide_;
};

}  // namespace quillon
