/*
 * Keeps the app covered from its start until the platform has verified the user, if the stored
 * choice asks for it. The first load() reads that choice and sets the locked flag from it;
 * unlock() and setEnabled() share authenticate(), which turns an exception of the verifier into a
 * logged refusal.
 */
#include "app/state/app_lock_state.h"

#include <qcoro/qcorosignal.h>

#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "platform/user_verification/user_verifier.h"

namespace bw {

namespace {
const QString kKey = QString::fromLatin1(AppLockState::kPreference);
}

AppLockState::AppLockState(UserVerifier* verifier, PreferenceStore* prefs, QObject* parent)
    : QObject(parent), _verifier(verifier), _prefs(prefs ? prefs : &PreferenceStore::instance()) {}

QCoro::Task<> AppLockState::load() {
  if (_loadDone) co_return;
  // A call made during the first read waits for the signal that runLoad() emits last. _loadDone is
  // set before that signal, so a later call returns at once instead of waiting for one that has
  // already passed.
  if (_loadStarted) {
    auto finished = qCoro(this, &AppLockState::loadFinished);
    co_await std::move(finished);
    co_return;
  }
  _loadStarted = true;
  auto task = runLoad();
  co_await std::move(task);
}

QCoro::Task<> AppLockState::runLoad() {
  try {
    auto reading = _prefs->getBool(kKey);
    const auto stored = co_await std::move(reading);
    _enabled = stored.value_or(false);
  } catch (...) {
  }
  if (_enabled) _locked = true;
  _loadDone = true;
  emit changed();
  emit loadFinished();
}

QCoro::Task<bool> AppLockState::authenticate(QString reason) {
  try {
    auto prompt = _verifier->authenticate(std::move(reason));
    const bool ok = co_await std::move(prompt);
    co_return ok;
  } catch (...) {
    AppLog::write(QStringLiteral("app lock auth failed"), errorText(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<bool> AppLockState::unlock() {
  if (!_locked) co_return true;
  if (_busy) co_return false;
  _busy = true;
  auto prompt = authenticate(l10n().lockPromptUnlock());
  const bool ok = co_await std::move(prompt);
  // forget() or setEnabled(false) may have removed the lock while the prompt was open; they notify
  // themselves, so nothing is left to change here.
  if (ok && _locked) {
    _locked = false;
    emit changed();
  }
  _busy = false;
  co_return ok;
}

QCoro::Task<bool> AppLockState::setEnabled(bool on) {
  if (on) {
    auto prompt = authenticate(l10n().lockPromptEnable());
    if (!co_await std::move(prompt)) co_return false;
  }
  _enabled = on;
  // Both flags change with no await between them, so nobody sees a locked app whose lock is off.
  if (!on) _locked = false;
  try {
    auto writing = _prefs->setBool(kKey, on);
    co_await std::move(writing);
  } catch (...) {
  }
  emit changed();
  co_return true;
}

QCoro::Task<bool> AppLockState::isAvailable() {
  try {
    auto query = _verifier->isAvailable();
    const bool available = co_await std::move(query);
    co_return available;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> AppLockState::forget() {
  // Without this wait, a read still running could finish later and switch the lock on again.
  auto loading = load();
  co_await std::move(loading);
  if (!_enabled && !_locked) co_return;
  _enabled = false;
  _locked = false;
  try {
    auto removing = _prefs->remove(kKey);
    co_await std::move(removing);
  } catch (...) {
  }
  emit changed();
}

}  // namespace bw
