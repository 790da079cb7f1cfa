#include "agent/http_agent.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "agent/gzip_decoder.h"
#include "base/text.h"

namespace velumora::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Body bytes held per call before the transfer is paused until the caller
// reads: what bounds a relay's memory, whatever the body's size.
constexpr size_t kPauseAt = 256 * 1024;
// Socket read and upload buffer sizes of libcurl (its defaults are 16 KiB).
constexpr long kCurlBufferSize = 128 * 1024;
// Idle connections kept per agent; more finished calls close theirs.
constexpr size_t kMaxIdleLanes = 16;
// Longest single wait in the driving loop, so time-outs are seen promptly.
constexpr milliseconds kMaxPollWait{1000};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_bad_header_byte(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Bytes that cannot stand in a request line's target: they would end it or
// split the request.
bool has_bad_target_byte(std::string_view target) {
  return std::any_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

long to_curl_ms(milliseconds value) {
  return static_cast<long>(std::clamp<int64_t>(value.count(), 1, 0x7fffffff));
}

}  // namespace

// One libcurl easy handle in its own multi handle. The multi handle keeps
// the connection cache, so a lane given back keeps its connection open for
// the next call that takes it.
struct Lane {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;

  Lane() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Lane() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  bool usable() const { return multi != nullptr && easy != nullptr; }
};

struct HttpAgent::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Lane>> idle;

  std::unique_ptr<Lane> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto lane = std::move(idle.back());
        idle.pop_back();
        return lane;
      }
    }
    return std::make_unique<Lane>();
  }

  void give_back(std::unique_ptr<Lane> lane) {
    std::unique_ptr<Lane> dropped;
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleLanes) {
      idle.push_back(std::move(lane));
    } else {
      dropped = std::move(lane);  // closed after the lock is released
    }
  }
};

namespace {

// One call: configures its lane, drives the transfer from the caller's
// thread and hands out the answer's body as the caller asks for it.
class Call final : public AgentResponse {
 public:
  Call(std::shared_ptr<HttpAgent::Pool> pool, const AgentSettings& settings)
      : pool_(std::move(pool)), settings_(settings), lane_(pool_->take()) {}

  ~Call() override {
    if (lane_->attached) {
      curl_multi_remove_handle(lane_->multi, lane_->easy);
      lane_->attached = false;
    }
    if (header_list_) curl_slist_free_all(header_list_);
    pool_->give_back(std::move(lane_));
  }

  Result<void> start(AgentRequest& request) {
    if (!lane_->usable()) return fail("network", "cannot start an HTTP transfer");
    for (const auto& h : request.headers) {
      if (h.name.empty() || h.name.find(':') != std::string::npos || has_bad_header_byte(h.name) ||
          has_bad_header_byte(h.value)) {
        return fail("bad_request", "header not allowed in a request: " + utf8_lossy(h.name));
      }
    }
    if (request.request_target && (request.request_target->empty() || has_bad_target_byte(*request.request_target))) {
      return fail("bad_request", "request target not allowed: " + utf8_lossy(*request.request_target));
    }
    max_redirects_ = request.request_target ? 0 : settings_.max_redirects;
    head_only_ = request.method == "HEAD";
    source_ = head_only_ ? nullptr : request.body;
    upload_done_ = source_ == nullptr;
    deadline_ = request.deadline;
    if (settings_.call_timeout) {
      const auto own = Clock::now() + *settings_.call_timeout;
      if (!deadline_ || own < *deadline_) deadline_ = own;
    }
    configure(request);
    if (curl_multi_add_handle(lane_->multi, lane_->easy) != CURLM_OK) {
      return fail("network", "cannot start an HTTP transfer");
    }
    lane_->attached = true;
    last_activity_ = Clock::now();
    auto driven = drive([this] { return headers_complete_; });
    if (!driven) return driven.error();
    if (!headers_complete_) return fail("network", "the connection closed before an answer arrived");
    return {};
  }

  uint16_t status() const override { return status_; }
  const std::vector<HeaderField>& headers() const override { return headers_; }

  Result<size_t> read(std::span<char> out) override {
    if (out.empty()) return size_t{0};
    for (;;) {
      if (pending_pos_ < pending_.size() && !(gzip_ && error_)) {
        const std::string_view in(pending_.data() + pending_pos_, pending_.size() - pending_pos_);
        size_t produced = 0;
        if (gzip_) {
          auto step = gzip_->decode(in, out);
          if (!step) return remember(step.error());
          pending_pos_ += step->consumed;
          produced = step->produced;
        } else {
          produced = std::min(in.size(), out.size());
          std::memcpy(out.data(), in.data(), produced);
          pending_pos_ += produced;
        }
        if (pending_pos_ == pending_.size()) {
          pending_.clear();
          pending_pos_ = 0;
        }
        if (produced > 0) return produced;
        continue;
      }
      if (error_) return *error_;
      if (done_) {
        if (gzip_ && received_body_ && !gzip_->complete()) {
          return remember(fail("network", "gzip body ended before its end"));
        }
        return size_t{0};
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(lane_->easy, CURLPAUSE_CONT);  // may deliver the held piece at once
        continue;
      }
      // The read time-out bounds this wait alone, not the time the caller
      // spent before asking.
      last_activity_ = Clock::now();
      auto driven = drive([this] { return pending_pos_ < pending_.size(); });
      if (!driven) return driven.error();
    }
  }

 private:
  void configure(AgentRequest& request) {
    CURL* easy = lane_->easy;
    curl_easy_reset(easy);  // keeps the multi handle's live connections
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (request.request_target) curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.request_target->c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // "" disables every proxy, those named by environment variables included.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The target goes out as the caller wrote it: no removal of dot segments.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Content codings are decoded here (gzip only), not by libcurl.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kCurlBufferSize);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Call::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Call::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, max_redirects_ > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects_));
    if (settings_.connect_timeout) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, to_curl_ms(*settings_.connect_timeout));
    }
    if (settings_.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file->c_str());

    if (head_only_) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (source_ != nullptr) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Call::on_upload);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.body_length) {
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*request.body_length));
      }
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    bool has_accept = false;
    bool has_accept_encoding = false;
    bool has_range = false;
    for (const auto& h : request.headers) {
      has_accept = has_accept || ascii_iequals(h.name, "accept");
      has_accept_encoding = has_accept_encoding || ascii_iequals(h.name, "accept-encoding");
      has_range = has_range || ascii_iequals(h.name, "range");
      // "Name;" is libcurl's spelling of a header with an empty value
      // ("Name:" would remove it).
      append_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (!has_accept_encoding && !has_range) append_header("accept-encoding: gzip");
    // Removals of libcurl's own defaults.
    if (!has_accept) append_header("Accept:");
    append_header("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
  }

  void append_header(const std::string& line) { header_list_ = curl_slist_append(header_list_, line.c_str()); }

  // Runs the transfer until `ready` holds, the transfer ends or fails, or a
  // time-out passes.
  template <typename Ready>
  Result<void> drive(Ready ready) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(lane_->multi, &running) != CURLM_OK) {
        return remember(fail("network", "the HTTP transfer failed"));
      }
      collect_end();
      // What arrived before a failure is handed out first.
      if (ready()) return {};
      if (error_) return *error_;
      if (done_) return {};
      const auto now = Clock::now();
      std::optional<Clock::time_point> limit = deadline_;
      const auto& stall = upload_done_ ? settings_.read_timeout : settings_.write_timeout;
      if (stall) {
        const auto stall_end = last_activity_ + *stall;
        if (!limit || stall_end < *limit) limit = stall_end;
      }
      if (limit && now >= *limit) {
        if (deadline_ && now >= *deadline_) return remember(fail("timeout", "the call took too long"));
        return remember(fail("timeout", upload_done_ ? "no answer data within the read time-out"
                                                     : "the peer took no request data within the write time-out"));
      }
      milliseconds wait = kMaxPollWait;
      if (limit) wait = std::min(wait, std::chrono::ceil<milliseconds>(*limit - now));
      curl_multi_poll(lane_->multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr);
    }
  }

  void collect_end() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(lane_->multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = true;
      const CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        if (!headers_complete_) finish_head();
        continue;
      }
      if (error_) continue;  // our own abort (upload source) already recorded
      std::string text = error_text_[0] != '\0' ? std::string(error_text_) : curl_easy_strerror(code);
      error_ = fail(code == CURLE_OPERATION_TIMEDOUT ? "timeout" : "network", std::move(text));
    }
  }

  Error remember(Error error) {
    if (!error_) error_ = error;
    return *error_;
  }

  // The head of the answer the caller gets: gzip is decoded here, so its
  // coding and length no longer describe what the caller reads.
  void finish_head() {
    headers_complete_ = true;
    long code = 0;
    curl_easy_getinfo(lane_->easy, CURLINFO_RESPONSE_CODE, &code);
    if (status_ == 0) status_ = static_cast<uint16_t>(code);
    const auto coding = header("content-encoding");
    if (coding && header_values("content-encoding").size() == 1 &&
        (ascii_iequals(trim_ascii(*coding), "gzip") || ascii_iequals(trim_ascii(*coding), "x-gzip"))) {
      std::erase_if(headers_, [](const HeaderField& h) {
        return ascii_iequals(h.name, "content-encoding") || ascii_iequals(h.name, "content-length");
      });
      gzip_.emplace();
    }
  }

  // One header line of an answer; every answer of the call (1xx, followed
  // redirects) starts with its status line.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Call*>(user);
    const size_t n = size * count;
    self->last_activity_ = Clock::now();
    if (self->headers_complete_) return n;  // trailers
    std::string_view line(data, n);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
      self->status_ = 0;
      const size_t space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4) {
        const auto code = parse_decimal_u64(line.substr(space + 1, 3));
        if (code) self->status_ = static_cast<uint16_t>(*code);
      }
      return n;
    }
    if (line.empty()) {
      self->end_of_block();
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
      self->headers_.back().value += " " + std::string(trim_ascii(line));  // obsolete line folding
      return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    self->headers_.push_back(HeaderField{std::string(line.substr(0, colon)),
                                         std::string(trim_ascii(line.substr(colon + 1)))});
    return n;
  }

  // The blank line after a head: the caller's answer, unless it is an
  // interim 1xx or a redirect that libcurl is about to follow.
  void end_of_block() {
    if (status_ < 200) return;
    if (max_redirects_ > 0 && is_redirect_status(status_) && header("location") && redirects_seen_ < max_redirects_) {
      ++redirects_seen_;
      return;
    }
    finish_head();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Call*>(user);
    const size_t n = size * count;
    if (!self->headers_complete_) return n;  // the body of a redirect being followed
    if (self->pending_.size() - self->pending_pos_ >= kPauseAt) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes until unpaused
    }
    self->last_activity_ = Clock::now();
    self->received_body_ = true;
    self->pending_.append(data, n);
    return n;
  }

  static size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Call*>(user);
    self->last_activity_ = Clock::now();
    auto got = self->source_->read(std::span(buffer, size * count));
    self->last_activity_ = Clock::now();
    if (!got) {
      self->remember(fail("network", "reading the request body failed: " + got.error().message));
      return CURL_READFUNC_ABORT;
    }
    if (*got == 0) self->upload_done_ = true;
    return *got;
  }

  std::shared_ptr<HttpAgent::Pool> pool_;
  const AgentSettings settings_;  // a copy: an answer may outlive nothing it borrows
  std::unique_ptr<Lane> lane_;
  curl_slist* header_list_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};

  BodySource* source_ = nullptr;
  unsigned max_redirects_ = 0;  // of this call: the settings', or none with a request target
  bool head_only_ = false;
  bool upload_done_ = true;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point last_activity_;

  uint16_t status_ = 0;
  std::vector<HeaderField> headers_;
  bool headers_complete_ = false;
  unsigned redirects_seen_ = 0;

  std::string pending_;  // body bytes as received, from pending_pos_ on
  size_t pending_pos_ = 0;
  bool paused_ = false;
  bool received_body_ = false;
  std::optional<GzipDecoder> gzip_;

  bool done_ = false;
  std::optional<Error> error_;
};

}  // namespace

std::optional<std::string_view> AgentResponse::header(std::string_view name) const {
  for (const auto& h : headers()) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> AgentResponse::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& h : headers()) {
    if (ascii_iequals(h.name, name)) values.emplace_back(h.value);
  }
  return values;
}

HttpAgent::HttpAgent(AgentSettings settings) : settings_(std::move(settings)), pool_(std::make_shared<Pool>()) {
  init_curl_once();
}

HttpAgent::~HttpAgent() = default;

Result<std::unique_ptr<AgentResponse>> HttpAgent::send(AgentRequest request) {
  auto call = std::make_unique<Call>(pool_, settings_);
  auto started = call->start(request);
  if (!started) return started.error();
  return std::unique_ptr<AgentResponse>(std::move(call));
}

Result<BufferedResponse> HttpAgent::get(std::string url, GetLimits limits, std::vector<HeaderField> headers) {
  AgentRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.deadline = Clock::now() + limits.deadline;
  auto answer = send(std::move(request));
  if (!answer) return answer.error();
  BufferedResponse buffered{(*answer)->status(), (*answer)->headers(), {}};
  char piece[16384];
  for (;;) {
    auto got = (*answer)->read(piece);
    if (!got) return got.error();
    if (*got == 0) break;
    if (buffered.body.size() + *got > limits.max_bytes) {
      return fail("too_large", "the answer is longer than " + std::to_string(limits.max_bytes) + " bytes");
    }
    buffered.body.append(piece, *got);
  }
  return buffered;
}

std::unique_ptr<HttpAgent> build_http_agent(const AgentProfile& profile) {
  return std::make_unique<HttpAgent>(profile(AgentSettings{}));
}

HttpAgent& AgentSlot::get() {
  std::call_once(once_, [this] { agent_ = build_http_agent(profile_); });
  return *agent_;
}

}  // namespace velumora::agent
