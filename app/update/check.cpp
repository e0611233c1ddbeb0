// The update check: manifest and signature fetched, verified, expiry and version checked, the
// installer to offer picked.
#include "app/update/check.hpp"

#include <fmt/core.h>

#include <array>

#include "app/l10n/product_site.hpp"
#include "core/naming/utf8.hpp"
#include "platform/net/net.hpp"

namespace qm::update {

namespace {
// The site's host name is the build setting the texts that name the site use too.
const std::string kSite = "https://" + std::string(l10n::product_site);
}  // namespace
// A view into kSite, which must stay defined above it: within one source file such objects are
// initialised in order of definition.
const std::string_view SITE = kSite;
const std::string_view RUNNING_VERSION = QM_VERSION;

namespace {

// Byte limits for the two downloads, 64 KiB and 4 KiB; a larger body ends as a TooLarge failure.
constexpr uint64_t kManifestLimit = 65536;
constexpr uint64_t kSignatureLimit = 4096;

net::ClientOptions client_options(const Endpoint& endpoint) {
    net::ClientOptions o;
    o.user_agent = fmt::format("Quillmark/{}", RUNNING_VERSION);
    o.total_timeout = std::chrono::seconds(10);
    // Follows the endpoint's own scheme, so it is true for SITE.
    o.https_only = endpoint.site.starts_with("https://");
    o.ca_file = endpoint.ca_file;
    return o;
}

// The body, or none for a 404; any other failure is an error that tells a request that failed from
// a response that could not be read.
Result<std::optional<std::string>> fetch_release(const net::ClientOptions& client, const std::string& url,
                                                 const std::string& accept, uint64_t limit) {
    std::string body;
    // The body arrives in pieces and true asks for the next. After a failure the part already
    // collected is dropped, never returned.
    auto failure = net::get(url, accept, client, limit, [&](std::span<const uint8_t> bytes) {
        body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    });
    if (!failure) return std::optional<std::string>(std::move(body));
    switch (failure->kind) {
        // A 404 is an answer, not an error; the caller decides what a missing file means.
        case net::FailureKind::NotFound: return std::optional<std::string>();
        case net::FailureKind::Body:
        case net::FailureKind::TooLarge:
            return std::move(Error(failure->description).context("update check response could not be read"));
        default: return std::move(Error(failure->description).context("update check request failed"));
    }
}

// True for an empty string as well, so a caller has to check the length itself.
bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool acceptable_installer(const ManifestFile& f) {
    // Linux installers: "Quillmark-…-x86_64-linux-setup.run", the two parts may share the hyphen.
    constexpr std::string_view kStart = "Quillmark-", kEnd = "-x86_64-linux-setup.run";
    const std::string& n = f.name;
    // The least length is 10 + 23 - 1 = 32, which is exactly "Quillmark-x86_64-linux-setup.run",
    // where one hyphen serves both parts.
    if (n.size() > 96 || !n.starts_with(kStart) || !n.ends_with(kEnd) || n.size() < kStart.size() + kEnd.size() - 1)
        return false;
    // Leaves only letters, digits, hyphen, dot and underscore, so a name can hold no path
    // separator, space or control character.
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return f.size >= 1 && f.size <= MAX_INSTALLER_SIZE && f.sha256.size() == 64 && is_hex(f.sha256);
}

// Decodes whole code points, so white space outside ASCII is found too.
bool has_white_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        if (!utf8::decode(s, i, c)) {
            // A byte that does not decode is stepped over singly; without this the loop would stay
            // on it forever.
            ++i;
            continue;
        }
        if (utf8::is_white_space(c)) return true;
    }
    return false;
}

}  // namespace

std::string release_url(std::string_view site, std::string_view name) { return fmt::format("{}/release/{}", site, name); }

// The system clock counts from the Unix epoch in UTC, so rounding down to days gives the UTC date
// whatever the local time zone.
std::chrono::year_month_day utc_today() {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

// The expiry day itself still counts: "2030-05-01" passes on 1 May 2030 and fails from 2 May. An
// empty value means no expiry.
Status check_expiry(std::string_view expires, std::chrono::year_month_day today) {
    std::string_view t = utf8::trim(expires);
    if (t.empty()) return ok();
    // "%Y-%m-%d": a year of digits (a sign allowed), month and day of one or two digits.
    auto read_number = [](std::string_view& s, size_t max_digits, long& out) {
        // Takes a number off the front of s, at most max_digits long, and leaves s untouched when
        // no digit is found. A sign is accepted only for the year, the one call with more than two
        // digits.
        size_t i = 0;
        bool neg = false;
        if (max_digits > 2 && !s.empty() && (s[0] == '+' || s[0] == '-')) {
            neg = s[0] == '-';
            i = 1;
        }
        size_t start = i;
        long v = 0;
        while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
        if (i == start) return false;
        out = neg ? -v : v;
        s.remove_prefix(i);
        return true;
    };
    std::string_view s = t;
    long y = 0, m = 0, d = 0;
    // Each step runs only if the one before succeeded, and s must be used up at the end:
    // "2030-2-9" is read as 2030, 2, 9, while "2030-02-09x" is refused.
    bool parsed = read_number(s, 6, y) && s.starts_with('-') && (s.remove_prefix(1), read_number(s, 2, m)) &&
                  s.starts_with('-') && (s.remove_prefix(1), read_number(s, 2, d)) && s.empty();
    // Six year digits reach past what a calendar year type holds (32767), so the date is checked
    // and compared as plain numbers.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays, which keeps m - 1 within 0 to 11. February gets
    // one day more in a leap year, so 29 February is valid in 2028 but not in 2030.
    if (!parsed || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap))
        return Error(fmt::format("{}: manifest expiry {} is not a date", VERIFY_FAILED, t));
    const std::array<long, 3> date{y, m, d};
    const std::array<long, 3> now{int(today.year()), long(unsigned(today.month())), long(unsigned(today.day()))};
    // Arrays compare element by element, so year decides first, then month, then day.
    if (date < now) return Error(fmt::format("{}: release info expired on {}", VERIFY_FAILED, t));
    return ok();
}

// None when the manifest is not newer than the running version. Otherwise there is an offer even
// if no file qualifies; it then has a page and tag but no installer.
std::optional<UpdateOffer> pick_installer(const Manifest& manifest, std::string_view site, std::string_view running) {
    if (!is_newer_version(manifest.version, running)) return std::nullopt;
    UpdateOffer offer;
    // The closing slash matters: without it, a longer host name that merely begins with the site's
    // would match as well.
    const std::string site_prefix = std::string(site) + "/";
    offer.page = manifest.page.starts_with(site_prefix) && !has_white_space(manifest.page) ? manifest.page
                                                                                         : std::string(site) + "/download";
    offer.tag = manifest.tag;
    for (const auto& f : manifest.files) {
        // The first acceptable file in manifest order wins; the rest are not looked at.
        if (!acceptable_installer(f)) continue;
        ManifestFile chosen = f;
        // is_hex lets both cases through, so the digest is brought to lower case here. The cast is
        // needed because tolower is undefined for negative char values.
        for (char& c : chosen.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        offer.installer = std::move(chosen);
        break;
    }
    return offer;
}

// The order is fixed: both files are fetched, the signature is verified, and only then are the
// expiry and version from the manifest used. Any error ends the check at that step.
CheckResult check_now(const Endpoint& endpoint, std::chrono::year_month_day today) {
    const auto client = client_options(endpoint);
    auto manifest = QM_TRY(fetch_release(client, release_url(endpoint.site, MANIFEST_NAME), "application/json",
                                         kManifestLimit));
    // No manifest means that nothing is published, which is a successful check without an offer.
    if (!manifest) return std::optional<UpdateOffer>();
    auto signature = QM_TRY(fetch_release(client, release_url(endpoint.site, SIGNATURE_NAME), "text/plain",
                                          kSignatureLimit));
    // Unlike a missing manifest, a manifest without its signature is an error, so it cannot pass
    // for "no update".
    if (!signature) return Error(fmt::format("{}: no {} published", NO_SIGNED_RELEASE, SIGNATURE_NAME));
    if (!utf8::is_valid(*signature)) return Error(fmt::format("{}: signature is not text", VERIFY_FAILED));

    // Views into endpoint.keys, valid because the endpoint outlives this call.
    std::vector<std::string_view> keys(endpoint.keys.begin(), endpoint.keys.end());
    // Verification takes the bytes exactly as downloaded; the fields used below come from its
    // result, not from the raw text.
    auto verified = QM_TRY(verify_manifest(
        {reinterpret_cast<const uint8_t*>(manifest->data()), manifest->size()}, *signature, keys));
    QM_TRY(check_expiry(verified.expires, today));
    return pick_installer(verified, endpoint.site);
}

}  // namespace qm::update
