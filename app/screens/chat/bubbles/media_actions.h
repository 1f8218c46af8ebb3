#pragma once
// What a click on media does beyond the bubble: opening a file in its default application (with
// a question first for programs and scripts), the picture and video viewers, and "Save as".
// Each waits for its dialogs and reports its failure in a notice over `context`; none fails to
// its caller, and nothing is shown once `context` is gone.

#include <optional>

#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QWidget;

namespace bw {

class DedaroRarod;

// A file that runs when opened: executables, installers, shell, batch and other scripts,
// shortcuts, launchers and disk images, by MIME type or by the extension of its name.
bool isProgramFile(const std::optional<QString>& mimeType, const std::optional<QString>& fileName);

// The name "Save as" proposes: the peer's file name cleaned of folders and reserved characters,
// else "Brindlewik-", the time in milliseconds, "." and the extension for the MIME type.
QString suggestedSaveName(const nlohmann::ordered_json& media, qint64 nowMs);

// The saved path split for the notice: the name after the last separator, and the folder
// before it when that separator stands at index 1 or later.
struct SavedPlace {
  QString name;
  std::optional<QString> folder;
};
SavedPlace savedPlaceOf(const QString& path);

QCoro::Task<> saveMediaAs(QPointer<QWidget> context, nlohmann::ordered_json media);

// Downloads (the ring shows it), asks first for a program, then hands the file to its default
// application: "Can't open this file" when nothing takes it, "Couldn't open" on a failure. A
// second call for the same media while one runs does nothing.
QCoro::Task<> openMediaFile(QPointer<QWidget> context, nlohmann::ordered_json media);

// The picture viewer with the chat's pictures around it (the bytes loaded first when not given);
// a failed load opens nothing.
QCoro::Task<> openPicture(QPointer<QWidget> context, nlohmann::ordered_json media, std::optional<QByteArray> bytes,
                          const DedaroRarod* central);
void openVideo(QPointer<QWidget> context, nlohmann::ordered_json media);

}  // namespace bw
