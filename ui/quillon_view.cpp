/*
 * Builds the window's content and keeps it in step with the model. The constructor lays out the
 * banner, the panel from buildPanel, the sending row and the instruction, problem and version
 * labels. Only then does it register showChange as the model's observer, and it shows everything
 * once. showChange sends each property change to the narrowest refresh: the meters, the TV row,
 * the row's sheet, or a full showModel. Controls write to the model through callbacks, and the
 * model's notification redraws them. The destructor clears the observer and detaches the session
 * preview.
 */
#include "quillon_view.h"

#include "apple_tv_row.h"
#include "banner.h"
#include "dark_palette.h"
#include "frame_preview.h"
#include "frame_view.h"
#include "meter_bank.h"
#include "panel.h"
#include "purple_3d.h"
#include "session_preview.h"
#include "status_dot.h"
#include "text_style.h"
#include "theme.h"
#include "ui_texts.h"
#include "window_lines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillon {

namespace {

constexpr int kPadding = 20;
constexpr int kSpacing = 14;
constexpr int kPanelSpacing = 12;
constexpr int kSendingSpacing = 8;
constexpr int kDotSize = 10;

// A centred, wrapping caption label parented to `parent`, with the given object name so it can be
// found by name.
QLabel* captionLine(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    styleLabel(label, TextStyle::caption, Theme::secondaryLabel);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// Turns each source into an (identifier, shown name) entry for a picker, keeping the list's order;
// an empty list gives no entries.
std::vector<Purple3DPicker::Entry> entries(const std::vector<VideoSource>& list) {
    std::vector<Purple3DPicker::Entry> result;
    result.reserve(list.size());
    for (const auto& source : list) {
        result.emplace_back(QString::fromStdString(source.id), QString::fromStdString(source.name));
    }
    return result;
}

// Skips setText when the text is unchanged. An empty text hides the label, so a blank line takes
// no room in the layout.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
    label->setVisible(!text.isEmpty());
}

}  // namespace

// The previews and the session preview must exist before buildPanel runs, because buildPanel
// reparents both previews into the panel.
QuillonView::QuillonView(std::shared_ptr<QuillonModel> model, std::shared_ptr<FrameView> frameView, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setAccessibleName(UITexts::kTitle);
    // Dark whatever the desktop's theme: the stock controls (stepper, menus, tips) follow it.
    setPalette(darkPalette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    layout->addWidget(new Banner(this), 0, Qt::AlignHCenter);

    preview_ = new FramePreview(std::move(frameView));
    // A second frame view that SessionPreview fills and sessionPreview_ draws, kept apart from the
    // frame view passed in.
    auto sessionView = std::make_shared<FrameView>();
    session_ = std::make_unique<SessionPreview>(sessionView);
    sessionPreview_ = new FramePreview(sessionView);
    layout->addWidget(buildPanel());
    layout->addWidget(buildSendingRow());

    instructions_ = new QLabel(this);
    instructions_->setObjectName("instructions");
    instructions_->setWordWrap(true);
    styleLabel(instructions_, TextStyle::callout, Theme::instructions);
    layout->addWidget(instructions_);

    problem_ = new QLabel(this);
    problem_->setObjectName("problem");
    problem_->setWordWrap(true);
    styleLabel(problem_, TextStyle::callout, Theme::yellow);
    layout->addWidget(problem_);

    layout->addStretch(1);
    auto* version = new QLabel(UITexts::kTitle, this);
    version->setObjectName("version");
    styleLabel(version, TextStyle::caption2, Theme::secondaryLabel);
    layout->addWidget(version, 0, Qt::AlignHCenter);

    // The observer is set only after every widget exists, because showChange touches them all.
    // showModel and showRow then fill in the first state.
    model_->setObserver([this](QuillonModel::Property which) { showChange(which); });
    showModel();
    showRow();
}

// Clearing the observer stops the shared model, which may outlive this view, from calling back
// into it. show(nullptr) detaches any capture session.
QuillonView::~QuillonView() {
    model_->setObserver(nullptr);
    session_->show(nullptr);
}

// Fixed width and right alignment make every row's control start at the same x. There is no
// parent; adding the label to a row's layout reparents it.
QLabel* QuillonView::rowLabel(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = styledFont(label->font(), TextStyle::body);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    setTextColour(label, Theme::label);
    label->setFixedWidth(kRowLabelWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QWidget* QuillonView::buildPanel() {
    panel_ = new Panel(1, this);
    auto* rows = new QVBoxLayout(panel_);
    rows->setContentsMargins(Panel::kPadding, Panel::kPadding, Panel::kPadding, Panel::kPadding);
    rows->setSpacing(kPanelSpacing);
    // The trailing stretch keeps each row's widgets left-aligned at their natural widths. A label
    // with empty text gets no buddy.
    auto addRow = [rows](QLabel* label, QWidget* control, QWidget* after = nullptr) {
        auto* row = new QHBoxLayout;
        row->addWidget(label);
        row->addWidget(control);
        if (after) row->addWidget(after);
        row->addStretch(1);
        if (label->text().size() > 0) label->setBuddy(control);
        rows->addLayout(row);
    };

    picture_ = new Purple3DPicker(kPickerWidth);
    picture_->setObjectName("picturePicker");
    picture_->setAccessibleName(UITexts::kPictureRow);
    // Picking only writes to the model; the picker is redrawn when the model reports the change.
    picture_->setOnChoose([this](const QString& id) { model_->setDeviceID(id.toStdString()); });
    addRow(rowLabel(UITexts::kPictureRow), picture_);

    sound_ = new Purple3DPicker(kPickerWidth);
    sound_->setObjectName("soundPicker");
    sound_->setAccessibleName(UITexts::kSoundRow);
    sound_->setOnChoose([this](const QString& id) { model_->setSoundInput(id.toStdString()); });
    soundInfo_ = new QLabel;
    soundInfo_->setObjectName("soundInfo");
    styleLabel(soundInfo_, TextStyle::caption, Theme::secondaryLabel);
    addRow(rowLabel(UITexts::kSoundRow), sound_, soundInfo_);

    meterRow_ = new QWidget;
    auto* meterLayout = new QHBoxLayout(meterRow_);
    meterLayout->setContentsMargins(0, 0, 0, 0);
    // An empty row label indents the meters to the column where the controls start.
    meterLayout->addWidget(rowLabel(""), 0, Qt::AlignTop);
    meters_ = new MeterBank;
    meters_->setObjectName("meters");
    meterLayout->addWidget(meters_, 1, Qt::AlignTop | Qt::AlignLeft);
    rows->addWidget(meterRow_);

    quality_ = new QSpinBox;
    quality_->setObjectName("quality");
    quality_->setAccessibleName(UITexts::kQualityRow);
    quality_->setRange(kMinBitrate, kMaxBitrate);
    quality_->setSingleStep(kBitrateStep);
    quality_->setSuffix(UITexts::kMbpsSuffix);
    // With keyboard tracking off, typing "45" emits one valueChanged when editing ends, not a 4
    // first.
    quality_->setKeyboardTracking(false);
    quality_->setToolTip(UITexts::kQualityTip);
    connect(quality_, &QSpinBox::valueChanged, this, [this](int mbps) {
        // Writes only a value the model does not already hold.
        if (mbps != model_->bitrateMbps()) model_->setBitrateMbps(mbps);
    });
    addRow(rowLabel(UITexts::kQualityRow), quality_);

    appleTV_ = new AppleTVRow(model_, rowLabel(UITexts::kAppleTVRow));
    appleTV_->setObjectName("appleTVRow");
    rows->addWidget(appleTV_);

    // Both previews take stretch 1, but showPreview keeps exactly one of them visible.
    preview_->setParent(panel_);
    preview_->setObjectName("preview");
    rows->addWidget(preview_, 1);
    sessionPreview_->setParent(panel_);
    sessionPreview_->setObjectName("sessionPreview");
    sessionPreview_->setAccessibleName(UITexts::kPreviewName);
    rows->addWidget(sessionPreview_, 1);
    hiddenNote_ = captionLine("hiddenNote", panel_);
    rows->addWidget(hiddenNote_);
    info_ = captionLine("info", panel_);
    rows->addWidget(info_);
    return panel_;
}

QWidget* QuillonView::buildSendingRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSendingSpacing);
    dot_ = new StatusDot(kDotSize, row);
    dot_->setObjectName("sendingDot");
    layout->addWidget(dot_);
    sending_ = new QLabel(row);
    sending_->setObjectName("sending");
    sending_->setFont(sizedFont(sending_->font(), 15, QFont::DemiBold));
    setTextColour(sending_, Qt::white);
    layout->addWidget(sending_);
    layout->addStretch(1);
    hide_ = new Purple3DButton(UITexts::kHide, row);
    hide_->setObjectName("hide");
    hide_->setToolTip(UITexts::kHideTip);
    connect(hide_, &QAbstractButton::clicked, this, [this] {
        if (onHide_) onHide_();
    });
    layout->addWidget(hide_);
    return row;
}

void QuillonView::showModel() {
    const QuillonModel& m = *model_;
    // setEntries leaves an unchanged list alone, so these frequent refreshes keep an open menu
    // open.
    picture_->setEntries(entries(m.devices()), QString::fromStdString(m.deviceID()));
    picture_->setTitle(deviceTitle(m.devices(), m.deviceID()));
    // With no devices listed, the picture picker is disabled.
    picture_->setEnabled(!m.devices().empty());
    sound_->setEntries(entries(m.soundChoices()), QString::fromStdString(m.soundInput()));
    sound_->setTitle(soundTitle(m.soundChoices(), m.soundInput()));
    setTextIfChanged(soundInfo_, QString::fromStdString(m.soundInfo()));
    // The blocker keeps setValue from firing the valueChanged handler, so a refresh never writes
    // the model's own value back to it.
    if (quality_->value() != m.bitrateMbps()) {
        const QSignalBlocker quiet(quality_);
        quality_->setValue(m.bitrateMbps());
    }

    const QString note = QString::fromStdString(m.hiddenNote());
    setTextIfChanged(hiddenNote_, note);
    // The hidden note turns yellow whenever its text contains the warning sign.
    setTextColour(hiddenNote_, note.contains(QString::fromUtf8(UITexts::kWarningSign)) ? Theme::yellow
                                                                                     : Theme::secondaryLabel);
    setTextIfChanged(info_, QString::fromStdString(m.info()));

    const size_t watching = m.watchingTVs().size();
    // The dot is green when destinations() counts one or more, and yellow when it counts zero.
    dot_->setColour(destinations(watching, m.listeners(), m.soundListeners()) >= 1 ? Theme::green : Theme::yellow);
    const QString line = sendingLine(watching, m.listeners(), m.soundListeners());
    sending_->setText(line);
    dot_->setAccessibleName(line);
    instructions_->setText(instructions(m.networkName(), m.soundInput()));
    const QString problem = QString::fromStdString(m.problem());
    // A non-empty problem is prefixed with the warning sign and a space. An empty one stays empty,
    // which hides the label.
    setTextIfChanged(problem_, problem.isEmpty() ? QString()
                                                 : QString::fromUtf8(UITexts::kWarningSign) + " " + problem);
    showMeters();
    showPreview();
}

void QuillonView::showChange(QuillonModel::Property which) {
    using P = QuillonModel::Property;
    switch (which) {
        // Ten times a second while sound flows: only the meters move.
        case P::levels:
        case P::meterCount:
            showMeters();
            return;
        // The row asks the credential store whether it knows each box: only when the boxes change
        // or a pairing starts or ends (which may teach the store a box), not at each of its steps.
        case P::pairedTVs:
        case P::nearbyTVs:
        case P::pairingWith:
            showRow();
            return;
        case P::pairingStep:
            appleTV_->showSheet();
            return;
        // Watching sets feed both the TV row and the sending line, so both are refreshed.
        case P::watchingTVs:
            showRow();
            showModel();
            return;
        default:
            showModel();
    }
}

void QuillonView::showRow() {
    // The tab chain is rebuilt only when the row's showModel returns true.
    if (appleTV_->showModel()) orderTabs();
}

void QuillonView::showMeters() {
    const QuillonModel& m = *model_;
    meters_->setLevels(m.levels());
    meters_->setCount(m.meterCount());
    meters_->setShown(m.meterCount());
    // A meter count of zero hides the whole meter row, indent label included.
    meterRow_->setVisible(m.meterCount() >= 1);
}

void QuillonView::showPreview() {
    // show() ignores a session it already holds. With a session, its preview replaces the device
    // preview; without one, the device preview returns.
    const auto& session = model_->session();
    session_->show(session);
    sessionPreview_->setVisible(session != nullptr);
    preview_->setVisible(session == nullptr);
}

// SessionPreview detaches from the capture session while the window cannot be seen.
void QuillonView::setWindowVisible(bool visible) { session_->setVisible(visible); }

void QuillonView::orderTabs() {
    QList<QWidget*> chain{quality_};
    chain.append(appleTV_->controls());
    chain.append(hide_);
    // Links each neighbouring pair. For a chain [quality, a, b, hide] this sets quality→a, a→b and
    // b→hide.
    for (qsizetype i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void QuillonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The panel's shadow is painted on this view; the panel itself paints over it as a child.
    painter.fillRect(rect(), Theme::bg);
    panel_->paintShadow(painter);
}

}  // namespace quillon
