/*
 * Checks parseOrderedJson against nlohmann's own parser, with readFast as the way in. Accepted
 * texts must give an equal value and the same dumped bytes, and refused texts must raise an
 * exception with the same numeric id. The expected side comes from Json::parse at run time, so no
 * results are written out by hand.
 */
#include "app/models/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

Json readFast(const std::string& text) { return parseOrderedJson(text.data(), text.data() + text.size()); }

TEST(JsonReader, ReadsTheSameValueInTheSameOrderAsNlohmann) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"é","y":-3.5e2,"x":18446744073709551615,"w":-9}})",
      R"([[],{},"",[[[1]]],{"k":{"k":{"k":[]}}}])",
      R"("\u0041\ud83d\udc4d\n")",
      R"(  42  )",
      // A repeated key keeps its first place and takes the last value.
      R"({"a":1,"b":2,"a":{"n":[1,2,3]},"c":3,"b":[4]})",
  };
  for (const std::string& text : texts) {
    const Json expected = Json::parse(text);
    const Json got = readFast(text);
    EXPECT_EQ(got, expected) << text;
    // nlohmann's == accepts an integer and a float of equal value, so only the dump would tell
    // -350 from -350.0 for the -3.5e2 member.
    EXPECT_EQ(got.dump(), expected.dump()) << text;
  }
  // Large histories: members whose values are big arrays keep every element.
  Json big = Json::object();
  for (int chat = 0; chat < 300; ++chat) {
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) list.push_back({{"id", std::to_string(chat) + "-" + std::to_string(i)}, {"n", i}});
    big["chat" + std::to_string(chat)] = std::move(list);
  }
  EXPECT_EQ(readFast(big.dump()).dump(), big.dump());
}

TEST(JsonReader, RefusesWhatNlohmannRefusesWithTheSameError) {
  const std::vector<std::string> texts = {
      "", "{", R"({"a":1,})", R"({"a" 1})", "[1,2", R"({"a":1} trailing)",
      "\"\xC3\x28\"",  // malformed UTF-8
      "\"\xED\xA0\x80\"",  // an encoded lone surrogate
      R"("\ud800")", "nul", "01",
  };
  for (const std::string& text : texts) {
    int expectedId = 0;
    try {
      (void)Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      expectedId = e.id;
    }
    // The id stays 0 only when Json::parse accepted the text, and then there is no refusal to
    // compare with.
    ASSERT_NE(expectedId, 0) << text;
    try {
      (void)readFast(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(e.id, expectedId) << text;
    }
  }
}

}  // namespace
}  // namespace bw
