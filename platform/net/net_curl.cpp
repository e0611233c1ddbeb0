// The libcurl side of qm::net.
#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

#include "platform/net/net.hpp"

namespace qm::net {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const Sink* sink = nullptr;
    uint64_t limit = 0;
    uint64_t total = 0;
    bool body_open = false;  // a 2xx answer's headers have ended
    bool over_limit = false;
    bool stopped = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // The blank line that ends a header block; redirects and 1xx answers bring several blocks.
    if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->body_open = status >= 200 && status < 300;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t->body_open) return len;  // the body of a redirect or an error answer
    if (len > t->limit - t->total) {
        t->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->total += len;
    if (!(*t->sink)({reinterpret_cast<const uint8_t*>(data), len})) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

}  // namespace

std::optional<Failure> get(const std::string& url, const std::string& accept, const ClientOptions& options,
                           uint64_t limit, const Sink& sink) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return Failure{FailureKind::Request, "the HTTP client could not be created", 0};
    Transfer t{curl, &sink, limit};
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string accept_header = "Accept: " + accept;
    curl_slist* headers = curl_slist_append(nullptr, accept_header.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (t.over_limit) return Failure{FailureKind::TooLarge, fmt::format("the response is larger than {} bytes", limit), status};
    if (t.stopped) return Failure{FailureKind::Stopped, "stopped", status};
    if (rc == CURLE_OK && !(status >= 200 && status < 300)) {
        if (status == 404) return Failure{FailureKind::NotFound, "HTTP status 404", status};
        return Failure{FailureKind::Request, fmt::format("HTTP status {}", status), status};
    }
    if (rc != CURLE_OK)
        return Failure{t.body_open ? FailureKind::Body : FailureKind::Request, detail, status, rc == CURLE_PARTIAL_FILE};
    return std::nullopt;
}

}  // namespace qm::net
