#include "main_window.h"

#include <QVBoxLayout>
#include <algorithm>

namespace quillon {

namespace {

// Who is receiving, counting a receiver that takes both streams once.
QString sendingLine(int listeners, int soundListeners) {
    const int destinations = std::max(listeners, soundListeners);
    if (destinations < 1) return "Waiting for a destination";
    const QString what = listeners > 0 && soundListeners > 0 ? "picture and sound"
                         : listeners < 1                     ? "sound"
                                                             : "picture";
    if (destinations == 1) return "Sending " + what + " to 1 destination";
    return "Sending " + what + " to " + QString::number(destinations) + " destinations";
}

QString instructions(const QuillonModel& model) {
    QString text = QString::fromUtf8("On the other Mac, choose \U0001F310 ") +
                   QString::fromStdString(model.networkName()) + " as the picture";
    if (model.soundInput() != "None") text += " (and the sound)";
    return text + " in Baravel, Halvard or Mirrin; or click an Apple TV above." +
           " Both Macs need to be on the same network (wired is best).";
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<QuillonModel> model)
    : model_(std::move(model)),
      sending_(new QLabel(this)),
      instructions_(new QLabel(this)),
      problem_(new QLabel(this)),
      info_(new QLabel(this)) {
    setWindowTitle(kTitle);
    sending_->setObjectName("sending");
    instructions_->setObjectName("instructions");
    problem_->setObjectName("problem");
    info_->setObjectName("info");
    setMinimumSize(560, 520);

    QFont sendingFont = sending_->font();
    sendingFont.setPointSize(15);
    sendingFont.setWeight(QFont::DemiBold);
    sending_->setFont(sendingFont);
    instructions_->setWordWrap(true);
    instructions_->setStyleSheet("color: rgb(191, 191, 191);");
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: rgb(255, 214, 10);");
    auto* version = new QLabel(kTitle, this);
    version->setStyleSheet("color: rgb(150, 150, 150);");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(sending_);
    layout->addWidget(instructions_);
    layout->addWidget(problem_);
    layout->addWidget(info_);
    layout->addStretch(1);
    layout->addWidget(version, 0, Qt::AlignHCenter);

    model_->setObserver([this](QuillonModel::Property) { showModel(); });
    showModel();
}

MainWindow::~MainWindow() { model_->setObserver(nullptr); }

void MainWindow::showModel() {
    sending_->setText(sendingLine(model_->listeners(), model_->soundListeners()));
    instructions_->setText(instructions(*model_));
    const QString problem = QString::fromStdString(model_->problem());
    problem_->setText(QString::fromUtf8("\u26A0 ") + problem);
    problem_->setVisible(!problem.isEmpty());
    info_->setText(QString::fromStdString(model_->info()));
}

}  // namespace quillon
