// The auto-creating map of the store and its dump and row forms.
#include "service/document_store.h"

#include <algorithm>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "service/row_dump.h"

namespace service {

Document::Document(const json::Value& value) {
  json::write_row(row_, value);
  row_.shrink_to_fit();  // stored for the whole run: drop the growth slack
  dump_bytes_ = dump_size_of_row(row_, kDocumentDumpDepth);
}

const Child* NestedDict::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->second : nullptr;
}

json::Value Document::value() const { return json::parse(row_); }

NestedDict::Entry* NestedDict::find(std::string_view key) const {
  auto& entries = const_cast<std::deque<Entry>&>(entries_);
  if (index_.empty()) {
    for (Entry& e : entries)
      if (e.first == key) return &e;
    return nullptr;
  }
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries[it->second];
}

NestedDict::Entry& NestedDict::append(std::string_view key, Child value) {
  Entry& e = entries_.emplace_back(std::string(key), std::move(value));
  if (!index_.empty()) {
    index_.emplace(e.first, entries_.size() - 1);
  } else if (entries_.size() > kLinearScanLimit) {
    index_.reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
  return e;
}

NestedDict& NestedDict::lookup(std::string_view key) {
  if (Entry* e = find(key)) {
    if (auto* map = std::get_if<std::unique_ptr<NestedDict>>(&e->second)) return **map;
    e->second = nested_dict();
    return *std::get<std::unique_ptr<NestedDict>>(e->second);
  }
  return *std::get<std::unique_ptr<NestedDict>>(append(key, nested_dict()).second);
}

bool NestedDict::contains(std::string_view key) const { return find(key) != nullptr; }

void NestedDict::set(std::string_view key, Child value) {
  if (Entry* e = find(key)) {
    e->second = std::move(value);
  } else {
    append(key, std::move(value));
  }
}

std::unique_ptr<NestedDict> nested_dict() { return std::make_unique<NestedDict>(); }

std::unique_ptr<Store> make_qdb() {
  auto root = std::make_unique<Store>();
  root->set(witness_db, nested_dict());
  return root;
}

namespace {

// Writes the dump form into `out`; when `emit` is set, hands `out` on and
// empties it whenever it has grown past kDumpPieceBytes after a member.
class DumpWriter {
 public:
  explicit DumpWriter(std::string& out, const PieceWriter* emit = nullptr)
      : out_(out), emit_(emit) {}

  void node(const NestedDict& node, int depth) {
    if (node.size() == 0) {
      out_ += "{}";
      return;
    }
    // std::string compares through char_traits<char>, i.e. as unsigned bytes,
    // which for UTF-8 keys is code point order.
    std::vector<const NestedDict::Entry*> sorted;
    sorted.reserve(node.size());
    for (const auto& e : node.entries()) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });

    out_ += '{';
    bool first = true;
    for (const auto* e : sorted) {
      if (!first) out_ += ',';
      first = false;
      json::write_newline_indent(out_, depth + 1);
      json::write_string(out_, e->first);
      out_ += ": ";
      if (const auto* map = std::get_if<std::unique_ptr<NestedDict>>(&e->second)) {
        this->node(**map, depth + 1);
      } else {
        rows_.write(out_, std::get<Document>(e->second).row(), depth + 1);
      }
      maybe_emit();
    }
    json::write_newline_indent(out_, depth);
    out_ += '}';
  }

 private:
  void maybe_emit() {
    if (emit_ != nullptr && out_.size() >= kDumpPieceBytes) {
      (*emit_)(out_);
      out_.clear();
    }
  }

  std::string& out_;
  const PieceWriter* emit_;
  RowDumper rows_;
};

// About the length of the dump form of `node`, so that the text is reserved
// once instead of regrown through a series of copies.  Small documents dump
// to less than three times their row text; deeper ones may regrow.
std::size_t dump_size_estimate(const NestedDict& node, int depth) {
  constexpr std::size_t kRowToDump = 3;
  std::size_t size = 3 + 4 * static_cast<std::size_t>(depth);
  for (const auto& [key, child] : node.entries()) {
    size += 6 + 4 * static_cast<std::size_t>(depth + 1) + key.size();
    if (const auto* map = std::get_if<std::unique_ptr<NestedDict>>(&child)) {
      size += dump_size_estimate(**map, depth + 1);
    } else {
      size += kRowToDump * std::get<Document>(child).row().size();
    }
  }
  return size;
}

}  // namespace

void write_dump(std::string& out, const NestedDict& node, int depth) {
  out.reserve(out.size() + dump_size_estimate(node, depth));
  DumpWriter(out).node(node, depth);
}

void write_dump_pieces(const NestedDict& node, std::string_view prefix, std::string_view suffix,
                       const PieceWriter& emit) {
  std::string out(prefix);
  out.reserve(kDumpPieceBytes * 2);
  DumpWriter(out, &emit).node(node, 0);
  out += suffix;
  emit(out);
}

std::string dump_form(const NestedDict& node) {
  std::string out;
  write_dump(out, node);
  return out;
}

void write_row(std::string& out, const NestedDict& node) {
  out += '{';
  bool first = true;
  for (const auto& [key, child] : node.entries()) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    if (const auto* map = std::get_if<std::unique_ptr<NestedDict>>(&child)) {
      write_row(out, **map);
    } else {
      out += std::get<Document>(child).row();
    }
  }
  out += '}';
}

}  // namespace service
