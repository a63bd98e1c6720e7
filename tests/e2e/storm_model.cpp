// The storm's JSON model: the server's two text forms, seeded bodies and the
// record of acknowledged documents.
#include "e2e/storm_model.h"

#include <algorithm>

namespace e2e::storm {
namespace {

// Writes the compact row form by recursion. Scalars come out as their stored text, and containers
// come out with no blanks. Object members keep their stored order, so an object holding b then a
// comes out as {"b":…,"a":…}.
void write_row(std::string& out, const Json& v) {
  if (v.kind == Json::kScalar) {
    out += v.text;
  } else if (v.kind == Json::kArray) {
    out += '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (i) out += ',';
      write_row(out, v.items[i]);
    }
    out += ']';
  } else {
    out += '{';
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      if (i) out += ',';
      out += quoted(v.members[i].first) + ":";
      write_row(out, v.members[i].second);
    }
    out += '}';
  }
}

// Keys sorted by byte, 4 blanks per level, "key": value, commas at line ends.
void write_dump(std::string& out, const Json& v, int depth) {
  // At depth 1, inner is 8 blanks for the children and outer is 4 blanks for the closing bracket.
  const std::string inner(4 * (depth + 1), ' '), outer(4 * depth, ' ');
  if (v.kind == Json::kScalar) {
    out += v.text;
  } else if (v.kind == Json::kArray) {
    // An empty container stays on one line as [] or {} instead of opening and closing on separate
    // lines.
    if (v.items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      out += inner;
      write_dump(out, v.items[i], depth + 1);
      out += i + 1 < v.items.size() ? ",\n" : "\n";
    }
    out += outer + "]";
  } else {
    if (v.members.empty()) {
      out += "{}";
      return;
    }
    // Pointers are sorted instead of the members themselves, so the stored order that row_form
    // relies on is left untouched.
    std::vector<const std::pair<std::string, Json>*> sorted;
    for (const auto& m : v.members) sorted.push_back(&m);
    // std::string compares by byte, so "B" sorts before "a".
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += "{\n";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      out += inner + quoted(sorted[i]->first) + ": ";
      write_dump(out, sorted[i]->second, depth + 1);
      out += i + 1 < sorted.size() ? ",\n" : "\n";
    }
    out += outer + "}";
  }
}

// Text as it is sent and as the server writes it back.
struct Form {
  const char* sent;
  const char* stored;
};

// Scalars whose written-back form differs from the sent one: white space
// around them goes, non-ASCII text comes back as escapes.
constexpr Form kScalars[] = {
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"-0", "0"},
    {"1e2", "100.0"},
    {"1E400", "Infinity"},
    {"NaN", "NaN"},
    {"-Infinity", "-Infinity"},
    {"0.5", "0.5"},
    {"123456789012345678901234567890", "123456789012345678901234567890"},
    {" 7", "7"},
    {"\n\t8\r\n", "8"},
    {"\"a b\"", "\"a b\""},
    {"\"\xc3\xa9t\xe2\x82\xac\"", "\"\\u00e9t\\u20ac\""},
    {"\"x\\u00E9y\"", "\"x\\u00e9y\""},
    {"\"\\/\"", "\"/\""},
    {"\"\\ud800\"", "\"\\ud800\""},
    {"\"a\\nb\"", "\"a\\nb\""},
    {"\"q\\\"\\\\\"", "\"q\\\"\\\\\""},
};

// No blank, '"' or '\\' appears here, so quoted() yields a JSON string whose written-back form
// equals the sent one.
constexpr std::string_view kPlainChars =
    "!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";

Body random_scalar(Rng& rng) {
  // Three equally likely branches: an integer, a plain string, or an entry of kScalars.
  switch (rng.below(3)) {
    case 0: {
      // below(2000001) yields 0..2000000, so n runs from -1000000 to 1000000; a draw of 0 gives
      // "-1000000".
      const std::string n = std::to_string(static_cast<long>(rng.below(2000001)) - 1000000);
      return {n, scalar(n)};
    }
    case 1: {
      const std::string s = quoted(random_text(rng, kPlainChars, 12));
      return {s, scalar(s)};
    }
    default: {
      // The sent and stored forms may differ, so the Body keeps each in its own field.
      const Form& f = rng.pick(kScalars);
      return {f.sent, scalar(f.stored)};
    }
  }
}

Body random_object(Rng& rng, int depth) {
  // The sent text and the expected stored value are built side by side, one member at a time.
  Body b{"{", Json{Json::kObject, "", {}, {}}};
  std::vector<std::string> keys;
  // Between 0 and 5 members; a draw of 0 leaves the body as "{}".
  const std::size_t n = rng.below(6);
  for (std::size_t i = 0; i < n; ++i) {
    // Now and then a repeated key: it keeps its first place, with the last value.
    const std::string key = !keys.empty() && rng.chance(15) ? keys[rng.below(keys.size())]
                                                            : random_text(rng, kPlainChars, 6);
    keys.push_back(key);
    // Passing false lets a member be a scalar, and depth + 1 makes random_value return only
    // scalars from depth 3 on, which bounds nesting.
    Body v = random_value(rng, depth + 1, false);
    b.text += (i ? "," : "") + quoted(key) + ":" + v.text;
    // set() keeps a repeated key at its first place with the last value, so the expected value
    // models the server's handling of duplicates.
    b.value.set(key, std::move(v.value));
  }
  b.text += "}";
  return b;
}

Body random_array(Rng& rng, int depth) {
  Body b{"[", Json{Json::kArray, "", {}, {}}};
  const std::size_t n = rng.below(6);
  for (std::size_t i = 0; i < n; ++i) {
    Body v = random_value(rng, depth + 1, false);
    b.text += (i ? "," : "") + v.text;
    b.value.items.push_back(std::move(v.value));
  }
  b.text += "]";
  return b;
}

}  // namespace

Json scalar(std::string text) { return Json{Json::kScalar, std::move(text), {}, {}}; }

std::string quoted(const std::string& plain) { return "\"" + plain + "\""; }

std::string row_form(const Json& v) {
  std::string out;
  write_row(out, v);
  return out;
}

std::string random_text(Rng& rng, std::string_view chars, std::size_t max_len,
                        std::size_t min_len) {
  // The length falls in min_len..max_len; for example max_len 6 and min_len 1 give below(6), plus
  // 1, so 1 to 6.
  std::string s(min_len + rng.below(max_len - min_len + 1), ' ');
  for (char& c : s) c = chars[rng.below(chars.size())];
  return s;
}

Body random_value(Rng& rng, int depth, bool container) {
  // container forces an object or an array. Otherwise a scalar comes at depth 3 or deeper, or with
  // a 55% chance.
  if (!container && (depth >= 3 || rng.chance(55))) return random_scalar(rng);
  return rng.chance(70) ? random_object(rng, depth) : random_array(rng, depth);
}

Body big_array(Rng& rng) {
  Body b{"[", Json{Json::kArray, "", {}, {}}};
  // 6000 numbers of up to six digits plus commas make roughly 40 KB of text.
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(rng.below(1000000));
    b.text += (i ? "," : "") + n;
    b.value.items.push_back(scalar(n));
  }
  b.text += "]";
  return b;
}

std::string percent_encoded(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Every byte is escaped, letters included: high nibble then low, so 'A' (0x41) becomes "%41".
  for (unsigned char c : s) out += std::string("%") + hex[c >> 4] + hex[c & 15];
  return out;
}

void record_write(Record& record, const std::string& cluster, const std::string& name,
                  const Json& value) {
  // operator[] creates an empty cluster for a name not seen before.
  Cluster& docs = record[cluster];
  // A linear search by name, so a known name keeps its position and only its value is replaced.
  for (auto& d : docs)
    if (d.first == name) {
      d.second = value;
      return;
    }
  docs.emplace_back(name, value);
}

std::string expected_audit(const std::string& key, const Cluster& docs) {
  // Rows are listed in stored order, each with a fixed _rev of "1" and the row form of its
  // document. An empty cluster gives {"total_rows":0,"rows":[]} and a newline.
  std::string out = "{\"total_rows\":" + std::to_string(docs.size()) + ",\"rows\":[";
  for (std::size_t i = 0; i < docs.size(); ++i)
    out += (i ? "," : "") + std::string("{\"tkid\":\"") + key +
           "\",\"_rev\":\"1\",\"doc\":" + row_form(docs[i].second) + "}";
  return out + "]}\n";
}

std::string expected_dump(const Record& record) {
  // Nests witness, then cluster, then document name, and write_dump sorts the keys at every level.
  Json witness{Json::kObject, "", {}, {}};
  for (const auto& [cluster, docs] : record) {
    Json c{Json::kObject, "", {}, {}};
    for (const auto& [name, value] : docs) c.set(name, value);
    witness.set(cluster, c);
  }
  Json root{Json::kObject, "", {}, {}};
  root.set("witness", witness);
  std::string out;
  write_dump(out, root, 0);
  return out;
}

}  // namespace e2e::storm
