// The libcurl side of qm::net. libcurl is opened on the first request: the program links none
// of it, as starting it would otherwise cost the loading of it and of the TLS, Kerberos and LDAP
// libraries it pulls in, on every start.
#include <curl/curl.h>
#include <fmt/core.h>

#include <type_traits>

#include "platform/dynlib/dynlib.hpp"
#include "platform/net/net.hpp"

namespace qm::net {
namespace {

// The libcurl functions a request calls, looked up once the library is open.
struct Curl {
    // decltype only reads the prototypes from curl.h, so naming the functions here leaves no
    // symbol for the linker to find.
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    // A variadic function: arguments are not converted to the type an option expects, which is why
    // numbers are passed as long throughout get.
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// libcurl, opened and set up on the first call ("could not load libcurl (...)" when it cannot be).
Result<const Curl*> curl_library() {
    static dynlib::LazyLibraries lib("libcurl", {"libcurl.so.4"});
    // Initialised once, even when threads make their first requests together. A failure is kept as
    // well, so later calls get the same error without another attempt.
    static const Result<const Curl*> api = []() -> Result<const Curl*> {
        QM_TRY(lib.load());
        // decay_t turns the reference to a field into that field's plain function pointer type,
        // the type the looked-up address is cast to.
        auto get = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(lib.resolve(0, name)); };
        // Static because the pointer to it is handed out and used long after this lambda has
        // ended.
        static Curl c;
        get(c.global_init, "curl_global_init");
        get(c.easy_init, "curl_easy_init");
        get(c.easy_setopt, "curl_easy_setopt");
        get(c.easy_perform, "curl_easy_perform");
        get(c.easy_getinfo, "curl_easy_getinfo");
        get(c.easy_strerror, "curl_easy_strerror");
        get(c.easy_cleanup, "curl_easy_cleanup");
        get(c.slist_append, "curl_slist_append");
        get(c.slist_free_all, "curl_slist_free_all");
        // Has to run before the first easy handle is made. Being inside the one-time initialiser,
        // it is not repeated for each request.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return &c;
    }();
    return api;
}

// What one request shares with its callbacks. It lives on the stack of get, which outlasts the
// transfer, and the flags tell get afterwards why a callback broke it off.
struct Transfer {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    const Sink* sink = nullptr;
    uint64_t limit = 0;
    // Bytes passed to the sink so far; never more than limit.
    uint64_t total = 0;
    bool body_open = false;  // a 2xx answer's headers have ended
    bool over_limit = false;
    bool stopped = false;
};

// libcurl calls this once per header line. Returning anything but the full length would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // The blank line that ends a header block; redirects and 1xx answers bring several blocks.
    if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // Set anew for each block: a 301 leaves it false, so the redirect's body is dropped, and
        // the 200 that follows turns it true.
        t->body_open = status >= 200 && status < 300;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t->body_open) return len;  // the body of a redirect or an error answer
    // Written as a subtraction because total + len could overflow with a very large limit, while
    // total never exceeds limit. With limit 10 and total 8, a piece of 2 passes and a piece of 3
    // is refused whole.
    if (len > t->limit - t->total) {
        t->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->total += len;
    // The span points into libcurl's buffer, so a sink that wants the bytes later has to copy
    // them.
    if (!(*t->sink)({reinterpret_cast<const uint8_t*>(data), len})) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

}  // namespace

std::optional<Failure> get(const std::string& url, const std::string& accept, const ClientOptions& options,
                           uint64_t limit, const Sink& sink) {
    // Both early returns come before anything is allocated that would need freeing.
    const auto lib = curl_library();
    if (!lib) return Failure{FailureKind::Request, lib.error().to_string(), 0};
    const Curl& api = **lib;
    CURL* curl = api.easy_init();
    if (!curl) return Failure{FailureKind::Request, "the HTTP client could not be created", 0};
    Transfer t{&api, curl, &sink, limit};
    // Zeroed so that an empty first byte later means libcurl wrote no message of its own.
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string accept_header = "Accept: " + accept;
    curl_slist* headers = api.slist_append(nullptr, accept_header.c_str());

    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    // Zero means no limit to libcurl too, so it can be passed on as it is.
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.stall_time.count() > 0 && options.stall_bytes_per_second > 0) {
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.stall_bytes_per_second));
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
    }
    // Left unset at zero, as libcurl would take zero as its own default connect limit.
    if (options.connect_timeout.count() > 0)
        api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    const char* protocols = options.https_only ? "https" : "http,https";
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // The first option covers the given address, this one the targets of redirects; without it an
    // https request could be led on to plain http.
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (options.ca_file) api.easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
    // Keeps libcurl from using signals for its time-outs, which would be a hazard in a program
    // with several threads.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    // Blocks until the transfer ends; the header and body callbacks run inside this call.
    CURLcode rc = api.easy_perform(curl);
    long status = 0;
    // Read before the cleanup, which ends the handle. It stays 0 when no answer came.
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it can be freed only after the transfer.
    api.slist_free_all(headers);
    api.easy_cleanup(curl);

    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    // The two flags come first: either way libcurl just reports a write error, which would
    // otherwise pass for a broken body.
    if (t.over_limit) return Failure{FailureKind::TooLarge, fmt::format("the response is larger than {} bytes", limit), status};
    if (t.stopped) return Failure{FailureKind::Stopped, "stopped", status};
    // libcurl counts a completed 404 or 500 as success here, so the status is checked by hand.
    if (rc == CURLE_OK && !(status >= 200 && status < 300)) {
        if (status == 404) return Failure{FailureKind::NotFound, "HTTP status 404", status};
        return Failure{FailureKind::Request, fmt::format("HTTP status {}", status), status};
    }
    // body_open draws the line: a time-out while waiting for headers is a Request failure, the
    // same time-out after a 200's headers a Body failure. CURLE_PARTIAL_FILE means fewer bytes
    // came than announced.
    if (rc != CURLE_OK)
        return Failure{t.body_open ? FailureKind::Body : FailureKind::Request, detail, status, rc == CURLE_PARTIAL_FILE};
    return std::nullopt;
}

}  // namespace qm::net
