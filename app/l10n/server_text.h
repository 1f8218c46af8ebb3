#pragma once

#include <QString>

namespace bw {

// The current language's form of a known service error text, matched whole and case-sensitively;
// any other text comes back unchanged.
QString localizeServerText(const QString& text);

}  // namespace bw
