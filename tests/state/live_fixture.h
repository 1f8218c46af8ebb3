#pragma once
// The live central state: started against the service double with a scheduler and a clock the
// test moves by hand, and a desktop shell whose toasts are recorded.
#include <QWidget>

#include "app/services/shell/desktop_shell.h"
#include "app/state/state_scheduler.h"
#include "platform/notifications/desktop_notifier.h"
#include "tests/state/state_fixture.h"

namespace bw::test {

// Timers fire only when the test advances the clock; frames end only when it says so.
class ManualScheduler final : public StateScheduler {
 public:
  explicit ManualScheduler(Instant start) : now(start) {}

  TimerId after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const TimerId id = ++_next;
    _timers.push_back({now.addMicros(delay.count() * 1000), id, std::move(fire)});
    return id;
  }
  void cancel(TimerId id) override {
    std::erase_if(_timers, [&](const Timer& t) { return t.id == id; });
  }
  std::optional<bool> inFrame() const override { return framing; }
  void atFrameEnd(std::function<void()> callback) override { _frameEnds.push_back(std::move(callback)); }

  // Moves the clock, firing every timer that falls due on the way, earliest first.
  void advance(std::chrono::milliseconds span) {
    const Instant target = now.addMicros(span.count() * 1000);
    for (;;) {
      auto next = std::min_element(_timers.begin(), _timers.end(), [](const Timer& a, const Timer& b) {
        return a.due < b.due || (a.due == b.due && a.id < b.id);
      });
      if (next == _timers.end() || target < next->due) break;
      Timer due = std::move(*next);
      _timers.erase(next);
      now = due.due;
      due.fire();
    }
    now = target;
  }
  void endFrame() {
    auto ends = std::exchange(_frameEnds, {});
    for (auto& end : ends) end();
  }
  std::size_t pendingTimers() const { return _timers.size(); }

  Instant now;
  bool framing = false;

 private:
  struct Timer {
    Instant due;
    TimerId id;
    std::function<void()> fire;
  };
  std::vector<Timer> _timers;
  std::vector<std::function<void()>> _frameEnds;
  TimerId _next = 0;
};

struct Toast {
  QString title;
  QString body;
  DesktopNotifier::Click click;
};

class RecordingNotifier final : public DesktopNotifier {
 public:
  explicit RecordingNotifier(std::vector<Toast>* shown) : _shown(shown) {}
  QCoro::Task<> setUp(QString) override { co_return; }
  QCoro::Task<> show(QString title, QString body, QString, Click onClick) override {
    _shown->push_back({title, body, std::move(onClick)});
    co_return;
  }

 private:
  std::vector<Toast>* _shown;
};

class LiveTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    shell.setWindow(&window);
    shell.setNotifier(std::make_unique<RecordingNotifier>(&toasts));
    await(shell.init());
  }
  void TearDown() override {
    StateTest::TearDown();
    shell.setWindow(nullptr);
  }

  // A fresh pairing on the hand-driven scheduler, waiting for the relay's first connection.
  void startLive() {
    state = make();
    auto manual = std::make_unique<ManualScheduler>(Instant::nowUtc());
    clock = manual.get();
    state->scheduler = std::move(manual);
    state->now = [this] { return clock->now; };
    state->shell = &shell;
    state->appInForeground = [this] { return foreground; };
    QObject::connect(state.get(), &DedaroRarod::changed, [this] { ++changes; });
    await(state->start(pairing("pc-1", true)), 20s);
    waitConnected();
  }
  void advance(std::chrono::milliseconds span) { clock->advance(span); }
  // Ends the catch-up of the last connection (no rows in flight, quiet long enough).
  void finishCatchUp() {
    ASSERT_TRUE(waitUntil([&] { return state->rowsInFlight == 0; }, 15s));
    for (int i = 0; i < 40 && state->catchingUp; ++i) advance(300ms);
    ASSERT_FALSE(state->catchingUp);
  }

  // Bob's phone sends a text to this computer; waits until the engine pushed it.
  void bobSends(const std::string& id, const std::string& createdAt = {}) {
    Json send = {{"userId", "u-bob"}, {"id", id}, {"body", "hello " + id}};
    if (!createdAt.empty()) send["createdAt"] = createdAt;
    ASSERT_EQ(service().control(QStringLiteral("deviceSend"), send)["delivered"], true);
    ASSERT_TRUE(waitUntil([&] { return pushed(id); }, 15s)) << id;
  }
  bool pushed(const std::string& id) { return pushedIds.count(id) > 0; }
  // Records every "msg" push while passing it on.
  void recordPushes() {
    state->engine->onPush = [this](const QString& kind, const Json& data) {
      state->_handlePush(kind, data);
      if (kind == QStringLiteral("msg")) pushedIds.insert(data.value("id", std::string()));
    };
  }
  const DazoreRizivividiza* conversationWith(const QString& userId) const {
    for (const auto& c : state->conversations) {
      if (c.user().id() == userId) return &c;
    }
    return nullptr;
  }
  // The events this computer sent on the relay whose names begin with `prefix`, in order: each
  // {"event": name, "payload": first argument}.
  std::vector<Json> sentEvents(const std::string& prefix) {
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    std::vector<Json> out;
    for (const Json& entry : log) {
      const std::string event = entry.value("event", std::string());
      if (entry.value("type", std::string()) != "event" || event.rfind(prefix, 0) != 0) continue;
      const Json args = entry.value("args", Json::array());
      out.push_back({{"event", event}, {"payload", args.empty() ? Json(nullptr) : args[0]}});
    }
    return out;
  }
  // The events sent so far whose names begin with `prefix`: a marker goes out behind them and is
  // waited for, so nothing sent before this call is still on its way.
  std::vector<Json> sentSoFar(const std::string& prefix) {
    const std::string marker = "test:marker-" + std::to_string(++markers);
    state->relay->emitEvent(QString::fromStdString(marker), Json::object());
    EXPECT_TRUE(waitUntil([&] { return !sentEvents(marker).empty(); }, 10s)) << "the relay lost its socket";
    return sentEvents(prefix);
  }
  static std::vector<std::string> namesOf(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const Json& e : events) out.push_back(e["event"].get<std::string>());
    return out;
  }

  QWidget window;
  DesktopShell shell;
  std::vector<Toast> toasts;
  ManualScheduler* clock = nullptr;
  bool foreground = true;
  int changes = 0;
  int markers = 0;
  std::set<std::string> pushedIds;
};

}  // namespace bw::test
