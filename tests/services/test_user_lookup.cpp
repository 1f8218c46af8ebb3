/*
 * Feeds typed text to classifyUserLookup and toInternationalPhone and checks whether it becomes a
 * phone or a username query, and with what value. Separators and Unicode spaces drop out of phone
 * numbers, while text that isn't wholly a number stays a username. A leading 0 is replaced by the
 * country code of the user's own number, or by +381 when that number is absent or its code isn't
 * recognised.
 */
#include "app/services/api/user_lookup.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

using By = UserLookupQuery::By;

// For example, "0151 2345678" loses its space and its leading 0, then takes +49 from the own
// number to become +491512345678. A leading 00 stands for the plus instead, so the own number
// plays no part. Bare digits such as 38164123 only gain a plus. A username loses one leading @,
// which is why "@@mila" keeps the second.
TEST(UserLookup, PhoneNumbersAndUsernames) {
  const std::optional<QString> serbian = QStringLiteral("+381641234567");
  const struct {
    const char* query;
    std::optional<QString> myPhone;
    By by;
    const char* value;
  } cases[] = {
      {"+381 64 123-4567", serbian, By::Phone, "+381641234567"},
      {" +1 (212) 555/01.23 ", serbian, By::Phone, "+12125550123"},
      {"064 1234567", serbian, By::Phone, "+381641234567"},
      {"0151 2345678", QStringLiteral("+4915112345678"), By::Phone, "+491512345678"},
      {"0612345678", QStringLiteral("+38267111222"), By::Phone, "+382612345678"},
      {"0612345678", QStringLiteral("+38712345"), By::Phone, "+387612345678"},
      {"0612345678", QStringLiteral("+1555000"), By::Phone, "+1612345678"},
      {"0612345678", QStringLiteral("+86138000"), By::Phone, "+381612345678"},
      {"0612345678", std::nullopt, By::Phone, "+381612345678"},
      {"0041 44 123 45 67", serbian, By::Phone, "+41441234567"},
      {"0041441234567", QStringLiteral("+4915112345678"), By::Phone, "+41441234567"},
      {"38164123", serbian, By::Phone, "+38164123"},
      {"+381\u00A064\u00A0123\u00A04567", serbian, By::Phone, "+381641234567"},  // non-breaking spaces
      {"064\u202F123\u20094567", serbian, By::Phone, "+381641234567"},           // narrow and thin spaces
      {"\u3000+381\t64\u2007123 4567\u00A0", serbian, By::Phone, "+381641234567"},
      {"@mila", serbian, By::Username, "mila"},
      {"mila", serbian, By::Username, "mila"},
      {"  @mila m  ", serbian, By::Username, "mila m"},
      {"@@mila", serbian, By::Username, "@mila"},
      {"++381641234567", serbian, By::Username, "++381641234567"},
      {"+", serbian, By::Username, "+"},
      {"064-abc", serbian, By::Username, "064-abc"},
  };
  for (const auto& c : cases) {
    // The queries hold multi-byte spaces, so they must be decoded as UTF-8; Latin-1 would split
    // each into several characters.
    const UserLookupQuery q = classifyUserLookup(QString::fromUtf8(c.query), c.myPhone);
    EXPECT_EQ(q.by, c.by) << c.query;
    EXPECT_EQ(q.value, QString::fromUtf8(c.value)) << c.query;
  }
}

TEST(UserLookup, InternationalForms) {
  EXPECT_EQ(toInternationalPhone(QStringLiteral("+44123"), QStringLiteral("+381")), QStringLiteral("+44123"));
  // The prefix alone is converted too, leaving a plus or a country code with no digits after it.
  EXPECT_EQ(toInternationalPhone(QStringLiteral("00"), std::nullopt), QStringLiteral("+"));
  EXPECT_EQ(toInternationalPhone(QStringLiteral("0"), std::nullopt), QStringLiteral("+381"));
  EXPECT_EQ(toInternationalPhone(QStringLiteral("0123"), QStringLiteral("38912")), QStringLiteral("+389123"))
      << "an own number without its plus still names its country";
}

}  // namespace
}  // namespace bw
