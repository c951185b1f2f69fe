#pragma once

#include "model/quillon_model.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;

namespace quillon {

// Walks the user through pairing one box: it asks the box, then takes the number the box shows,
// then shows the result. Modal to the window. The number field keeps only digits, at most four,
// and sends them as soon as there are four; a refused number empties the field and says so until
// the next key. Cancel, Escape or closing the sheet ends the pairing.
class PairingSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDigits = 4;
    static constexpr int kSpacing = 16;
    static constexpr int kPadding = 28;
    static constexpr int kMinWidth = 400;
    static constexpr int kMessageWidth = 340;
    static constexpr int kFieldWidth = 180;

    PairingSheet(std::shared_ptr<QuillonModel> model, PairingDevice device, QWidget* window);

    const PairingDevice& device() const { return device_; }
    // Shows the model's pairing step.
    void showStep();
    // Closes the sheet because the model ended the pairing; it deletes itself.
    void dismiss();

public slots:
    // Cancel, Escape and the window's close button end the pairing.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void edited(const QString& text);
    void submit();

    std::shared_ptr<QuillonModel> model_;
    const PairingDevice device_;
    bool dismissed_ = false;

    QWidget* paired_;
    QWidget* failed_;
    QLabel* failure_;
    QWidget* connecting_;
    QWidget* number_;
    QLineEdit* field_;
    QLabel* wrongLine_;
};

}  // namespace quillon
