#pragma once
// Helpers shared by the record tests: JSON from text, and a fixture that switches the language.

#include <gtest/gtest.h>

#include <QString>

#include "app/l10n/tr.h"
#include "app/models/json.h"

namespace bw::test {

inline Json json(const char* text) { return Json::parse(text); }

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

enum class Lang { En, Sr, SrCyrl };

inline void useLanguage(Lang lang) {
  switch (lang) {
    case Lang::En: applyAppLocale(resolveAppLocale(QStringLiteral("en"))); break;
    case Lang::Sr: applyAppLocale(resolveAppLocale(QStringLiteral("sr"))); break;
    case Lang::SrCyrl: applyAppLocale(resolveAppLocale(QStringLiteral("sr_cyrl"))); break;
  }
}

class InEnglish : public ::testing::Test {
 protected:
  void SetUp() override { useLanguage(Lang::En); }
  void TearDown() override { useLanguage(Lang::En); }
};

}  // namespace bw::test
