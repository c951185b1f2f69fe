/*
 * Keeps one copy of the program running. claim() tries to own the bus name, and with no bus
 * connection it falls back to a per-user local socket. A losing copy reaches the winner through a
 * D-Bus Activate call or an "activate" line on the socket. Both paths end in Activate(), which
 * runs the onActivate callback if one is set.
 */
#include "single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace quillon {

namespace {
// Limits both the socket connect and the write of the activate line.
constexpr int kConnectMs = 2000;
constexpr char kActivateLine[] = "activate\n";
}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString name) : bus_(std::move(bus)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    // Releases the object and the name only when claim() won them.
    if (ownsName_) {
        bus_.unregisterObject(kPath);
        bus_.unregisterService(name_);
    }
}

bool SingleInstance::claim() {
    if (!bus_.isConnected()) return claimSocket();
    // The object first, so a second launch that sees the name can call it at once.
    bus_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
    if (bus_.registerService(name_)) {
        ownsName_ = true;
        return true;
    }
    // The object registered above must be dropped before calling the copy that owns the name.
    bus_.unregisterObject(kPath);
    QDBusInterface running(name_, kPath, kName, bus_);
    running.call(QDBus::Block, "Activate");
    return false;
}

void SingleInstance::Activate() {
    if (onActivate_) onActivate_();
}

QString SingleInstance::socketPath() const {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QDir::tempPath();
    // The uid keeps users apart when the folder falls back to the shared temporary folder. For
    // example, with XDG_RUNTIME_DIR=/run/user/1000 and uid 1000 the path is
    // /run/user/1000/org.quillon.Quillon-1000.socket.
    return folder + "/" + name_ + "-" + QString::number(getuid()) + ".socket";
}

bool SingleInstance::claimSocket() {
    const QString path = socketPath();
    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(kConnectMs)) {
        running.write(kActivateLine);
        running.waitForBytesWritten(kConnectMs);
        return false;
    }
    // Nobody answers: whatever is left there belongs to a copy that is gone.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    // Only the same user may connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return true;  // run alone rather than not at all
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        // Drains every connection that is pending, since one signal can stand for several.
        while (QLocalSocket* caller = server_->nextPendingConnection()) {
            connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
                // Any chunk that contains "activate" brings the window forward. The caller is
                // disconnected either way and deleted once it disconnects.
                if (caller->readAll().contains("activate")) Activate();
                caller->disconnectFromServer();
            });
            connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace quillon
