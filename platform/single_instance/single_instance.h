#pragma once
// One running instance per user. Linux: a lock file and a local socket in the user's runtime
// folder; a second start asks the first to bring its window forward and then exits. Windows: the
// host program's mutex does this before the app library is loaded, so `claim` always succeeds.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace bw {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder` holds the lock file and the socket; empty uses the user's runtime folder.
  explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True for the first instance, which then listens for later starts. False when another instance
  // runs; that one has been asked to come forward.
  bool claim();

 signals:
  // A later start asked this instance to show its window.
  void activationRequested();

 private:
  bool askRunningInstance() const;

  QString _folder;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer* _server = nullptr;
};

}  // namespace bw
