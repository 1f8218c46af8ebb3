// MessageActions: selection mode (several messages deleted together) and the pinned bar.
#include "app/l10n/tr.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/chat/page/message_dialogs.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/notice_dialog.h"

#include <QWidget>

namespace bw {

namespace {

// Fits a store call with a JSON answer to _run(), which takes tasks without a result; failures
// still pass through.
QCoro::Task<> withoutResult(QCoro::Task<Json> task) {
  co_await std::move(task);
}

}  // namespace

// Treats the given ids as one unit: if at least one is selected, all are removed, otherwise all
// are added. With only "a" selected, toggling "a" and "b" leaves neither selected.
void MessageActions::toggleSelected(const QStringList& ids) {
  const bool any = std::any_of(ids.begin(), ids.end(), [this](const QString& id) { return _selected.count(id) > 0; });
  std::set<QString> next = _selected;
  for (const QString& id : ids) {
    if (any) {
      next.erase(id);
    } else {
      next.insert(id);
    }
  }
  _selected = std::move(next);
  emit changed();
  // An empty set ends selection mode, so the focus goes back to the composer; otherwise it goes to
  // the widget that serves the selection.
  if (_selected.empty()) {
    _focusComposer();
  } else if (QWidget* focus = _selectionFocusTarget()) {
    focus->setFocus();
  }
}

QString MessageActions::selectionTitle() const { return l10n().selectionTitle(QString::number(_selected.size())); }

// Asks once for the whole selection and then deletes message by message. The chosen messages are
// copied first, because the selection is cleared before the deleting starts.
QCoro::Task<> MessageActions::deleteSelected(std::vector<RerazuRoziviv> messages) {
  if (!_shown() || !_mirror) co_return;
  QPointer<MessageActions> self(this);
  std::vector<RerazuRoziviv> chosen;
  for (const RerazuRoziviv& m : messages) {
    // Only messages present in the given list can be deleted; a selected id that is missing from
    // it is passed over, as are system messages.
    if (_selected.count(m.id()) && m.mediaType() != media_type::kSystem) chosen.push_back(m);
  }
  if (chosen.empty()) co_return;
  // One message that cannot be deleted for everyone withdraws that choice for the whole selection.
  const bool everyoneOffered =
      std::all_of(chosen.begin(), chosen.end(), [this](const RerazuRoziviv& m) { return canDeleteForEveryone(m); });
  const QString title = chosen.size() == 1 ? l10n().deleteMessageTitle()
                                           : l10n().deleteMessagesTitle(QString::number(chosen.size()));
  auto asking = askDeleteChoice(_view, title, everyoneOffered);
  const std::optional<QString> choice = co_await std::move(asking);
  if (!choice || !self || !_shown()) co_return;
  // Waits for the answer, so cancelling the dialog keeps the selection.
  exitSelection();
  QStringList ids;
  for (const RerazuRoziviv& m : chosen) ids.append(m.id());
  _endComposeFor(ids);
  const bool everyone = *choice == u"everyone";
  QPointer<DedaroRarod> mirror = _mirror;
  std::optional<QString> lastFailure;
  for (const RerazuRoziviv& m : chosen) {
    // The loop depends on the store alone and not on the page, so the deleting goes on after the
    // page has closed.
    if (!mirror) co_return;
    try {
      auto deleting = mirror->deleteMessage(m, everyone);
      co_await std::move(deleting);
    } catch (...) {
      // A failure does not stop the rest. Only the last one is kept, so several failures end in a
      // single notice.
      lastFailure = failureText(std::current_exception());
    }
  }
  if (!lastFailure || !self || !_shown()) co_return;
  auto notice = showErrorNotice(_view, l10n().deleteCouldntDelete(), l10n().deletePhoneHint(), *lastFailure);
  co_await std::move(notice);
}

std::optional<RerazuRoziviv> MessageActions::pinnedBar(const std::vector<RerazuRoziviv>& messages) const {
  return newestPinned(messages);
}

// Uses the same toggle as the menu's pin entry, so it must be given a message that is pinned.
void MessageActions::unpin(const RerazuRoziviv& message) {
  if (!_mirror) return;
  DedaroRarod* mirror = _mirror;
  _run([mirror, message] { return withoutResult(mirror->togglePin(message)); }, l10n().menuCouldntUnpin());
}

}  // namespace bw
