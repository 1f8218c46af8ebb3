#pragma once
// The saved language choice ("app_language": "system", "en", "sr" or "sr_cyrl").

#include <qcoro/qcorotask.h>

#include <QString>

namespace bw {

// Applies the saved choice (default "system"). Any failure leaves the catalogue in use as it was.
QCoro::Task<> applySavedLanguage();

// Saves the choice; any failure is ignored.
QCoro::Task<> saveLanguageChoice(const QString& choice);

}  // namespace bw
