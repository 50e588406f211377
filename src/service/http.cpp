/*
 * Performs blocking GET transfers with libcurl, each on an easy handle of its own. http_get only
 * collects what http_get_stream delivers, so both take one path: configure sets the options,
 * stream_piece hands the body to the caller's handlers, and StreamState remembers why a transfer
 * was cut short. Those flags are read once curl has returned, because curl reports the same write
 * error for a handler's refusal and for a cancellation noticed between pieces.
 */
#include "service/http.h"

#include <curl/curl.h>

#include <mutex>

#include "base/text.h"

namespace qv {

void http_init() {
  static std::once_flag once;
  // A second thread arriving during the first call waits until that call is done, so it never goes
  // on with a half-initialised library.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct CurlHandle {
  CURL* curl;
  // The comma operator puts the global initialisation first; otherwise curl_easy_init would do it
  // by itself, outside the once flag.
  CurlHandle() : curl((http_init(), curl_easy_init())) {}
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
  // A copy would clean up the same easy handle twice.
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
};

// `error_buffer` must hold CURL_ERROR_SIZE bytes and outlive the transfer, since curl keeps the
// pointer and writes to it on failure.
void configure(CURL* curl, const std::string& url, std::chrono::milliseconds timeout, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // This binds plain http addresses too: a redirect from http to http ends the transfer with an
  // error.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // signals are no way to time out a thread
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvane/0.2.2");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // curl_error takes an empty first byte to mean that curl left no text, and falls back to the
  // general wording of the code.
  error_buffer[0] = '\0';
}

std::string curl_error(CURLcode rc, const char* error_buffer) {
  return error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
}

// Borrows the handle, handlers and cancel function, which must outlive the transfer.
struct StreamState {
  CURL* curl;
  const HttpStreamHandlers* handlers;
  const TransferCancelled* cancelled;
  bool started = false;
  bool stopped = false;
  bool was_cancelled = false;

  // The answer is latched: after the first true the function is not asked again, and the transfer
  // counts as cancelled even if it would now say false.
  bool cancel_now() {
    if (!was_cancelled && *cancelled && (*cancelled)()) was_cancelled = true;
    return was_cancelled;
  }

  // Runs at the first piece, or after the transfer if none came. curl gives -1 for a length the
  // server did not announce, which becomes an empty optional.
  bool start() {
    started = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    return handlers->on_response(status, announced);
  }
};

std::size_t stream_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  const std::size_t n = size * count;
  if (s->cancel_now()) return CURL_WRITEFUNC_ERROR;
  // The order matters: when on_response refuses, on_data is not called at all.
  if ((!s->started && !s->start()) || !s->handlers->on_data({data, n})) {
    s->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The transfer of `curl`, asking `state` whether it is called off every 20 ms also
// while nothing arrives (curl's own progress calls slow down to one a second then).
CURLcode perform_cancellable(CURL* curl, StreamState& state) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, curl);
  CURLcode rc = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (const CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) break;
    // Leaving here yields no completion message, so `rc` stays CURLE_OK and the caller has to look
    // at `was_cancelled`.
    if (state.cancel_now()) break;
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  int left = 0;
  // The transfer's own result comes only through this message, which must be read before the
  // handle is removed.
  while (const CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE) rc = message->data.result;
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return rc;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body,
                              const TransferCancelled& cancelled) {
  HttpResponse response;
  HttpStreamHandlers handlers{
      [&](long status, std::optional<std::uint64_t>) {
        response.status = status;
        return true;
      },
      [&](std::string_view piece) {
        // The limit is inclusive: with a maximum of 100 and 60 bytes held, a piece of 40 is taken
        // and one of 41 stops the transfer.
        if (response.body.size() + piece.size() > max_body) return false;
        response.body.append(piece);
        return true;
      }};
  const HttpStreamResult r = http_get_stream(url, timeout, handlers, cancelled);
  if (r.end == HttpStreamEnd::Failed) return fail(r.error);
  if (r.end == HttpStreamEnd::Cancelled) return fail("Cancelled");
  // on_response above accepts every status, so only the size check can have stopped the transfer.
  if (r.end == HttpStreamEnd::Stopped) return fail("Answer larger than " + std::to_string(max_body) + " bytes");
  return response;
}

HttpStreamResult http_get_stream(const std::string& url, std::chrono::milliseconds timeout,
                                 const HttpStreamHandlers& handlers, const TransferCancelled& cancelled) {
  // `end` starts as Failed, so the failing paths set only the error text.
  HttpStreamResult result;
  CurlHandle handle;
  if (!handle.curl) {
    result.error = "Cannot create an HTTP client";
    return result;
  }
  char error_buffer[CURL_ERROR_SIZE];
  configure(handle.curl, url, timeout, error_buffer);
  StreamState state{handle.curl, &handlers, &cancelled};
  // Larger reads than curl's 16 KiB default: fewer calls on a fast link.
  curl_easy_setopt(handle.curl, CURLOPT_BUFFERSIZE, 256L << 10);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, stream_piece);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &state);
  const CURLcode rc = cancelled ? perform_cancellable(handle.curl, state) : curl_easy_perform(handle.curl);
  if (rc == CURLE_OK && !state.started && !state.start()) state.stopped = true;
  result.response_started = state.started;
  if (state.was_cancelled) {
    result.end = HttpStreamEnd::Cancelled;
  } else if (state.stopped) {
    result.end = HttpStreamEnd::Stopped;
  } else if (rc != CURLE_OK) {
    result.error = curl_error(rc, error_buffer);
  } else {
    result.end = HttpStreamEnd::Complete;
  }
  return result;
}

// The port is left out, so two ports of one host give the same origin.
std::optional<std::string> url_origin(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> origin;
  // Null until curl fills them, so the curl_free calls below hold on every path.
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    origin = to_lower_ascii(scheme) + "://" + to_lower_ascii(host);
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return origin;
}

}  // namespace qv
