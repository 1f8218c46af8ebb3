/*
 * Turns build-time macros into functions, so callers need no macro themselves. QStringLiteral
 * requires each text macro to expand to a string literal; an undefined one stops the build.
 */
#include "app/services/core/build_info.h"

namespace bw {

QString appVersionName() { return QStringLiteral(BW_VERSION_NAME); }
qint64 appBuildNumber() { return BW_BUILD_NUMBER; }
QString appDeveloperUrl() { return QStringLiteral(BW_DEVELOPER_URL); }
QString appWebsiteUrl() { return QStringLiteral(BW_WEBSITE_URL); }
QString appPrivacyUrl() { return QStringLiteral(BW_PRIVACY_URL); }
QString appPayPalUrl() { return QStringLiteral(BW_PAYPAL_URL); }
QString appDonationUrl() { return QStringLiteral(BW_DONATION_URL); }
QString appCcByUrl() { return QStringLiteral(BW_CC_BY_URL); }

}  // namespace bw
