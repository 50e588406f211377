// The PDF object writer: a document of numbered indirect objects (numbered from 1 in
// creation order, generation 0), values of the kinds PDF pages and fonts need, Flate
// compression of streams, and serialisation into the bytes of one file with a
// cross-reference stream.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace qv::pdf {

struct Name {
  std::string text;  // without the slash
};
struct String {
  std::string bytes;  // written as a literal string
};
struct Ref {
  std::uint32_t number = 0;
};

struct Value;
using Array = std::vector<Value>;

// A dictionary whose keys keep the order in which they were first set.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);

  // Sets `key`: replaces its value in place, or appends it.
  Dict& set(std::string_view key, Value value);
  // The value of `key`, or null.
  const Value* find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// A direct value: integer, real (a 32-bit float, written as its shortest decimals),
// name, literal string, reference, array or dictionary.
struct Value {
  std::variant<std::int64_t, float, Name, String, Ref, Array, Dict> v;

  template <std::integral I>
  Value(I i) : v(static_cast<std::int64_t>(i)) {}
  Value(float f) : v(f) {}
  Value(Name n) : v(std::move(n)) {}
  Value(String s) : v(std::move(s)) {}
  Value(Ref r) : v(r) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Dict d) : v(std::move(d)) {}

  template <class T>
  const T* get_if() const { return std::get_if<T>(&v); }
};

// A stream object: its dictionary (the writer adds `Length`) and its bytes.
struct Stream {
  Dict dict;
  std::string data;
};

using Object = std::variant<Value, Stream>;

class Document {
 public:
  // Adds an object under the next number and returns the number.
  std::uint32_t add(Value value);
  std::uint32_t add(Stream stream);
  // Takes the next number for an object that `set` fills in later.
  std::uint32_t reserve();
  void set(std::uint32_t number, Value value);
  void set(std::uint32_t number, Stream stream);

  // The object under `number`; null when it does not exist or is still reserved.
  const Object* object(std::uint32_t number) const;
  std::uint32_t object_count() const { return static_cast<std::uint32_t>(objects_.size()); }

  // Compresses every stream without a `Filter` in the zlib format (libdeflate, level 9),
  // the streams shared out over the cores the process may run on; each comes out as
  // zlib_compress gives it.
  // The compressed form replaces the data, with `Filter` /FlateDecode, only when it is
  // more than 19 bytes shorter (compressed + 19 < uncompressed).
  void compress_streams();

  // The file: header "%PDF-{version}" and a binary comment line, the objects in
  // ascending number order, a cross-reference stream (the next object, `W` [1 4 2],
  // with the trailer entries `Root` and `Size`), "startxref", its offset and "%%EOF".
  // Fails when a reserved object was never set or a reference points nowhere.
  Result<std::string> serialize(std::string_view version, Ref root) const;

 private:
  std::vector<std::optional<Object>> objects_;  // object n at index n − 1
};

// Compresses streams while their document is still being built, each as
// compress_streams would: on threads of the deflater's own, started as streams wait for
// one, up to one fewer than the cores the process may run on; on the caller's thread at
// once when it may run on one.
// The data of a compressed stream comes back through take_buffer for the next
// stream, so that a document of many long streams does not take fresh memory for each.
class StreamDeflater {
 public:
  StreamDeflater();
  ~StreamDeflater();
  StreamDeflater(const StreamDeflater&) = delete;
  StreamDeflater& operator=(const StreamDeflater&) = delete;

  // An empty string, with the capacity of a stream already compressed when there is one.
  std::string take_buffer();
  // Hands over the stream that object `number` (reserved in the document) will be.
  void add(std::uint32_t number, Stream stream);
  // Waits for every stream handed over and sets each into `doc` under its number.
  void finish(Document& doc);

 private:
  void close();

  struct State;
  std::unique_ptr<State> state_;
};

// Deflate in the zlib format at libdeflate's `level` (1–12); none when it fails.
std::optional<std::string> zlib_compress(std::string_view data, int level);

}  // namespace qv::pdf
