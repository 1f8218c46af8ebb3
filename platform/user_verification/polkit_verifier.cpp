// Linux: the user proves who they are to the desktop's polkit authentication agent, for an action
// of ours that asks for the user's own password ("auth_self"). Where no agent answers the
// challenge, polkit reports one and the lock counts as unavailable.

#include "platform/user_verification/user_verifier.h"

#if !defined(_WIN32)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <qcoro/qcorodbuspendingcall.h>

#include <unistd.h>

#include <stdexcept>

namespace bw {

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kAction = QStringLiteral("com.brindlewik.desktop.unlock");
constexpr uint kAllowUserInteraction = 1;
// Installed with the program; it lets an active user unlock with their own password.
constexpr const char* kPolicyFile = "/usr/share/polkit-1/actions/com.brindlewik.desktop.policy";
constexpr int kPromptTimeoutMs = 5 * 60 * 1000;

struct Subject {
  QString kind;
  QVariantMap details;
};

QDBusArgument& operator<<(QDBusArgument& arg, const Subject& s) {
  arg.beginStructure();
  arg << s.kind << s.details;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Subject& s) {
  arg.beginStructure();
  arg >> s.kind >> s.details;
  arg.endStructure();
  return arg;
}

}  // namespace
}  // namespace bw

Q_DECLARE_METATYPE(bw::Subject)

namespace bw {
namespace {

// The process start time in clock ticks since boot, field 22 of /proc/self/stat; polkit checks it
// so that a reused pid cannot take over an answer.
quint64 processStartTime() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  const int close = line.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

class PolkitVerifier final : public UserVerifier {
 public:
  PolkitVerifier() {
    qDBusRegisterMetaType<Subject>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
  }

  QCoro::Task<bool> isAvailable() override {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !QFile::exists(QString::fromLatin1(kPolicyFile))) co_return false;
    auto message = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
    message << kInterface << QStringLiteral("BackendName");
    const QDBusMessage reply = co_await bus.asyncCall(message);
    co_return reply.type() == QDBusMessage::ReplyMessage;
  }

  QCoro::Task<bool> authenticate(QString reason) override {
    Q_UNUSED(reason);  // polkit shows the action's own message; the reason is not forwarded
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) throw std::runtime_error("no system bus");
    Subject subject{QStringLiteral("unix-process"),
                    {{QStringLiteral("pid"), QVariant::fromValue(uint(getpid()))},
                     {QStringLiteral("start-time"), QVariant::fromValue(processStartTime())},
                     {QStringLiteral("uid"), QVariant::fromValue(int(getuid()))}}};
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
    message << QVariant::fromValue(subject) << kAction << QVariant::fromValue(QMap<QString, QString>())
            << kAllowUserInteraction << QString();
    const QDBusMessage reply = co_await bus.asyncCall(message, kPromptTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      throw std::runtime_error(("polkit: " + reply.errorMessage()).toStdString());
    }
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    result.endStructure();
    // Still a challenge after an interactive check: no agent took it.
    if (!authorized && challenge) throw std::runtime_error("no polkit authentication agent answered");
    co_return authorized;
  }

};

}  // namespace

std::unique_ptr<UserVerifier> makePlatformUserVerifier() { return std::make_unique<PolkitVerifier>(); }

}  // namespace bw
#endif
