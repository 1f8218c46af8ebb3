#pragma once
// A small map from text keys that keeps the order in which keys were first inserted, so that a
// record read from JSON writes its maps back in the same order.

#include <initializer_list>
#include <utility>
#include <vector>

#include <QString>

namespace bw {

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<QString, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert(e.first, e.second);
  }

  bool isEmpty() const { return _entries.empty(); }
  qsizetype size() const { return static_cast<qsizetype>(_entries.size()); }
  bool contains(const QString& key) const { return find(key) != nullptr; }

  // The value of `key`, or nullptr. The pointer lives until the map is next changed.
  const V* find(const QString& key) const {
    for (const auto& e : _entries)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V* find(const QString& key) {
    for (auto& e : _entries)
      if (e.first == key) return &e.second;
    return nullptr;
  }

  // A new key goes last; an existing key keeps its place and takes the new value.
  void insert(const QString& key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
    } else {
      _entries.emplace_back(key, std::move(value));
    }
  }

  bool remove(const QString& key) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
      if (it->first == key) {
        _entries.erase(it);
        return true;
      }
    }
    return false;
  }

  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }

  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> _entries;
};

}  // namespace bw
