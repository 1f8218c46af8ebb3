#pragma once
// The per-user folders. The application-support folder holds every protected file, the log, the
// media cache and the preferences; it is named after the organisation and product.

#include <QString>

namespace bw {

inline constexpr const char* kOrganizationName = "Brindlewik";
inline constexpr const char* kProductName = "Brindlewik Desktop";

// Sets the names the toolkit uses for per-user folders. Called once at start, before any path is read.
void configureApplicationIdentity();

// The path of the application-support folder; not created.
QString appSupportDir();

// The application-support folder, created with missing parents; throws StateError when that fails.
QString ensureAppSupportDir();

// A file or folder inside the application-support folder, which is created first.
QString appSupportPath(const QString& name);

// The per-user temporary folder.
QString tempDir();

}  // namespace bw
