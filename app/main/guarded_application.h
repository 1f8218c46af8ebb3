#pragma once
// The app's QApplication: an exception that escapes an event handler or a queued slot is logged
// as "uncaught" and the event counts as not handled, so no error ends the process.

#include <QApplication>

namespace bw {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace bw
