// The object type of the station's JSON values: members in insertion order (texts are written as
// they were built and values are rendered as text in the order they were read), found through a
// hash index once an object is large, so reading an object of n members takes time linear in n.
// Small objects, the usual case, are searched in order as a plain vector, which is faster there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap : public std::vector<std::pair<const Key, T>, Allocator> {
 public:
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  // Objects up to this size are searched in order; larger ones get the index.
  static constexpr size_t kIndexFrom = 16;

  JsonObjectMap() noexcept(noexcept(Container())) = default;
  explicit JsonObjectMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  JsonObjectMap(It first, It last, const Allocator& alloc = Allocator())
      : Container(first, last, alloc) {
    Reindex();
  }
  JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container(init, alloc) {
    Reindex();
  }
  JsonObjectMap(const JsonObjectMap&) = default;
  JsonObjectMap(JsonObjectMap&& other) noexcept
      : Container(std::move(other)), slots_(std::move(other.slots_)) {
    other.Container::clear();
    other.slots_.clear();
  }
  JsonObjectMap& operator=(const JsonObjectMap&) = default;
  JsonObjectMap& operator=(JsonObjectMap&& other) noexcept {
    Container::operator=(std::move(other));
    slots_ = std::move(other.slots_);
    other.Container::clear();
    other.slots_.clear();
    return *this;
  }

  // A key already present keeps its place and its value (as std::map::emplace).
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    size_t at = Find(KeyView(key));
    if (at != kNone) return {this->begin() + static_cast<ptrdiff_t>(at), false};
    Container::emplace_back(std::forward<K>(key), std::move(t));
    Added();
    return {std::prev(this->end()), true};
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](K&& key) const {
    return at(std::forward<K>(key));
  }

  template <class K>
  T& at(const K& key) {
    size_t i = Find(KeyView(key));
    if (i == kNone) throw std::out_of_range("key not found");
    return Container::operator[](i).second;
  }
  template <class K>
  const T& at(const K& key) const {
    size_t i = Find(KeyView(key));
    if (i == kNone) throw std::out_of_range("key not found");
    return Container::operator[](i).second;
  }

  template <class K>
  iterator find(const K& key) {
    size_t i = Find(KeyView(key));
    return i == kNone ? this->end() : this->begin() + static_cast<ptrdiff_t>(i);
  }
  template <class K>
  const_iterator find(const K& key) const {
    size_t i = Find(KeyView(key));
    return i == kNone ? this->end() : this->begin() + static_cast<ptrdiff_t>(i);
  }

  template <class K>
  size_type count(const K& key) const {
    return Find(KeyView(key)) == kNone ? 0 : 1;
  }

  template <class K>
  size_type erase(const K& key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto removed = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // The members hold a const key, so they are moved down by rebuilding each in place.
    for (auto it = first; std::next(it, removed) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    Container::resize(this->size() - static_cast<size_type>(removed));
    Reindex();
    return this->begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(value.first, std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    size_t at = Find(KeyView(value.first));
    if (at != kNone) return {this->begin() + static_cast<ptrdiff_t>(at), false};
    Container::push_back(value);
    Added();
    return {std::prev(this->end()), true};
  }
  template <
      class InputIt,
      class = std::enable_if_t<std::is_convertible_v<
          typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  template <class K>
  static std::string_view KeyView(const K& key) {
    return std::string_view(key);
  }
  static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  size_t Find(std::string_view key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < this->size(); ++i) {
        if (std::string_view(Container::operator[](i).first) == key) return i;
      }
      return kNone;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t s = Hash(key) & mask;; s = (s + 1) & mask) {
      uint32_t slot = slots_[s];
      if (slot == 0) return kNone;
      if (std::string_view(Container::operator[](slot - 1).first) == key) return slot - 1;
    }
  }

  // The last member was just appended.
  void Added() {
    if (slots_.empty()) {
      if (this->size() > kIndexFrom) Reindex();
    } else if (this->size() * 2 > slots_.size()) {
      Reindex();
    } else {
      Place(this->size() - 1);
    }
  }

  void Place(size_t i) {
    const size_t mask = slots_.size() - 1;
    size_t s = Hash(std::string_view(Container::operator[](i).first)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(i + 1);
  }

  // Builds the index from the members (at most half of the slots in use), or drops it for a
  // small object. Members with the same key (possible only when built from a range) are all
  // indexed; the first is found, as by a search in order.
  void Reindex() {
    slots_.clear();
    if (this->size() <= kIndexFrom) return;
    size_t n = 64;
    while (n < this->size() * 4) n *= 2;
    slots_.assign(n, 0);
    for (size_t i = 0; i < this->size(); ++i) Place(i);
  }

  // Member position + 1 in each slot, 0 for an empty slot; empty while the object is small.
  std::vector<uint32_t> slots_;
};

}  // namespace tavro
