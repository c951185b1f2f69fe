#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "model/quillon_model.h"

namespace quillon {

// The window's content: what to choose on the other Mac, who is receiving, and the problem
// line. It owns no state; it reads the model again whenever the model reports a change.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Quillon 1.2.6";

    explicit MainWindow(std::shared_ptr<QuillonModel> model);
    ~MainWindow() override;

    QSize sizeHint() const override { return {640, 600}; }

private:
    void showModel();

    std::shared_ptr<QuillonModel> model_;
    QLabel* sending_;
    QLabel* instructions_;
    QLabel* problem_;
    QLabel* info_;
};

}  // namespace quillon
