#pragma once
// State files are replaced whole: the bytes go to a unique temp name in the target's folder, are
// synced, and the temp file is renamed over the target, so a crash leaves the old or the new file,
// never a torn one. Two writers of one target never share a temp file.

#include <QByteArray>
#include <QString>

namespace bw {

// Throws StateError with a short reason when any step fails; the target is then left as it was
// and the temp file removed. The folder must exist.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Renames `from` over `to`, replacing an existing target (QFile::rename refuses one).
bool replaceFile(const QString& from, const QString& to);

// Moves an unreadable file aside as "<name>.bad-<millis>" (or "<name><suffix>" when a suffix is
// given) so it is kept for inspection and not overwritten; returns the new path, or an empty text
// when the move failed.
QString setFileAside(const QString& path, const QString& suffix = {});

}  // namespace bw
