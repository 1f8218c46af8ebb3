#pragma once
// The licences of the libraries built into the program: a process-wide registry read from the
// files the build copies into data/licences/ (an index of "<file>\t<name>" lines and one text per
// library), to which the program adds entries of its own at run time.

#include <vector>

#include <QString>

namespace bw {

struct LicenceEntry {
  QString package;
  QString text;
};

class LicenceRegistry {
 public:
  static LicenceRegistry& instance();

  // The folder the build wrote; entries added at run time come after its own.
  void setFolder(QString folder) { _folder = std::move(folder); }
  const QString& folder() const { return _folder; }
  void add(QString package, QString text);
  std::vector<LicenceEntry> entries() const;
  int count(const QString& package) const;
  // Forgets the added entries and the emoji flag (tests).
  void resetForTests();

  // The emoji graphics' entry, added once per run however often it is asked for.
  void registerTwemoji();
  // The rights holders of the emoji graphics ("© Twitter, Jason Sofonia & Justine De Caires"), from
  // the package's own licence lines; empty when the build found none.
  QString twemojiAttribution() const;

 private:
  QStringList twemojiLines() const;

  QString _folder;
  std::vector<LicenceEntry> _added;
  bool _twemojiRegistered = false;
};

}  // namespace bw
