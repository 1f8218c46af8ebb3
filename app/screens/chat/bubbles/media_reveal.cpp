/*
 * Opens the system's file manager on a file: Explorer on Windows, a D-Bus call elsewhere. The
 * D-Bus reply is handled later by a watcher, so the caller does not block on it.
 */
#include "app/screens/chat/bubbles/media_reveal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace bw {

QStringList explorerSelectArguments(const QString& path) {
  // The switch and the path stay separate arguments, and Explorer needs backslashes in the path.
  return {QStringLiteral("/select,"), QDir::toNativeSeparators(path)};
}

void revealInFileManager(const QString& path) {
#ifdef _WIN32
  QProcess::startDetached(QStringLiteral("explorer.exe"), explorerSelectArguments(path));
#else
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  // ShowItems takes URIs, not paths, and a startup id, which is left empty.
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // No reply within 3000 ms counts as an error and opens the folder instead. The watcher has no
  // parent, so its handler must delete it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
    if (watcher->isError()) QDesktopServices::openUrl(folder);
    watcher->deleteLater();
  });
#endif
}

}  // namespace bw
