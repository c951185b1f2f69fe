#pragma once

#include "model/paired_tv.h"

#include <QWidget>
#include <functional>

namespace quillon {

class Purple3DButton;
class TextButton;

// One paired set-top box in the row: a dot for its state, its name, the state in words, a
// button that sends to it (or pairs it again) while it waits on its connect screen, and "✕"
// to forget it, on a dark rounded well.
class TVChip : public QWidget {
    Q_OBJECT

public:
    // What the chip shows of a box; the row works it out from the model.
    struct State {
        PairedTV tv;
        bool watching = false;
        bool waiting = false;  // it announces the viewer app now, so it can be sent to
        bool known = false;

        bool operator==(const State&) const = default;
    };

    static constexpr int kSpacing = 6;
    static constexpr int kPadX = 10;
    static constexpr int kPadY = 5;
    static constexpr qreal kRadius = 8;
    static constexpr int kDot = 9;

    // `onSend` sends to the box or pairs it; `onForget` forgets it.
    TVChip(const State& state, std::function<void()> onSend, std::function<void()> onForget,
           QWidget* parent = nullptr);

    // The words for the box's state: "watching", "on its connect screen", ...
    static QString stateText(const State& state);
    // Focusable controls, in order.
    QList<QWidget*> controls() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Purple3DButton* send_ = nullptr;
    TextButton* forget_;
};

}  // namespace quillon
