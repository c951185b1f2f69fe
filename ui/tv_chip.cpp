/*
 * Builds one TV's chip: a rounded dark well holding a status dot, the name, the state in words, a
 * send button only while the TV waits and is not watching, and a "forget" text button. The State
 * picks the texts, the dot's colour and the tool tips. The callbacks are wired to the buttons'
 * clicks. controls() lists the focusable buttons left to right.
 */
#include "tv_chip.h"

#include "purple_3d.h"
#include "status_dot.h"
#include "text_button.h"
#include "text_style.h"
#include "theme.h"
#include "ui_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quillon {

namespace {

// Substitutes the TV's name for the text's %1 placeholder through QString::arg.
QString named(const char* text, const std::string& name) { return QString::fromUtf8(text).arg(QString::fromStdString(name)); }

}  // namespace

// Watching wins over waiting. A waiting TV reads differently depending on whether it is known.
QString TVChip::stateText(const State& state) {
    if (state.watching) return UITexts::kWatching;
    if (state.waiting) return state.known ? UITexts::kOnConnectScreen : UITexts::kChooseWatch;
    return UITexts::kNotWatching;
}

TVChip::TVChip(const State& state, std::function<void()> onSend, std::function<void()> onForget, QWidget* parent)
    : QWidget(parent) {
    const std::string& name = state.tv.name;
    setObjectName("tvChip");
    setToolTip(named(state.watching ? UITexts::kWatchingTip : UITexts::kRememberedTip, name));
    setAccessibleName(QString::fromStdString(name) + ", " + stateText(state));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    layout->setSpacing(kSpacing);

    auto* dot = new StatusDot(kDot, this);
    dot->setObjectName("tvDot");
    // Green while watching, yellow while waiting, grey otherwise: the same precedence as
    // stateText.
    dot->setColour(state.watching ? Theme::green : state.waiting ? Theme::yellow : Theme::systemGrey);
    layout->addWidget(dot);

    auto* title = new QLabel(QString::fromStdString(name), this);
    title->setObjectName("tvName");
    title->setFont(sizedFont(title->font(), 14, QFont::DemiBold));
    setTextColour(title, Qt::white);
    layout->addWidget(title);

    auto* words = new QLabel(stateText(state), this);
    words->setObjectName("tvState");
    styleLabel(words, TextStyle::callout, Theme::secondaryLabel);
    layout->addWidget(words);

    if (state.waiting && !state.watching) {
        // A known TV is offered sending; an unknown one is offered pairing by number, each with
        // its matching tool tip.
        send_ = new Purple3DButton(state.known ? UITexts::kSendToIt : UITexts::kPairByNumber, this);
        send_->setObjectName("tvSend");
        send_->setToolTip(state.known ? named(UITexts::kSendToItTip, name) : QString(UITexts::kPairByNumberTip));
        connect(send_, &QAbstractButton::clicked, this, std::move(onSend));
        layout->addWidget(send_);
    }

    // The forget button uses the caption size in bold.
    QFont small = styledFont(font(), TextStyle::caption);
    small.setWeight(QFont::Bold);
    forget_ = new TextButton(QString::fromUtf8(UITexts::kForget), Theme::secondaryLabel, this);
    forget_->setObjectName("tvForget");
    forget_->setFont(small);
    forget_->setAccessibleName(named(UITexts::kForgetName, name));
    forget_->setToolTip(named(UITexts::kForgetTip, name));
    connect(forget_, &QAbstractButton::clicked, this, std::move(onForget));
    layout->addWidget(forget_);
}

// The send button comes first, when there is one, then forget, as they sit in the layout.
QList<QWidget*> TVChip::controls() const {
    QList<QWidget*> list;
    if (send_) list.append(send_);
    list.append(forget_);
    return list;
}

void TVChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::well);
    // The whole rect is filled as a rounded well; the child widgets draw over it.
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace quillon
