#pragma once

#include "model/quillon_model.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QSpinBox;

namespace quillon {

class AppleTVRow;
class FramePreview;
class FrameView;
class MeterBank;
class Panel;
class Purple3DButton;
class Purple3DPicker;
class SessionPreview;
class StatusDot;

// The window's content, top to bottom: the banner, the panel of controls with the meters and
// the preview, the sending line with "Hide", the instructions for the other Mac, the problem
// line and the version. It keeps no state: it shows the model again whenever the model reports
// a change, and every control writes to the model.
class QuillonView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPickerWidth = 320;
    static constexpr int kRowLabelWidth = 110;
    static constexpr int kMinBitrate = 5;
    static constexpr int kMaxBitrate = 60;
    static constexpr int kBitrateStep = 5;

    QuillonView(std::shared_ptr<QuillonModel> model, std::shared_ptr<FrameView> frameView,
                QWidget* parent = nullptr);
    ~QuillonView() override;

    // What "Hide" does; the shell minimises the window, and sending goes on.
    void setOnHide(std::function<void()> onHide) { onHide_ = std::move(onHide); }
    // Whether the window can be seen: a capture device's own preview is attached only then.
    void setWindowVisible(bool visible);
    AppleTVRow* appleTVRow() const { return appleTV_; }

    QSize sizeHint() const override { return {640, 600}; }
    QSize minimumSizeHint() const override { return {560, 520}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildPanel();
    QWidget* buildSendingRow();
    QLabel* rowLabel(const QString& text);
    void showModel();
    void showChange(QuillonModel::Property which);
    void showMeters();
    void showPreview();
    void showRow();
    // Tab goes top to bottom, also through the row's buttons made after the window was built.
    void orderTabs();

    std::shared_ptr<QuillonModel> model_;
    std::function<void()> onHide_;
    Panel* panel_;
    Purple3DPicker* picture_;
    Purple3DPicker* sound_;
    QLabel* soundInfo_;
    QWidget* meterRow_;
    MeterBank* meters_;
    QSpinBox* quality_;
    AppleTVRow* appleTV_;
    FramePreview* preview_;
    // A capture device's own pictures, in a frame view of their own.
    std::unique_ptr<SessionPreview> session_;
    FramePreview* sessionPreview_;
    QLabel* hiddenNote_;
    QLabel* info_;
    StatusDot* dot_;
    QLabel* sending_;
    Purple3DButton* hide_;
    QLabel* instructions_;
    QLabel* problem_;
};

}  // namespace quillon
