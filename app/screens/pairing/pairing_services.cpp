/*
 * Connects the pairing screen to the network, the pairing store and QTimer.
 * PairingScreenServices::real makes one network manager that its start function and the attempts
 * created by it share, so the manager lives until the last of them is gone. An attempt wraps a
 * PairingSession and forwards to it.
 */
#include "app/screens/pairing/pairing_services.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/pairing/pairing_session.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/version_label.h"

namespace bw {

namespace {

// Keeps the network manager alive while any attempt of it may still poll.
class SessionAttempt final : public PairingAttempt {
 public:
  SessionAttempt(std::shared_ptr<QNetworkAccessManager> network, std::unique_ptr<PairingSession> session)
      : _network(std::move(network)), _session(std::move(session)) {}

  QString qrData() const override { return _session->qrData(); }
  // The task works on _session, so the attempt must be kept until it ends; PairingScreen::_poll
  // holds a shared_ptr for that.
  QCoro::Task<std::optional<PairingData>> poll() override { return _session->poll(); }

 private:
  // Declared before _session and therefore destroyed after it: the session was given this manager
  // as a raw pointer.
  std::shared_ptr<QNetworkAccessManager> _network;
  std::unique_ptr<PairingSession> _session;
};

class QtTicker final : public PairingTicker {
 public:
  QtTicker(std::chrono::milliseconds every, std::function<void()> tick) {
    // The timer is both sender and context, so destroying the ticker ends the connection too. The
    // first tick comes one full interval after the start, not at once.
    QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(tick));
    _timer.start(every);
  }

 private:
  QTimer _timer;
};

}  // namespace

std::unique_ptr<PairingTicker> qtTicker(std::chrono::milliseconds every, std::function<void()> tick) {
  return std::make_unique<QtTicker>(every, std::move(tick));
}

PairingScreenServices PairingScreenServices::real(QUrl apiHost) {
  PairingScreenServices services;
  auto network = std::make_shared<QNetworkAccessManager>();
  // The captures live in the function object and not in the coroutine's frame, so a caller has to
  // keep that object until the task ends.
  services.start = [network, apiHost]() -> QCoro::Task<std::shared_ptr<PairingAttempt>> {
    auto starting = PairingSession::start(network.get(), apiHost);
    auto session = co_await std::move(starting);
    co_return std::make_shared<SessionAttempt>(network, std::move(session));
  };
  services.save = [](PairingData data) -> QCoro::Task<> {
    // Lives in the coroutine's frame, and so until the awaited save has ended.
    PairingStore store;
    auto saving = store.save(std::move(data));
    co_await std::move(saving);
  };
  services.now = [] { return QDateTime::currentDateTime(); };
  services.every = &qtTicker;
  // The footer is made without a parent and belongs to the caller, which PairingScreen settles by
  // making itself the parent.
  services.makeFooter = [] {
    // The version at 12 px in the text colour at 60 %, the maker's credit 4 px below, 14 px off the edge.
    auto* footer = new QWidget();
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 14);
    layout->setSpacing(4);
    auto* version = new QLabel(appVersionLabel(), footer);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setTextFormat(Qt::PlainText);
    QFont font = version->font();
    font.setPixelSize(12);
    version->setFont(font);
    const AppColors& c = appColors();
    version->setStyleSheet(
        QStringLiteral("color: %1;").arg(compositeOver(c.text, 0.6, c.background).name(QColor::HexRgb)));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addWidget(new DeveloperCredit(footer), 0, Qt::AlignHCenter);
    return footer;
  };
  return services;
}

}  // namespace bw
