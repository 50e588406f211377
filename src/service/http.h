// HTTP GET over libcurl: TLS verified, only http and https, redirects followed only to
// https. Every address the program contacts is a setting that tests point at loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// Initialises libcurl once per process. Call it on the thread that starts a background
// transfer, before the thread: a first initialisation racing the process's exit crashes.
void http_init();

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Asked while a transfer runs, every 20 ms and between pieces: once it answers true,
// the transfer stops. Empty: never.
using TransferCancelled = std::function<bool()>;

// The whole answer of a GET, whatever its status; a body above `max_body` bytes, the
// timeout (for everything) or `cancelled` fails, with curl's text or "Cancelled".
Result<HttpResponse> http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body,
                              const TransferCancelled& cancelled = {});

// What a streamed GET calls back. `on_response` runs once, before the first piece of
// the final answer's body (or after an empty body), with its status and announced
// length; `on_data` gets the body as it arrives. Either returning false stops the
// transfer, and so does `cancelled` (HttpStreamEnd::Cancelled).
struct HttpStreamHandlers {
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_response;
  std::function<bool(std::string_view piece)> on_data;
};
enum class HttpStreamEnd { Complete, Stopped, Cancelled, Failed };
struct HttpStreamResult {
  HttpStreamEnd end = HttpStreamEnd::Failed;
  bool response_started = false;  // on_response ran
  std::string error;              // curl's text when Failed
};
HttpStreamResult http_get_stream(const std::string& url, std::chrono::milliseconds timeout,
                                 const HttpStreamHandlers& handlers, const TransferCancelled& cancelled = {});

// The scheme and host of an address, lower-cased ("https://ziglang.org"); none when it
// does not parse.
std::optional<std::string> url_origin(const std::string& url);

}  // namespace qv
