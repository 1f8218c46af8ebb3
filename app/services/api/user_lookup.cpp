/*
 * Decides whether typed text is a phone number or a username and starts the matching REST lookup.
 * classifyUserLookup strips separators to test for a number, toInternationalPhone completes it
 * with the user's own country code where needed, and lookupUser awaits the result.
 */
#include "app/services/api/user_lookup.h"

#include "app/services/api/api_client.h"

#include <QRegularExpression>

namespace bw {

QString toInternationalPhone(const QString& number, const std::optional<QString>& myPhone) {
  if (number.startsWith(u'+')) return number;
  // "0049151" becomes "+49151". This test must precede the single "0" one, which would take it for
  // a national number.
  if (number.startsWith(QStringLiteral("00"))) return u'+' + number.mid(2);
  if (number.startsWith(u'0')) {
    // Tried in this order: the neighbours first, then the longer codes before "1".
    static const QStringList kCodes{QStringLiteral("381"), QStringLiteral("382"), QStringLiteral("387"),
                                    QStringLiteral("385"), QStringLiteral("389"), QStringLiteral("386"),
                                    QStringLiteral("49"),  QStringLiteral("43"),  QStringLiteral("41"),
                                    QStringLiteral("39"),  QStringLiteral("33"),  QStringLiteral("34"),
                                    QStringLiteral("44"),  QStringLiteral("1")};
    QString own = myPhone.value_or(QStringLiteral("+381"));
    if (own.startsWith(u'+')) own.remove(0, 1);
    // Stays in use when the user's own number begins with none of the listed codes.
    QString code = QStringLiteral("381");
    for (const QString& candidate : kCodes) {
      if (own.startsWith(candidate)) {
        code = candidate;
        break;
      }
    }
    // With an own number of "+49170", "0151" becomes "+49151".
    return u'+' + code + number.mid(1);
  }
  // Digits without a leading zero are taken to include the country code already: "38164" becomes
  // "+38164".
  return u'+' + number;
}

UserLookupQuery classifyUserLookup(const QString& query, const std::optional<QString>& myPhone) {
  const QString trimmed = query.trimmed();
  static const QRegularExpression phone(QStringLiteral(R"(^\+?[0-9]+$)"));
  // Every Unicode white space goes, not only ASCII: numbers pasted from elsewhere carry
  // non-breaking and narrow spaces.
  QString compact;
  compact.reserve(trimmed.size());
  for (const QChar c : trimmed) {
    if (c.isSpace() || c == u'-' || c == u'(' || c == u')' || c == u'/' || c == u'.') continue;
    compact += c;
  }
  // "(064) 12-34" is tested as "0641234". A query of separators alone leaves an empty text, which
  // does not match.
  if (phone.match(compact).hasMatch()) return {UserLookupQuery::By::Phone, toInternationalPhone(compact, myPhone)};
  // Built from the trimmed text, not the compacted one, so "@ana.k" gives "ana.k" with its dot.
  return {UserLookupQuery::By::Username, trimmed.startsWith(u'@') ? trimmed.mid(1) : trimmed};
}

QCoro::Task<ZevovoDoze> lookupUser(ApiClient& api, QString query, std::optional<QString> myPhone) {
  const UserLookupQuery q = classifyUserLookup(query, myPhone);
  auto found = q.by == UserLookupQuery::By::Phone ? api.lookupByPhone(q.value) : api.lookupByUsername(q.value);
  co_return co_await std::move(found);
}

}  // namespace bw
