/*
 * Builds the row of chips for paired boxes and buttons for nearby unpaired boxes, and keeps the
 * pairing sheet in step with the model. showModel takes a snapshot of the model as a Shown value
 * and compares it with the last one. It rebuilds the widgets only when the two differ, but checks
 * the sheet on every call. Widgets between the label and the stretch are tracked in items_, and
 * the focusable ones in controls_; both lists are replaced on each rebuild.
 */
#include "apple_tv_row.h"

#include "pairing_sheet.h"
#include "purple_3d.h"
#include "text_style.h"
#include "theme.h"
#include "ui_texts.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quillon {

AppleTVRow::AppleTVRow(std::shared_ptr<QuillonModel> model, QWidget* label, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
    // The label sits at index 0 and the stretch after it, so items inserted from index 1 keep the
    // stretch at the far right.
    layout_->addWidget(label);
    layout_->addStretch(1);
}

AppleTVRow::Shown AppleTVRow::fromModel() const {
    Shown shown;
    for (const PairedTV& tv : model_->pairedTVs()) {
        TVChip::State chip{.tv = tv};
        chip.watching = model_->watchingTVs().count(tv.host) > 0;
        chip.waiting = model_->isWaiting(tv);
        chip.known = model_->knows(tv);
        shown.chips.push_back(std::move(chip));
    }
    shown.newTVs = model_->newTVs();
    return shown;
}

bool AppleTVRow::showModel() {
    Shown shown = fromModel();
    // The first call always builds, even with an empty model, so the "none waiting" line appears
    // at once.
    const bool rebuild = !built_ || shown != shown_;
    if (rebuild) {
        shown_ = std::move(shown);
        build(shown_);
        built_ = true;
    }
    showSheet();
    return rebuild;
}

void AppleTVRow::build(const Shown& shown) {
    // Later: a button may be taking its own click when the model changes under it.
    for (QWidget* item : items_) {
        item->hide();
        // hide takes the old item off screen at once, while deleteLater defers its destruction to
        // the event loop.
        item->deleteLater();
    }
    items_.clear();
    controls_.clear();
    int at = 1;  // after the label
    auto add = [&](QWidget* item) {
        layout_->insertWidget(at++, item);
        items_.push_back(item);
    };

    for (const TVChip::State& state : shown.chips) {
        const PairedTV tv = state.tv;
        // Captures the shared model and a copy of the box, so the handler still works after the
        // row is rebuilt. It looks for the box nearby at click time and does nothing if it has
        // gone.
        auto send = [model = model_, tv] {
            const auto device = model->nearby(tv);
            if (!device) return;
            if (model->knows(tv)) {
                model->connectKnown(*device);
            } else {
                model->pair(*device);
            }
        };
        auto* chip = new TVChip(state, send, [model = model_, tv] { model->forget(tv); }, this);
        add(chip);
        controls_.append(chip->controls());
    }
    for (const PairingDevice& device : shown.newTVs) {
        auto* button = new Purple3DButton(QString::fromUtf8(UITexts::kTV) + u' ' + QString::fromStdString(device.name), this);
        button->setObjectName("newTV");
        button->setToolTip(QString::fromUtf8(UITexts::kNewTVTip).arg(QString::fromStdString(device.name)));
        connect(button, &QAbstractButton::clicked, this, [model = model_, device] { model->pair(device); });
        add(button);
        controls_.append(button);
    }
    // The line is shown only when there are neither chips nor buttons. It is not added to
    // controls_, since it cannot take focus.
    if (shown.newTVs.empty() && shown.chips.empty()) {
        auto* none = new QLabel(UITexts::kNoneWaiting, this);
        none->setObjectName("noneWaiting");
        none->setWordWrap(true);
        styleLabel(none, TextStyle::callout, Theme::secondaryLabel);
        add(none);
    }
}

QList<QWidget*> AppleTVRow::controls() const { return controls_; }

void AppleTVRow::showSheet() {
    const std::optional<PairingDevice>& with = model_->pairingWith();
    // The sheet closes when the model stops pairing or starts pairing with a different device. For
    // example, if pairing moves from box A to box B, A's sheet is dismissed here and a sheet for B
    // opens just below.
    if (sheet_ && (!with || sheet_->device() != *with)) {
        // The model ended the pairing: the sheet closes without cancelling anything.
        PairingSheet* closing = sheet_;
        // sheet_ is cleared before dismiss, so the check below sees no sheet and opens one if a
        // pairing still stands.
        sheet_ = nullptr;
        closing->dismiss();
    }
    if (with && !sheet_) {
        sheet_ = new PairingSheet(model_, *with, window());
        sheet_->open();
    }
    if (sheet_) sheet_->showStep();
}

}  // namespace quillon
