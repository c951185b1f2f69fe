#pragma once

#include <QDBusConnection>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace quillon {

// One running copy of the program. The first launch owns a well-known name on the session bus
// (or, with no bus, a local socket in the user's runtime folder); a later launch asks the first
// to bring its window forward and then goes away.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillon.Quillon")

public:
    static constexpr const char* kName = "org.quillon.Quillon";
    static constexpr const char* kPath = "/org/quillon/Quillon";

    // `bus` may be a connection that failed; the local socket serves then.
    SingleInstance(QDBusConnection bus, QString name = kName);
    ~SingleInstance() override;

    // True: this is the first copy, and `onActivate` runs whenever a later launch asks. False:
    // another copy runs and has been asked to come forward.
    bool claim();
    void setOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }

public slots:
    // Called by a later launch.
    Q_SCRIPTABLE void Activate();

private:
    bool claimSocket();
    QString socketPath() const;

    QDBusConnection bus_;
    const QString name_;
    bool ownsName_ = false;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onActivate_;
};

}  // namespace quillon
