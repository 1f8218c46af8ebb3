#pragma once
// The running version and build number, set once in the build's settings.

#include <QString>

namespace bw {

QString appVersionName();  // "2.0.4"
qint64 appBuildNumber();   // 135
// The maker's web site, a build-time setting.
QString appDeveloperUrl();

}  // namespace bw
