#pragma once
// The text catalogue. Each implementation answers every entry of texts.def in its language, and
// the counted entries by its plural rule. Catalogues are immutable.

#include <QString>

namespace bw {

class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;

  // "en", "sr" or "sr_Cyrl".
  virtual QString localeName() const = 0;

#define BW_TEXT(name, en, sr, srCyrl) QString name() const;
#define BW_TEXT1(name, en, sr, srCyrl) QString name(const QString& a1) const;
#define BW_TEXT2(name, en, sr, srCyrl) QString name(const QString& a1, const QString& a2) const;
#include "app/l10n/texts.def"
#undef BW_TEXT
#undef BW_TEXT1
#undef BW_TEXT2

  QString pollVoters(int count) const;
  QString albumCount(int count) const;
  QString membersCount(int count) const;
  QString joinRequestsCount(int count) const;
  QString timeHoursAgo(int count) const;
  QString timeDaysAgo(int count) const;

 protected:
  enum class Column { En = 0, Sr = 1, SrCyrl = 2 };
  explicit AppLocalizations(Column column) : _column(column) {}

 private:
  Column _column;
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalizationsEn() : AppLocalizations(Column::En) {}
  QString localeName() const override { return QStringLiteral("en"); }
};

class AppLocalizationsSr final : public AppLocalizations {
 public:
  AppLocalizationsSr() : AppLocalizations(Column::Sr) {}
  QString localeName() const override { return QStringLiteral("sr"); }
};

class AppLocalizationsSrCyrl final : public AppLocalizations {
 public:
  AppLocalizationsSrCyrl() : AppLocalizations(Column::SrCyrl) {}
  QString localeName() const override { return QStringLiteral("sr_Cyrl"); }
};

enum class PluralCategory { One, Few, Other };

// English: one for 1. Serbian: one for n mod 10 = 1 but not 11, few for 2-4 but not 12-14.
PluralCategory pluralCategory(const QString& language, int count);

}  // namespace bw
