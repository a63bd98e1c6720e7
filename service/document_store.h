// The in-memory document store: qdb, a tree of auto-creating, insertion-ordered
// maps (database -> cluster -> document name -> witness document), and its two
// text forms.  One store per run, owned by the main sequence; the routes get it
// through their handler.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "json/value.h"

namespace service {

inline constexpr const char* witness_db = "witness";

// A witness document, held as its row-form text (compact ASCII, members in
// stored order).  A json::Value tree costs several hundred bytes for a small
// object; this costs the text and one string header, and an audit row is a
// plain copy of it.  The row form reads back to the same value (exact
// integers, shortest round-trip doubles, every string escaped), so the dump
// form is written from the re-read value.
class Document {
 public:
  explicit Document(const json::Value& value);
  // The row form.
  std::string_view row() const { return row_; }
  // Length of the dump form where the store keeps documents (depth 3).
  std::size_t dump_bytes() const { return dump_bytes_; }
  // The stored value, read back from the row form.
  json::Value value() const;

 private:
  std::string row_;
  std::size_t dump_bytes_;
};

class NestedDict;
// A value of an auto-creating map: a further map or a witness document.
using Child = std::variant<std::unique_ptr<NestedDict>, Document>;

// An auto-creating map: iteration in first-insertion order; lookup inserts an
// empty map for a missing key; contains() inserts nothing; set() replaces in
// place or appends; nothing is ever removed.  Child maps live behind stable
// pointers, so references into the store stay valid while siblings are added.
//
// Entries live in a deque (push_back never moves them), so the index can hold
// views of their keys.  Small maps, which are most of the tree, are searched
// by a linear scan and carry no index at all; the index is built when a map
// grows past kLinearScanLimit entries.
class NestedDict {
 public:
  static constexpr std::size_t kLinearScanLimit = 8;

  // The map under `key`, inserted empty when missing.  If `key` holds a
  // document, it is replaced by an empty map at its place.
  NestedDict& lookup(std::string_view key);
  bool contains(std::string_view key) const;
  void set(std::string_view key, Child value);
  void set(std::string_view key, const json::Value& document) {
    set(key, Child(Document(document)));
  }
  std::size_t size() const { return entries_.size(); }
  // The value under `key`, or null; inserts nothing.
  const Child* get(std::string_view key) const;

  using Entry = std::pair<std::string, Child>;
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  Entry* find(std::string_view key) const;
  Entry& append(std::string_view key, Child value);
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;  // views into entries_
};

// The root of the store, qdb: the map of databases, which also keeps the
// summed dump length of every witness document below it.  The witness write
// keeps that total and refuses a document that would carry it past the
// store's bound.
class Store : public NestedDict {
 public:
  std::size_t document_dump_bytes = 0;
};

// A new, empty auto-creating map.
std::unique_ptr<NestedDict> nested_dict();
// A fresh store: an empty root holding an empty map under "witness".
std::unique_ptr<Store> make_qdb();

// Dump form of a node (keys sorted by code point, 4-blank indentation);
// `depth` is the node's depth in the surrounding text.
void write_dump(std::string& out, const NestedDict& node, int depth = 0);
std::string dump_form(const NestedDict& node);

// The text `prefix`, the dump form of `node` and `suffix`, handed to `emit`
// in pieces of about kDumpPieceBytes (a piece ends after a member, so one
// large document makes a larger piece), for dumps too large to hold whole.
using PieceWriter = std::function<void(std::string_view)>;
inline constexpr std::size_t kDumpPieceBytes = 256 * 1024;
void write_dump_pieces(const NestedDict& node, std::string_view prefix, std::string_view suffix,
                       const PieceWriter& emit);

// Row form of a node: compact, entries in stored order.
void write_row(std::string& out, const NestedDict& node);

}  // namespace service
