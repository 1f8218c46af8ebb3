/*
 * Runs lookupUser against the service double and inspects the request that goes out. Each row of
 * typed text must reach the one lookup path with a single phone or username parameter, already
 * normalised. The seeded user answers both kinds of query.
 */
#include "app/services/api/user_lookup.h"

#include "api_test_fixture.h"
#include "app/services/api/api_client.h"

namespace bw::test {
namespace {

class UserLookupApiTest : public ApiTest {};

TEST_F(UserLookupApiTest, TypedQueriesReachTheRightLookup) {
  service().seed(Json{{"users", {{"u-ana", {{"id", "u-ana"}, {"phone", "+381641234567"}, {"username", "ana"}}}}}});
  const struct {
    const char* query;
    const char* key;
    const char* value;
  } cases[] = {{" 064 123-4567 ", "phone", "+381641234567"},
               {"+381 (64) 123.45.67", "phone", "+381641234567"},
               {"@ana", "username", "ana"},
               {"ana", "username", "ana"}};
  for (const auto& c : cases) {
    service().requests(true);
    // The own number supplies the +381 that turns the first row's 064 into an international
    // number.
    const ZevovoDoze user = await(lookupUser(*api, QString::fromUtf8(c.query), QStringLiteral("+381600000001")));
    EXPECT_EQ(user.id(), QStringLiteral("u-ana")) << c.query;
    const Json request = service().onlyRequest();
    EXPECT_EQ(request["path"], "/users/lookup");
    // Comparing the whole array also rules out a second parameter beside the expected one.
    EXPECT_EQ(request["query"], Json::array({Json::array({c.key, c.value})})) << c.query;
  }
  try {
    // The miss must surface as an exception carrying the HTTP status, not as an empty user.
    await(lookupUser(*api, QStringLiteral("@nobody"), std::nullopt));
    ADD_FAILURE() << "an unknown user was found";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.status, 404);
  }
}

}  // namespace
}  // namespace bw::test
