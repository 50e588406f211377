#include "model/pdf/pdf_objects.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/number_format.h"
#include "base/parallel.h"

namespace qv::pdf {

Dict::Dict(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) set(e.first, e.second);
}

Dict& Dict::set(std::string_view key, Value value) {
  for (Entry& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  entries_.emplace_back(std::string(key), std::move(value));
  return *this;
}

const Value* Dict::find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

std::uint32_t Document::add(Value value) {
  objects_.emplace_back(std::in_place, std::in_place_type<Value>, std::move(value));
  return object_count();
}

std::uint32_t Document::add(Stream stream) {
  objects_.emplace_back(std::in_place, std::in_place_type<Stream>, std::move(stream));
  return object_count();
}

std::uint32_t Document::reserve() {
  objects_.emplace_back();
  return object_count();
}

void Document::set(std::uint32_t number, Value value) {
  objects_.at(number - 1).emplace(std::in_place_type<Value>, std::move(value));
}

void Document::set(std::uint32_t number, Stream stream) {
  objects_.at(number - 1).emplace(std::in_place_type<Stream>, std::move(stream));
}

const Object* Document::object(std::uint32_t number) const {
  if (number == 0 || number > objects_.size() || !objects_[number - 1]) return nullptr;
  return &*objects_[number - 1];
}

std::optional<std::string> zlib_compress(std::string_view data, int level) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) return std::nullopt;
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) return std::nullopt;
  out.resize(size);
  return out;
}

namespace {

constexpr int k_level = 9;

// A thread's compressor and output buffer, kept for the thread's next streams: the
// first touch of a level-9 compressor's tables costs more than compressing a page. A
// buffer grown beyond k_kept_output for a very long stream is let go after it.
struct Deflate {
  static constexpr std::size_t k_kept_output = std::size_t{1} << 20;

  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{
      libdeflate_alloc_compressor(k_level), &libdeflate_free_compressor};
  std::string out;

  static Deflate& of_this_thread() {
    thread_local Deflate deflate;
    return deflate;
  }

  // Replaces the data of `stream` with its compressed form, with `Filter` /FlateDecode,
  // when that is more than 19 bytes shorter; true when it did, leaving what the stream
  // held in `spent`.
  bool compress(Stream& stream, std::string& spent) {
    if (!compressor) return false;  // the stream stays uncompressed
    // The whole bound: libdeflate may give up on a buffer that the result would just fit.
    // A longer buffer from an earlier stream gives the same bytes.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), stream.data.size());
    if (out.size() < bound) out.resize(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), stream.data.data(), stream.data.size(), out.data(), out.size());
    const bool gains = size != 0 && size + 19 < stream.data.size();  // more than 19 bytes shorter
    if (gains) {
      spent = std::exchange(stream.data, std::string(out.data(), size));
      stream.dict.set("Filter", Name{"FlateDecode"});
    }
    if (out.size() > k_kept_output) out = {};
    return gains;
  }
};

}  // namespace

void Document::compress_streams() {
  std::vector<Stream*> streams;
  for (std::optional<Object>& object : objects_)
    if (Stream* stream = object ? std::get_if<Stream>(&*object) : nullptr; stream && !stream->dict.find("Filter"))
      streams.push_back(stream);
  // Longest first, so that the last stream a thread takes is a short one.
  std::stable_sort(streams.begin(), streams.end(),
                   [](const Stream* a, const Stream* b) { return a->data.size() > b->data.size(); });
  // The streams are independent: the cores share them, each thread taking the next one
  // until none is left.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Deflate& deflate = Deflate::of_this_thread();
    std::string spent;
    for (std::size_t i = next++; i < streams.size(); i = next++) deflate.compress(*streams[i], spent);
  };
  std::vector<std::jthread> threads;
  for (std::size_t t = 1; t < std::min(usable_cores(), streams.size()); ++t) threads.emplace_back(work);
  work();
}

struct StreamDeflater::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::uint32_t, Stream>> waiting;
  std::vector<std::pair<std::uint32_t, Stream>> done;
  std::vector<std::string> buffers;  // emptied data of compressed streams, for the next ones
  std::size_t idle = 0;  // threads waiting for a stream
  bool closing = false;
  std::size_t most_threads = 0;
  std::vector<std::jthread> threads;  // only the caller's thread starts and joins them

  // Compresses `stream` and files it under `number` with the finished ones.
  void compress(std::uint32_t number, Stream stream) {
    std::string spent;
    const bool compressed = Deflate::of_this_thread().compress(stream, spent);
    spent.clear();
    const std::lock_guard lock(mutex);
    done.emplace_back(number, std::move(stream));
    if (compressed) buffers.push_back(std::move(spent));
  }

  void work() {
    for (;;) {
      std::unique_lock lock(mutex);
      ++idle;
      ready.wait(lock, [&] { return closing || !waiting.empty(); });
      --idle;
      if (waiting.empty()) return;
      auto [number, stream] = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      compress(number, std::move(stream));
    }
  }
};

// The caller builds the next stream while the other cores compress. Threads start only
// as streams wait for one: threads kept waiting beside the caller slow its own work (its
// memory unmapped, say, has to be flushed on their cores too).
StreamDeflater::StreamDeflater() : state_(std::make_unique<State>()) { state_->most_threads = usable_cores() - 1; }

StreamDeflater::~StreamDeflater() { close(); }

void StreamDeflater::close() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->ready.notify_all();
  state_->threads.clear();  // joins them once the waiting streams are done
}

std::string StreamDeflater::take_buffer() {
  const std::lock_guard lock(state_->mutex);
  if (state_->buffers.empty()) return {};
  std::string buffer = std::move(state_->buffers.back());
  state_->buffers.pop_back();
  return buffer;
}

void StreamDeflater::add(std::uint32_t number, Stream stream) {
  if (state_->most_threads == 0) return state_->compress(number, std::move(stream));
  bool start = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->waiting.emplace_back(number, std::move(stream));
    start = state_->waiting.size() > state_->idle && state_->threads.size() < state_->most_threads;
  }
  if (start) state_->threads.emplace_back([s = state_.get()] { s->work(); });
  state_->ready.notify_one();
}

void StreamDeflater::finish(Document& doc) {
  close();
  state_->most_threads = 0;  // any stream added later is compressed at once
  for (auto& [number, stream] : state_->done) doc.set(number, std::move(stream));
  state_->done.clear();
}

namespace {

void write_integer(std::string& out, std::int64_t i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void write_name(std::string& out, std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '/';
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool regular = c > ' ' && c < 0x7F && std::string_view("()<>[]{}/%#").find(ch) == std::string_view::npos;
    if (regular) {
      out += ch;
    } else {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

void write_string(std::string& out, std::string_view bytes) {
  out += '(';
  for (const char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    if (c == '\r') {
      out += "\\r";  // a bare carriage return would be read as a line feed
      continue;
    }
    out += c;
  }
  out += ')';
}

struct ValueWriter {
  std::string& out;

  void operator()(std::int64_t i) const { write_integer(out, i); }
  void operator()(float f) const { out += std::isfinite(f) ? format_positional(f) : "0"; }
  void operator()(const Name& n) const { write_name(out, n.text); }
  void operator()(const String& s) const { write_string(out, s.bytes); }
  void operator()(Ref r) const {
    write_integer(out, r.number);
    out += " 0 R";
  }
  void operator()(const Array& a) const {
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ' ';
      std::visit(*this, a[i].v);
    }
    out += ']';
  }
  void operator()(const Dict& d) const { write_dict(d, std::nullopt); }

  // `length`, when given, is appended as the last key.
  void write_dict(const Dict& d, std::optional<std::size_t> length) const {
    out += "<<";
    for (const auto& [key, value] : d.entries()) {
      out += ' ';
      write_name(out, key);
      out += ' ';
      std::visit(*this, value.v);
    }
    if (length) {
      out += " /Length ";
      write_integer(out, static_cast<std::int64_t>(*length));
    }
    out += " >>";
  }
};

// A reference in `v` to an object that does not exist, if any.
std::optional<std::uint32_t> dangling_reference(const Value& v, const Document& doc);

std::optional<std::uint32_t> dangling_reference(const Dict& d, const Document& doc) {
  for (const auto& entry : d.entries())
    if (auto n = dangling_reference(entry.second, doc)) return n;
  return std::nullopt;
}

std::optional<std::uint32_t> dangling_reference(const Value& v, const Document& doc) {
  if (const Ref* r = v.get_if<Ref>()) return doc.object(r->number) ? std::nullopt : std::optional(r->number);
  if (const Array* a = v.get_if<Array>())
    for (const Value& item : *a)
      if (auto n = dangling_reference(item, doc)) return n;
  if (const Dict* d = v.get_if<Dict>()) return dangling_reference(*d, doc);
  return std::nullopt;
}

void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

Result<std::string> Document::serialize(std::string_view version, Ref root) const {
  std::size_t capacity = 256;
  for (std::uint32_t n = 1; n <= object_count(); ++n) {
    const Object* object = this->object(n);
    if (!object) return fail("object " + std::to_string(n) + " was reserved but never written");
    const Stream* stream = std::get_if<Stream>(object);
    const auto missing =
        stream ? dangling_reference(stream->dict, *this) : dangling_reference(std::get<Value>(*object), *this);
    if (missing) return fail("object " + std::to_string(n) + " refers to missing object " + std::to_string(*missing));
    capacity += 128 + (stream ? stream->data.size() : 0);
  }
  if (!object(root.number)) return fail("the document root " + std::to_string(root.number) + " does not exist");

  std::string out;
  out.reserve(capacity);
  out += "%PDF-";
  out += version;
  out += "\n%\xBB\xAD\xC0\xDE\n";
  const ValueWriter writer{out};
  std::vector<std::size_t> offsets;
  offsets.reserve(object_count() + 1);
  for (std::uint32_t n = 1; n <= object_count(); ++n) {
    offsets.push_back(out.size());
    write_integer(out, n);
    out += " 0 obj\n";
    const Object& object = *this->object(n);
    if (const Stream* s = std::get_if<Stream>(&object)) {
      writer.write_dict(s->dict, s->data.size());
      out += "\nstream\n";
      out += s->data;
      out += "\nendstream";
    } else {
      std::visit(writer, std::get<Value>(object).v);
    }
    out += "\nendobj\n";
  }

  // The cross-reference stream covers objects 0 to itself: type 0 for the head of the
  // free list, type 1 (byte offset, generation 0) for every object.
  const std::uint32_t xref_number = object_count() + 1;
  const std::size_t xref_offset = out.size();
  if (xref_offset > 0xFFFFFFFF) return fail("the file would exceed the 4 GiB that its cross-reference table can address");
  offsets.push_back(xref_offset);
  std::string entries;
  entries.reserve(7 * (offsets.size() + 1));
  entries += '\0';
  put_big_endian(entries, 0, 4);
  put_big_endian(entries, 0xFFFF, 2);
  for (std::size_t offset : offsets) {
    entries += '\1';
    put_big_endian(entries, offset, 4);
    put_big_endian(entries, 0, 2);
  }
  const Dict xref{{"Type", Name{"XRef"}},
                  {"Size", xref_number + 1},
                  {"W", Array{1, 4, 2}},
                  {"Root", root}};
  write_integer(out, xref_number);
  out += " 0 obj\n";
  writer.write_dict(xref, entries.size());
  out += "\nstream\n";
  out += entries;
  out += "\nendstream\nendobj\nstartxref\n";
  write_integer(out, static_cast<std::int64_t>(xref_offset));
  out += "\n%%EOF\n";
  return out;
}

}  // namespace qv::pdf
