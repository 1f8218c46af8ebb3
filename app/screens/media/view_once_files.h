#pragma once
// The view-once video's plaintext on disk, which the player needs as a file: one file per
// opening, "zq_vo_" + microseconds + ".mp4", written exclusively with mode 0600 in a folder of
// the temporary folder only this user can enter; removed a second after its page closes (the
// player has let go by then), again a while later should that fail (Windows holds files), and
// swept at start and at quit for what a crash left behind.

#include <QByteArray>
#include <QString>

namespace bw {

class StateScheduler;

namespace view_once_files {

QString folder();
// Throws StateError when the file cannot be written.
QString write(const QByteArray& bytes);
// Removes the file 1 s from now, retrying each second a few times.
void removeLater(const QString& path);
// Removes every leftover file; answers how many went.
int sweep();
// The timers of removeLater; the event loop's unless a test gives its own (none: back to it).
void setScheduler(StateScheduler* scheduler);

}  // namespace view_once_files
}  // namespace bw
