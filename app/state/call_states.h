#pragma once
// The two process-wide call states. Their calls come later; the frame already offers them to
// every screen and keeps the call layer above the lock cover.

#include <QObject>

namespace bw {

class CallState : public QObject {
  Q_OBJECT
 public:
  static CallState& instance();
  bool idle() const { return true; }
 signals:
  void changed();
};

class GroupCallState : public QObject {
  Q_OBJECT
 public:
  static GroupCallState& instance();
  bool idle() const { return true; }
 signals:
  void changed();
};

}  // namespace bw
