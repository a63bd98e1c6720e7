// The dump form of a stored document, written straight from its row text.
// The two forms write scalars alike, so the dump is the row text re-laid out
// with its object members sorted; no json::Value tree is built.  The store
// dump and the final dump run this over every document of the store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// The document's dump text may not grow beyond this (the indentation grows
// with depth: a 16 MiB body nested 1000 deep would otherwise dump to tens of
// gigabytes and take the process down at its final dump).
inline constexpr std::size_t kMaxDumpBytes = 64 * 1024 * 1024;
// The same bound for all documents together: a deep document costs thousands
// of times its size in the dump, so without it a few small writes could make
// the store dump (and the final dump) exhaust memory and lose every document.
inline constexpr std::size_t kMaxStoreDumpBytes = 512 * 1024 * 1024;
// A document's depth in the store dump: under the root, a database and a cluster.
inline constexpr int kDocumentDumpDepth = 3;

// Converts row texts (as written by json::write_row) to the dump form.  Keeps
// its work buffers between documents, so one converter serves a whole dump.
class RowDumper {
 public:
  // Appends the dump form of the value whose row form is `row`; `depth` is the
  // depth of that value in the surrounding text.
  void write(std::string& out, std::string_view row, int depth);

 private:
  struct Member {
    std::uint32_t key_begin, key_end;  // the key's text between its quotes
    std::uint32_t value_begin;
  };
  std::size_t emit(std::string& out, std::size_t i, int depth);
  std::size_t emit_object(std::string& out, std::size_t i, int depth);
  std::size_t value_end(std::size_t i);
  std::size_t close_of(std::size_t open);

  std::string_view row_;
  std::vector<Member> members_;  // a stack: each object sorts its own range
  std::vector<std::pair<std::uint32_t, std::uint32_t>> brackets_;  // open -> close, by open
  bool brackets_ready_ = false;
};

// Length of the dump form of `row` at `depth`, without writing it.
std::size_t dump_size_of_row(std::string_view row, int depth);

}  // namespace service
