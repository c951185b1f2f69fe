/*
 * Builds the single window around a QuillonView, sized from the view's hints. It can also bring
 * itself back to the front when asked.
 */
#include "main_window.h"

#include "ui/quillon_view.h"

#include <QVBoxLayout>

namespace quillon {

MainWindow::MainWindow(std::shared_ptr<QuillonModel> model, std::shared_ptr<FrameView> frameView)
    : view_(new QuillonView(std::move(model), std::move(frameView), this)) {
    setWindowTitle(kTitle);
    setMinimumSize(view_->minimumSizeHint());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The view's hide request minimises the window, so it stays open and the program keeps
    // running.
    view_->setOnHide([this] { showMinimized(); });
    resize(view_->sizeHint());
}

void MainWindow::bringToFront() {
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

}  // namespace quillon
