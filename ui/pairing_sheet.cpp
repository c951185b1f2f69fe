/*
 * Builds a window-modal dialog that shows a device icon and name above four step groups (paired,
 * failed, connecting and number entry), followed by a Cancel button. showStep shows only the
 * groups that match the model's current pairing step. Typed text is filtered to four decimal
 * digits and handed to the model's pairing client together with the password from
 * model_->appleTV(). A refusal empties the field and shows a warning line. reject and dismiss
 * share dismissed_: whichever runs first closes the sheet and schedules its deletion, and only
 * reject tells the model to cancel.
 */
#include "pairing_sheet.h"

#include "purple_3d.h"
#include "spinner.h"
#include "text_style.h"
#include "theme.h"
#include "ui_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quillon {

namespace {

// A centred white label carrying an object name.
QLabel* line(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter);
    setTextColour(label, Qt::white);
    return label;
}

// A part of the sheet that one step shows: its widgets in a column.
QWidget* group(QWidget* parent, const char* name, QBoxLayout* layout) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    // No margins and the sheet's own spacing make each group line up with the outer column.
    layout->setSpacing(PairingSheet::kSpacing);
    layout->setAlignment(Qt::AlignHCenter);
    return widget;
}

// What the number field keeps of an entry: its digits, the first four of them.
QString keptDigits(const QString& entry) {
    QString kept;
    for (const QChar c : entry) {
        // Keeps at most four digits and ignores the rest: "12a345" keeps "1234".
        if (kept.size() == PairingSheet::kDigits) break;
        // Any script's decimal digits (an input method may type full-width ones), as the ASCII
        // digits the pairing compares; other numbers (², ½) are not digits.
        if (c.category() == QChar::Number_DecimalDigit) kept += QChar(u'0' + c.digitValue());
    }
    return kept;
}

}  // namespace

PairingSheet::PairingSheet(std::shared_ptr<QuillonModel> model, PairingDevice device, QWidget* window)
    : QDialog(window), model_(std::move(model)), device_(std::move(device)) {
    const QString name = QString::fromStdString(device_.name);
    setObjectName("pairingSheet");
    setWindowTitle(name);
    // Blocks only the parent window, not the whole program.
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(kMinWidth);
    setAccessibleName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    layout->setAlignment(Qt::AlignHCenter);

    auto* tv = line(QString::fromUtf8(UITexts::kTV), this, "sheetIcon");
    tv->setFont(sizedFont(tv->font(), 44, QFont::Normal));
    tv->setAccessibleName(UITexts::kAppleTVRow);
    layout->addWidget(tv);
    auto* title = line(name, this, "sheetName");
    QFont titleFont = styledFont(title->font(), TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* pairedLayout = new QVBoxLayout;
    paired_ = group(this, "pairedStep", pairedLayout);
    auto* tick = line(QString::fromUtf8(UITexts::kTick), paired_, "tick");
    tick->setFont(sizedFont(tick->font(), 40, QFont::Bold));
    setTextColour(tick, Theme::green);
    tick->setAccessibleName(UITexts::kPairedName);
    pairedLayout->addWidget(tick);
    auto* watching = line(QString::fromUtf8(UITexts::kIsWatching).arg(name), paired_, "isWatching");
    watching->setFont(styledFont(watching->font(), TextStyle::headline));
    pairedLayout->addWidget(watching);
    layout->addWidget(paired_);

    auto* failedLayout = new QVBoxLayout;
    failed_ = group(this, "failedStep", failedLayout);
    failure_ = line(QString(), failed_, "failure");
    failure_->setWordWrap(true);
    failure_->setFixedWidth(kMessageWidth);
    setTextColour(failure_, Theme::yellow);
    failedLayout->addWidget(failure_, 0, Qt::AlignHCenter);
    auto* again = new Purple3DButton(UITexts::kTryAgain, failed_);
    again->setObjectName("tryAgain");
    // Retries with the same device the sheet was opened for.
    connect(again, &QAbstractButton::clicked, this, [this] { model_->pair(device_); });
    failedLayout->addWidget(again, 0, Qt::AlignHCenter);
    layout->addWidget(failed_);

    auto* connectingLayout = new QHBoxLayout;
    connecting_ = group(this, "connectingStep", connectingLayout);
    connectingLayout->setSpacing(8);
    connectingLayout->addWidget(new Spinner(connecting_));
    auto* asking = line(QString::fromUtf8(UITexts::kAsking).arg(name), connecting_, "asking");
    setTextColour(asking, Theme::secondaryLabel);
    connectingLayout->addWidget(asking);
    layout->addWidget(connecting_, 0, Qt::AlignHCenter);

    auto* numberLayout = new QVBoxLayout;
    number_ = group(this, "numberStep", numberLayout);
    auto* prompt = line(QString::fromUtf8(UITexts::kTypeTheNumber).arg(name), number_, "prompt");
    prompt->setFont(styledFont(prompt->font(), TextStyle::headline));
    numberLayout->addWidget(prompt);
    field_ = new QLineEdit(number_);
    field_->setObjectName("number");
    field_->setAccessibleName(UITexts::kNumberField);
    field_->setAccessibleDescription(prompt->text());
    QFont digits = sizedFont(field_->font(), 40, QFont::DemiBold);
    digits.setFamily("monospace");
    digits.setStyleHint(QFont::Monospace);
    field_->setFont(digits);
    field_->setAlignment(Qt::AlignCenter);
    field_->setFixedWidth(kFieldWidth);
    field_->setStyleSheet(QString("QLineEdit { color: white; background: %1; border: 1px solid %2; border-radius: 6px; }"
                                  "QLineEdit:focus { border: 2px solid %3; }")
                              .arg(Theme::well.name(), Theme::systemGrey.name(), Theme::outline.name()));
    // Only the user's own typing and pasting goes through the filter: the field emptied after a
    // refused number keeps the line that says so.
    connect(field_, &QLineEdit::textEdited, this, &PairingSheet::edited);
    // Return with fewer than four digits does nothing, because submit checks the length.
    connect(field_, &QLineEdit::returnPressed, this, &PairingSheet::submit);
    numberLayout->addWidget(field_, 0, Qt::AlignHCenter);
    wrongLine_ = line(UITexts::kWrongNumber, number_, "wrongNumber");
    setTextColour(wrongLine_, Theme::yellow);
    wrongLine_->hide();
    numberLayout->addWidget(wrongLine_);
    layout->addWidget(number_);

    auto* cancel = new Purple3DButton(UITexts::kCancel, this);
    cancel->setObjectName("cancel");
    // Goes through the reject override, so Cancel also cancels the model's pairing.
    connect(cancel, &QAbstractButton::clicked, this, &PairingSheet::reject);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);

    // Shows whatever step the model is already at when the sheet opens.
    showStep();
}

void PairingSheet::showStep() {
    const PairingStep& step = model_->pairingStep();
    using Kind = PairingStep::Kind;
    // The number field stays up while the number is being sent.
    const bool asking = step.kind == Kind::waitingForNumber || step.kind == Kind::sending;
    // Read before the visibility changes, so focus moves only when the field first appears, not on
    // a move from waiting to sending.
    const bool fieldWasShown = !number_->isHidden();
    paired_->setVisible(step.kind == Kind::paired);
    failed_->setVisible(step.kind == Kind::failed);
    // The failure text is replaced only on a failed step.
    if (step.kind == Kind::failed) failure_->setText(QString::fromStdString(step.message));
    connecting_->setVisible(step.kind == Kind::connecting);
    number_->setVisible(asking);
    if (asking && !fieldWasShown) field_->setFocus();
    // Resizes the sheet to fit the groups that are now visible.
    adjustSize();
}

void PairingSheet::edited(const QString& text) {
    const QString kept = keptDigits(text);
    // setText does not emit textEdited, so replacing the text does not re-enter this method.
    if (kept != text) field_->setText(kept);
    // Any edit hides the refusal line.
    wrongLine_->hide();
    // The fourth digit submits at once, as does pasting "1234".
    if (kept.size() == kDigits) submit();
}

void PairingSheet::submit() {
    const QString typed = field_->text();
    if (typed.size() != kDigits) return;
    AppleTVLink* link = model_->appleTV();
    PairingClient* client = model_->pairingClient();
    // A missing link or client counts as a refusal, just as a false result from confirm does.
    if (link && client && client->confirm(typed.toStdString(), link->password())) return;
    wrongLine_->show();
    field_->clear();
}

void PairingSheet::reject() {
    // Makes a second call a no-op, whether it comes from reject or from dismiss.
    if (dismissed_) return;
    dismissed_ = true;
    QDialog::reject();
    // The model clears its pairing, and the row lets the sheet go.
    model_->cancelPairing();
    // Deleted later, so the sheet outlives the handler that called this method.
    deleteLater();
}

void PairingSheet::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    // Accepts without calling cancelPairing, since the model has already ended the pairing.
    QDialog::accept();
    deleteLater();
}

void PairingSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole dialog with the card colour behind its widgets.
    painter.fillRect(rect(), Theme::card);
}

}  // namespace quillon
