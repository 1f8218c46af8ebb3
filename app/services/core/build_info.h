#pragma once
// The running version and build number, set once in the build's settings.

#include <QString>

namespace bw {

QString appVersionName();  // "2.0.4"
qint64 appBuildNumber();   // 135
// The outside addresses, build-time settings: the maker's web site, the service's web site and
// privacy policy, the two donation pages (empty when not set) and the CC-BY 4.0 licence page.
QString appDeveloperUrl();
QString appWebsiteUrl();
QString appPrivacyUrl();
QString appPayPalUrl();
QString appDonationUrl();
QString appCcByUrl();

}  // namespace bw
