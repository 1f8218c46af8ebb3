#pragma once
// A folder of the temporary folder that only this user can enter: for files that hold what the
// user said or copied (voice recordings) between their making and their sending.

#include <QString>

namespace bw {

// The folder `name` inside the temporary folder (on a shared one, suffixed with the user's id),
// created with mode 0700 and checked to be a real folder of this user with no access for others.
// Throws StateError when it cannot be made so.
QString privateTempDir(const QString& name);

}  // namespace bw
