#include "app/services/core/build_info.h"

namespace bw {

QString appVersionName() { return QStringLiteral(BW_VERSION_NAME); }
qint64 appBuildNumber() { return BW_BUILD_NUMBER; }

}  // namespace bw
