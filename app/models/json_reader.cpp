#include "app/models/json.h"

#include <string>
#include <utility>
#include <vector>

namespace bw {

namespace {

// Builds the ordered value from nlohmann's SAX events. An object's members are gathered first and
// moved into a map of their final size: the ordered map is a vector of pairs with a const key, so
// growing it in place copies every member, and a member that holds a large array is copied whole
// at each growth.
class OrderedBuilder {
 public:
  using string_t = Json::string_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    _open.push_back(Open{true, {}, {}});
    return true;
  }
  bool key(string_t& name) {
    _open.back().members.emplace_back(std::move(name), Json());
    return true;
  }
  bool end_object() {
    std::vector<std::pair<std::string, Json>> members = std::move(_open.back().members);
    _open.pop_back();
    Json object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    map.reserve(members.size());
    for (auto& [name, value] : members) {
      // A repeated key keeps its first place and takes the last value, as nlohmann's own reader does.
      auto found = map.find(name);
      if (found != map.end()) {
        found->second = std::move(value);
      } else {
        map.emplace_back(std::move(name), std::move(value));
      }
    }
    return put(std::move(object));
  }

  bool start_array(std::size_t) {
    _open.push_back(Open{false, {}, {}});
    return true;
  }
  bool end_array() {
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(_open.back().items);
    _open.pop_back();
    return put(std::move(array));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

  Json result;

 private:
  struct Open {
    bool object;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;
  };

  bool put(Json value) {
    if (_open.empty()) {
      result = std::move(value);
    } else if (_open.back().object) {
      _open.back().members.back().second = std::move(value);
    } else {
      _open.back().items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Open> _open;
};

}  // namespace

Json parseOrderedJson(const char* begin, const char* end) {
  OrderedBuilder builder;
  Json::sax_parse(begin, end, &builder);
  return std::move(builder.result);
}

}  // namespace bw
