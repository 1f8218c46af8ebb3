// Windows: the lock asks Windows Hello through the platform's user-consent verifier (hello_win.h),
// over the app's top-level window. Its answers come from a thread of the platform's pool and are
// handed to the UI thread before the waiting coroutine resumes.

#include "platform/user_verification/user_verifier.h"

#if defined(_WIN32)
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/user_verification/hello_win.h"

namespace bw {

namespace {

// Receives one answer on the UI thread. The platform's thread reaches it only through the
// application object and a weak reference, so an answer for a wait that was dropped goes nowhere.
class Answer final : public QObject {
  Q_OBJECT
 signals:
  void arrived(int value, QString error);
};

void deliver(std::weak_ptr<Answer> answer, int value, std::string error) {
  QMetaObject::invokeMethod(
      qApp,
      [answer = std::move(answer), value, error = QString::fromStdString(error)] {
        if (auto target = answer.lock()) emit target->arrived(value, error);
      },
      Qt::QueuedConnection);
}

// The window the prompt belongs to: the root of the focused window (the host's, when it holds
// ours), else any of ours that is shown.
HWND promptWindow() {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->isVisible()) {
        window = w;
        break;
      }
    }
  }
  if (!window) return nullptr;
  return GetAncestor(reinterpret_cast<HWND>(window->winId()), GA_ROOT);
}

class HelloVerifier final : public UserVerifier {
 public:
  QCoro::Task<bool> isAvailable() override {
    auto answer = std::make_shared<Answer>();
    auto arrived = qCoro(answer.get(), &Answer::arrived);
    hello::checkAvailability([weak = std::weak_ptr<Answer>(answer)](hello::Availability value, std::string error) {
      deliver(weak, static_cast<int>(value), std::move(error));
    });
    const auto [value, error] = co_await std::move(arrived);
    co_return value == static_cast<int>(hello::Availability::available);
  }

  QCoro::Task<bool> authenticate(QString reason) override {
    auto answer = std::make_shared<Answer>();
    auto arrived = qCoro(answer.get(), &Answer::arrived);
    hello::requestVerification(promptWindow(), reason.toStdWString(),
                               [weak = std::weak_ptr<Answer>(answer)](hello::Verification value, std::string error) {
                                 deliver(weak, static_cast<int>(value), std::move(error));
                               });
    const auto [value, error] = co_await std::move(arrived);
    if (value == static_cast<int>(hello::Verification::failed)) throw std::runtime_error(error.toStdString());
    co_return value == static_cast<int>(hello::Verification::verified);
  }
};

}  // namespace

std::unique_ptr<UserVerifier> makePlatformUserVerifier() { return std::make_unique<HelloVerifier>(); }

}  // namespace bw

#include "hello_verifier_win.moc"
#endif
