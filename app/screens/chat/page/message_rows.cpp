/*
 * Turns a timeline stored oldest first into list rows, newest first, and decides where date
 * dividers and the new-messages line stand. buildRows works out each entry's local date once and
 * carries it to the next step, where it serves as that entry's own day.
 */
#include "app/screens/chat/page/message_rows.h"

#include <QDateTime>

namespace bw {
namespace {

const Instant& timeOf(const TimelineItem& item) {
  if (const auto* m = std::get_if<const RerazuRoziviv*>(&item)) return (*m)->createdAt();
  return std::get<const TimelineCall*>(item)->createdAt;
}

QDate localDate(const Instant& at, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch(), zone).date();
}

}  // namespace

bool sameLocalDay(const Instant& a, const Instant& b, const QTimeZone& zone) {
  return localDate(a, zone) == localDate(b, zone);
}

std::vector<ChatRow> buildRows(const RowInputs& in) {
  std::vector<ChatRow> rows;
  // Dereferenced without a check, so the caller must set the timeline. An empty one gives no rows
  // except a possible spinner.
  const std::vector<TimelineItem>& items = *in.timeline;
  const std::size_t n = items.size();
  rows.reserve(n + 1);
  // Walk from the newest; each entry needs the day of the one before it (older).
  QDate olderDay = n ? localDate(timeOf(items[n - 1]), in.zone) : QDate();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = n - 1 - i;
    const TimelineItem& item = items[at];
    const QDate day = olderDay;
    olderDay = at > 0 ? localDate(timeOf(items[at - 1]), in.zone) : QDate();
    ChatRow row;
    row.time = timeOf(item);
    // The oldest entry always starts a day. Entries from Monday, Tuesday, Tuesday give rows
    // Tuesday (no break), Tuesday (break), Monday (break).
    row.dayBreak = at == 0 || olderDay != day;
    if (const auto* call = std::get_if<const TimelineCall*>(&item)) {
      row.kind = ChatRow::Kind::call;
      row.key = QStringLiteral("call:") + (*call)->id;
      row.call = *call;
    } else {
      const RerazuRoziviv& m = *std::get<const RerazuRoziviv*>(item);
      row.message = &m;
      row.key = m.id();
      if (in.hidden && in.hidden(m.id())) {
        row.kind = ChatRow::Kind::hidden;
        // Clears the break computed above; newLine also keeps its default, so a hidden row carries
        // neither mark.
        row.dayBreak = false;
      } else {
        row.kind = ChatRow::Kind::message;
        row.newLine = in.newLineId && *in.newLineId == m.id();
      }
    }
    rows.push_back(std::move(row));
  }
  if (in.loadingOlder) {
    ChatRow spinner;
    spinner.kind = ChatRow::Kind::olderSpinner;
    spinner.key = QStringLiteral("older");
    rows.push_back(std::move(spinner));
  }
  return rows;
}

}  // namespace bw
