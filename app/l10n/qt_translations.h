#pragma once
// Qt's own texts (standard buttons, file dialogs) in the chosen language, from Qt's catalogues.

#include <QString>
#include <QStringList>

#include "app/l10n/tr.h"

namespace bw {

// Qt's catalogue names for `locale`, tried in order. Qt ships none for Serbian in either script;
// for the Latin script its Croatian catalogue is taken, whose button words Serbian readers share.
// English needs none: Qt's texts are English.
QStringList qtCatalogueCandidates(const AppLocale& locale);

// Replaces the installed Qt catalogue with the first candidate found in `directory` (Qt's own
// translations folder when empty). Gives the name loaded, or empty when Qt's English stays.
QString installQtTranslations(const AppLocale& locale, const QString& directory = {});

}  // namespace bw
