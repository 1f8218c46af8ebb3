#pragma once
// Shows a file just saved in the system's file manager, with the file selected where it can.

#include <QString>
#include <QStringList>

namespace bw {

// Windows: "explorer.exe" with the two arguments "/select," and the native path, started
// detached with an argument list (no shell). Elsewhere: the freedesktop FileManager1 interface
// over D-Bus (ShowItems); where nothing answers, the folder in its default application.
void revealInFileManager(const QString& path);

// The program and arguments of the Windows form, for tests on every platform.
QStringList explorerSelectArguments(const QString& path);

}  // namespace bw
