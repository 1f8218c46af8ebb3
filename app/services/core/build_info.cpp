#include "app/services/core/build_info.h"

namespace bw {

QString appVersionName() { return QStringLiteral(BW_VERSION_NAME); }
qint64 appBuildNumber() { return BW_BUILD_NUMBER; }
QString appDeveloperUrl() { return QStringLiteral(BW_DEVELOPER_URL); }

}  // namespace bw
