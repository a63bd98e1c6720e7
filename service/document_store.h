// The in-memory document store: qdb, a tree of auto-creating, insertion-ordered
// maps (database -> cluster -> document name -> witness document), and its two
// text forms.  One store per run, owned by the main sequence; the routes get it
// through their handler.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "json/value.h"

namespace service {

inline constexpr const char* witness_db = "witness";

class NestedDict;
// A value of an auto-creating map: a further map or a witness document.
using Child = std::variant<std::unique_ptr<NestedDict>, json::Value>;

// An auto-creating map: iteration in first-insertion order; lookup inserts an
// empty map for a missing key; contains() inserts nothing; set() replaces in
// place or appends; nothing is ever removed.  Child maps live behind stable
// pointers, so references into the store stay valid while siblings are added.
class NestedDict {
 public:
  // The map under `key`, inserted empty when missing.  If `key` holds a
  // document, it is replaced by an empty map at its place.
  NestedDict& lookup(std::string_view key);
  bool contains(std::string_view key) const;
  void set(std::string_view key, Child value);
  std::size_t size() const { return entries_.size(); }

  using Entry = std::pair<std::string, Child>;
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  Entry* find(std::string_view key) const;
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;  // views into entries_
};

// A new, empty auto-creating map.
std::unique_ptr<NestedDict> nested_dict();
// A fresh store: an empty root holding an empty map under "witness".
std::unique_ptr<NestedDict> make_qdb();

// Dump form of a node (keys sorted by code point, 4-blank indentation);
// `depth` is the node's depth in the surrounding text.
void write_dump(std::string& out, const NestedDict& node, int depth = 0);
std::string dump_form(const NestedDict& node);

}  // namespace service
