#pragma once

#include "model/quillon_model.h"
#include "pairing_sheet.h"
#include "tv_chip.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QHBoxLayout;

namespace quillon {

// The "Apple TV" row: its label, a chip for every paired box, then a button for every box nearby
// that is not paired yet (or a line saying none is waiting). Pressing a nearby box pairs it; the
// pairing sheet is shown, modal to the window, while the model pairs with a box.
class AppleTVRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSpacing = 8;

    AppleTVRow(std::shared_ptr<QuillonModel> model, QWidget* label, QWidget* parent = nullptr);

    // Shows the model again; true when the chips or buttons were made anew.
    bool showModel();
    // Focusable controls, left to right.
    QList<QWidget*> controls() const;
    // Opens, updates or closes the pairing sheet as the model's pairing stands; part of showModel.
    void showSheet();
    // The open pairing sheet, or null.
    PairingSheet* sheet() const { return sheet_; }

private:
    struct Shown {
        std::vector<TVChip::State> chips;
        std::vector<PairingDevice> newTVs;

        bool operator==(const Shown&) const = default;
    };

    Shown fromModel() const;
    void build(const Shown& shown);

    std::shared_ptr<QuillonModel> model_;
    QHBoxLayout* layout_;
    Shown shown_;
    bool built_ = false;
    std::vector<QWidget*> items_;  // what stands between the label and the space after it
    QList<QWidget*> controls_;
    QPointer<PairingSheet> sheet_;
};

}  // namespace quillon
