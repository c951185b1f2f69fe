#pragma once

#include <QWidget>
#include <memory>

namespace quillon {

class FrameView;
class QuillonModel;
class QuillonView;

// The program's one window: titled with the product and version, dark, at least 560 by 520,
// holding the main view. "Hide" minimises it; closing it quits.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Quillon 1.2.6";

    MainWindow(std::shared_ptr<QuillonModel> model, std::shared_ptr<FrameView> frameView);

    // Shows the window in front, restored if it was minimised (a second launch asks for this).
    void bringToFront();
    QuillonView* view() const { return view_; }

private:
    QuillonView* view_;
};

}  // namespace quillon
