/*
 * Gathers licence texts from the files an index names and from entries added at run time, and
 * works out the emoji credits from a separate attribution file. The files are read anew on each
 * request and nothing is cached, so setFolder() has to come before entries() and before
 * registerTwemoji(), which turns the attribution lines into an added entry only once.
 */
#include "app/screens/settings/licences.h"

#include <QFile>
#include <QRegularExpression>

#include "app/services/core/build_info.h"

namespace bw {

namespace {

// A file that cannot be opened gives an empty string, just like an empty file; callers get no
// error.
QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

LicenceRegistry& LicenceRegistry::instance() {
  static LicenceRegistry registry;
  return registry;
}

void LicenceRegistry::add(QString package, QString text) { _added.push_back({std::move(package), std::move(text)}); }

std::vector<LicenceEntry> LicenceRegistry::entries() const {
  std::vector<LicenceEntry> out;
  const QString index = readText(_folder + QStringLiteral("/index.txt"));
  for (const QString& line : index.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    // Skips lines without a tab (-1) and lines whose file name is empty (0).
    if (tab <= 0) continue;
    const QString file = line.left(tab);
    // Only plain names in the folder itself.
    if (file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')) || file.startsWith(QLatin1Char('.'))) continue;
    out.push_back({line.mid(tab + 1), readText(_folder + QLatin1Char('/') + file)});
  }
  out.insert(out.end(), _added.begin(), _added.end());
  return out;
}

// Goes through entries(), so each call reads the index and the licence texts again.
int LicenceRegistry::count(const QString& package) const {
  int n = 0;
  for (const LicenceEntry& e : entries()) n += e.package == package ? 1 : 0;
  return n;
}

void LicenceRegistry::resetForTests() {
  _added.clear();
  _twemojiRegistered = false;
}

QStringList LicenceRegistry::twemojiLines() const {
  return readText(_folder + QStringLiteral("/twemoji-attribution.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString LicenceRegistry::twemojiAttribution() const {
  // "Copyright (c) 2014–2021 Twitter" gives "Twitter".
  static const QRegularExpression holder(QStringLiteral("^Copyright\\s*(\\(c\\)|©)?\\s*[0-9][0-9–\\-]*(present)?\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
  QStringList names;
  for (const QString& line : twemojiLines()) {
    if (!line.startsWith(QStringLiteral("Copyright"))) continue;
    names.append(QString(line).remove(holder).trimmed());
  }
  std::reverse(names.begin(), names.end());  // the oldest holder first
  return names.isEmpty() ? QString() : QStringLiteral("© ") + names.join(QStringLiteral(", "));
}

void LicenceRegistry::registerTwemoji() {
  if (_twemojiRegistered) return;
  // Set before reading, so a missing attribution file is not tried again.
  _twemojiRegistered = true;
  QStringList text;
  for (const QString& line : twemojiLines()) {
    if (line.startsWith(QStringLiteral("Copyright"))) text.append(line + QStringLiteral(" and other contributors"));
  }
  // Puts a blank line before the licence sentence. Without attribution lines the entry is still
  // added, with just these two.
  text.append(QString());
  text.append(QStringLiteral("Graphics licensed under CC-BY 4.0: ") + appCcByUrl());
  add(QStringLiteral("Twemoji"), text.join(QLatin1Char('\n')));
}

}  // namespace bw
