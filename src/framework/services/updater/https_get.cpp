/*
 * Fetches a short text into memory or streams a large body to handlers, both through one libcurl
 * handle per call set up by the same function. curl_easy_perform() runs the whole transfer on the
 * calling thread and calls back into the write functions, which reach their state through a sink
 * on the caller's stack. A write function stops the transfer by returning an error and leaves the
 * reason in the sink, which is looked at before curl's own code afterwards.
 */
#include "framework/services/updater/https_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace trelmora::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle make_handle(const std::string& address) {
  static std::once_flag once;
  // The global set-up must run once before handles are made; call_once also makes a second thread
  // wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef TRELMORA_UPDATER_TEST_CA_FILE
  // Test builds only: the test server's own authority instead of the system's.
  curl_easy_setopt(c, CURLOPT_CAINFO, TRELMORA_UPDATER_TEST_CA_FILE);
#endif
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Trelmora-updater");
  return curl;
}

std::string curl_failure(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text.append(": ").append(detail);
  return text;
}

struct TextSink {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
};

size_t write_text(char* data, size_t, size_t size, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  // Checked before appending: with a limit of 10 and 8 bytes held, a piece of 3 makes 11 and is
  // refused whole.
  if (sink->body.size() + size > sink->max) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body.append(data, size);
  return size;
}

// State of one download() call. The pointers are borrowed and stay valid because the transfer ends
// before that call returns.
struct DownloadSink {
  CURL* curl = nullptr;
  const DownloadHandlers* handlers = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t max = 0;
  std::uint64_t received = 0;
  bool started = false;
  std::string failure;
};

size_t write_download(char* data, size_t, size_t size, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  // The headers are complete when the first body bytes arrive, so status and announced size are
  // judged once here, before a handler is called.
  if (!sink->started) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      sink->failure = "the download answered status " + std::to_string(status);
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The length is -1 when not announced; testing the sign first keeps it from turning into a
    // huge unsigned number.
    if (length >= 0 && static_cast<std::uint64_t>(length) > sink->max) {
      sink->failure = "the download is larger than " + std::to_string(sink->max) + " bytes";
      return CURL_WRITEFUNC_ERROR;
    }
    sink->started = true;
    if (sink->handlers->started) {
      sink->handlers->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
  }
  // Counted here too, as the announced size may be absent. With a limit of 100 and 90 received, a
  // piece of 20 fails before the handler gets it.
  sink->received += size;
  if (sink->received > sink->max) {
    sink->failure = "the download is larger than " + std::to_string(sink->max) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto done =
          sink->handlers->chunk(std::span(reinterpret_cast<const std::uint8_t*>(data), size));
      !done) {
    sink->failure = std::move(done.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return size;
}

int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<DownloadSink*>(user)->cancel->load() ? 1 : 0;
}

}  // namespace

Result<TextAnswer> get_text(const std::string& address, std::size_t max_body,
                            long timeout_seconds) {
  CurlHandle curl = make_handle(address);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  TextSink sink;
  sink.max = max_body;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl.get());
  // Must come before the code test, which would only report a write error.
  if (sink.too_large) {
    return std::unexpected("the answer is larger than " + std::to_string(max_body) + " bytes");
  }
  if (code != CURLE_OK) return std::unexpected(curl_failure(code, detail));
  TextAnswer answer;
  // The status is passed on unjudged: a 404 with a body is still an answer.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

Result<void> download(const std::string& address, std::uint64_t max_size,
                      const DownloadHandlers& handlers, const std::atomic<bool>& cancel) {
  CurlHandle curl = make_handle(address);
  if (!curl) return std::unexpected("the HTTP client cannot start");
  DownloadSink sink;
  sink.curl = curl.get();
  sink.handlers = &handlers;
  sink.cancel = &cancel;
  sink.max = max_size;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  // No total time limit, unlike get_text(): a large file may take long while bytes keep moving.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_download);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Without this curl does not call the progress function, and `cancel` would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  const CURLcode code = curl_easy_perform(c);
  if (!sink.failure.empty()) return std::unexpected(sink.failure);
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected("the download was cancelled");
  if (code != CURLE_OK) return std::unexpected(curl_failure(code, detail));
  // An empty body never calls the write function, so the status test and the started call are made
  // here.
  if (!sink.started) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      return std::unexpected("the download answered status " + std::to_string(status));
    }
    if (handlers.started) handlers.started(0);
  }
  return {};
}

}  // namespace trelmora::updater
