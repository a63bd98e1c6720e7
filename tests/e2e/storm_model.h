// The storm's model of what its peers send and what the server must give
// back: JSON values as the server writes them (row and dump forms), seeded
// generation of request bodies, and the record of acknowledged documents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e::storm {

// --- a model of JSON values as the server writes them back -------------------

struct Json {
  enum Kind { kScalar, kArray, kObject } kind = kScalar;
  std::string text;                                   // a scalar as written back
  std::vector<Json> items;                            // array
  std::vector<std::pair<std::string, Json>> members;  // object, stored order; plain keys

  // Sets `key`: a repeated key keeps its first place and takes the new value.
  void set(const std::string& key, Json value) {
    for (auto& m : members)
      if (m.first == key) {
        m.second = std::move(value);
        return;
      }
    members.emplace_back(key, std::move(value));
  }
};

Json scalar(std::string text);

// Keys and names hold only characters that JSON text writes as themselves.
std::string quoted(const std::string& plain);

// The row form: compact, members in stored order.
std::string row_form(const Json& v);

// --- seeded generation ------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(gen_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& pick(const T (&table)[N]) {
    return table[below(N)];
  }

 private:
  std::mt19937_64 gen_;
};

// `min_len` to `max_len` characters drawn from `chars`.
std::string random_text(Rng& rng, std::string_view chars, std::size_t max_len,
                        std::size_t min_len = 0);

struct Body {
  std::string text;  // as sent
  Json value;        // as stored
};

// `container`: an object or an array, whose every proper prefix is no JSON.
Body random_value(Rng& rng, int depth, bool container);

// A body of some tens of kilobytes, read by the server in several pieces.
Body big_array(Rng& rng);

// Every byte of `s` as a %XX escape.
std::string percent_encoded(const std::string& s);

// --- what a client thread knows ------------------------------------------------

using Cluster = std::vector<std::pair<std::string, Json>>;  // documents in stored order
using Record = std::map<std::string, Cluster>;              // cluster -> documents

// Stores `value` as `name` in `cluster`: a new name goes last, a known one
// keeps its place.
void record_write(Record& record, const std::string& cluster, const std::string& name,
                  const Json& value);

// The audit reply for cluster `key` holding `docs`.
std::string expected_audit(const std::string& key, const Cluster& docs);

// The final dump of a store holding `record`, without its rules.
std::string expected_dump(const Record& record);

}  // namespace e2e::storm
