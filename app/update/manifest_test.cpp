/*
 * Runs verify_manifest against signatures made by the real minisign program, then checks
 * parse_version and is_newer_version with plain tables. The manifest tests share one temporary
 * folder holding two key pairs, made once before the first of them. Each case signs its bytes
 * through the command line, passes bytes, signature and key texts to the verifier, and compares
 * the resulting text with the expected one. Because verification stops at the first fault, a case
 * about JSON or content has to carry a good signature to reach the check it is about.
 */
#include "app/update/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/testing/testing.hpp"

namespace qm::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Two real minisign key pairs made by the minisign tool, and signatures made by it.
class ManifestTest : public ::testing::Test {
protected:
    // Key generation starts an outside process, so it is done once for the suite. The switch -W
    // leaves the secret keys without a password; otherwise this step and every later signing would
    // prompt for one.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing::TempDir>();
        for (const char* k : {"a", "b"}) {
            auto cmd = "minisign -G -W -p '" + (dir_->path() / k).string() + ".pub' -s '" + (dir_->path() / k).string() +
                       ".key' >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "minisign is needed (scripts/install-deps)";
        }
    }
    // Drops the folder with its keys as the suite ends, rather than leaving it to the destruction
    // of static objects at program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // Gives the whole text of the .pub file, comment line and final newline included;
    // verify_manifest trims the ends before decoding it.
    static std::string key(const char* name) { return read_file(dir_->path() / (std::string(name) + ".pub")); }
    // The signature file of `bytes` by key `name`; `legacy` makes an old-style signature.
    static std::string sign(const std::string& bytes, const char* name, bool legacy = false,
                            const char* comment = "timestamp:1765000000") {
        // Every call reuses these two paths and overwrites them, so the signature is returned as
        // text and stays usable after the next call. Two calls at the same time would mix their
        // files.
        fs::path msg = dir_->path() / "m.json", sig = dir_->path() / "m.sig";
        write_file(msg, bytes);
        auto cmd = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                   (dir_->path() / (std::string(name) + ".key")).string() + "' -m '" + msg.string() + "' -x '" +
                   sig.string() + "' -t '" + comment + "' >/dev/null 2>&1";
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read_file(sig);
    }
    static Result<Manifest> check(const std::string& bytes, const std::string& sig,
                                  std::vector<std::string> key_texts) {
        // The views point into key_texts, which is taken by value and so outlives the call below.
        // An empty list gives an empty span, the "no release key" case.
        std::vector<std::string_view> views(key_texts.begin(), key_texts.end());
        return verify_manifest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, sig, views);
    }
    // Turns success into "ok", so that accepted and refused manifests can stand in one table and
    // be compared as strings.
    static std::string message(const Result<Manifest>& r) { return r ? std::string("ok") : r.error().message(); }

    static inline std::unique_ptr<testing::TempDir> dir_;
};

// Besides the required fields it holds two unknown keys, "extra" in a file entry and "future" at
// the top, which must be skipped whatever they contain. "released" and "expires" are left out, as
// they are optional.
const std::string kGood =
    R"({"schema":1,"product":"quillmark","version":"0.1.8","tag":"v0.1.8","page":"https://example.org/r",)"
    R"("files":[{"name":"Quillmark-0.1.8-x86_64-linux-setup.run","size":12,"sha256":"ab","extra":[1,{"x":null}]}],"future":{}})";

// Key a fails first on a signature by b, and the loop must go on to b instead of returning that
// first failure.
TEST_F(ManifestTest, KeysAreTriedInOrder) {
    const std::string by_b = sign(kGood, "b");
    auto r = check(kGood, by_b, {key("a"), key("b")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "0.1.8");
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].size, 12u);

    const std::string prefix(VERIFY_FAILED);
    // Changes one digit of the trusted comment and keeps its length. The manifest bytes and their
    // own signature stay intact, so only the second signature, which covers the comment, can catch
    // it.
    const std::string flipped_comment = [&] {
        std::string s = by_b;
        s.replace(s.find("timestamp:1"), 11, "timestamp:2");
        return s;
    }();
    const struct {
        std::string bytes, sig;
        std::vector<std::string> keys;
        std::string error;
    } cases[] = {
        // Both keys fail: the last key's text is reported.
        {kGood, sign(kGood, "a"), {key("b"), key("b")},
         prefix + ": The signature was created with a different key than the one provided"},
        {kGood, by_b, {}, prefix + ": no release key"},
        // An undecodable first key stops the check even though the second would verify.
        {kGood, by_b, {"untrusted comment: x\nRWQ=\n", key("b")}, "embedded release key is invalid: Invalid encoding in minisign data"},
        {kGood, sign(kGood, "b", true), {key("b")}, prefix + ": Unexpected signature algorithm"},
        {kGood + " ", by_b, {key("b")}, prefix + ": The signature verification failed"},
        {kGood, flipped_comment, {key("b")}, prefix + ": The signature verification failed"},
        {kGood, "untrusted comment: x\nnot base64\n", {key("b")},
         prefix + ": bad signature file: Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(check(c.bytes, c.sig, c.keys)), c.error) << c.error;
}

TEST_F(ManifestTest, ABadSignatureIsReportedBeforeBadJson) {
    const std::string bad = "{not json";
    // The signature belongs to kGood, so the broken JSON must not be parsed, let alone reported.
    EXPECT_EQ(message(check(bad, sign(kGood, "a"), {key("a")})),
              std::string(VERIFY_FAILED) + ": The signature verification failed");
    auto r = check(bad, sign(bad, "a"), {key("a")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(std::string(VERIFY_FAILED) + ": signed manifest is not valid: "));
    // The rest of the message is the JSON library's wording, so only the position is looked for;
    // parse_error cuts the library's tag but keeps line and column.
    EXPECT_NE(r.error().message().find("line 1, column"), std::string::npos) << r.error().message();
}

TEST_F(ManifestTest, ContentChecks) {
    const std::string prefix = std::string(VERIFY_FAILED) + ": ";
    // The common start is 34 bytes long, so `fields` begins at column 35. The columns expected
    // further down depend on it: after "version":"1","tag":"1", (24 bytes) and "files": (8 bytes)
    // the value stands at 35 + 32 = 67.
    auto manifest = [](std::string fields) { return "{\"schema\":1,\"product\":\"quillmark\"," + fields + "}"; };
    const struct {
        std::string json;
        std::string error;  // "ok" when accepted
    } cases[] = {
        {manifest(R"("version":"v0.1.8","tag":"0.1.8")"), "ok"},
        {manifest(R"("version":"0.1.8","tag":"0.1.8.0")"), "ok"},
        {manifest(R"("version":"0.1.8","tag":"0.1.8-rc1")"), prefix + "manifest version 0.1.8 does not match tag 0.1.8-rc1"},
        {R"({"schema":2,"product":"quillmark","version":"1","tag":"1"})", prefix + "unknown manifest schema 2"},
        {R"({"schema":1,"product":"Quillmark","version":"1","tag":"1"})", prefix + "manifest is for Quillmark"},
        {manifest(R"("version":"1","tag":")" + std::string(65, 'a') + "\""), prefix + "manifest has no usable version"},
        {manifest(R"("version":"1","tag":".1")"), prefix + "manifest has no usable version"},
        {manifest(R"("version":"1","tag":"a/b")"), prefix + "manifest has no usable version"},
        {manifest(R"("version":"1","tag":"a b")"), prefix + "manifest has no usable version"},
        {manifest(R"("version":"   ","tag":"1")"), prefix + "manifest has no usable version"},
        {manifest(R"("version":"1","tag":"1","tag":"1")"), prefix + "signed manifest is not valid: duplicate field `tag`"},
        {R"({"schema":1,"product":"quillmark","version":"1"})", prefix + "signed manifest is not valid: missing field `tag`"},
        {manifest(R"("version":"1","tag":"1","files":[{"name":"x"}])"),
         prefix + "signed manifest is not valid: missing field `sha256`"},
        {R"([1,"quillmark","1.0.0","1.0.0"])", "ok"},
        {R"([1,"quillmark","1.0.0"])",
         prefix + "signed manifest is not valid: invalid length 3, expected struct Manifest with 8 elements"},
        {manifest(R"("version":"1","tag":"1","files":[["x",4]])"),
         prefix + "signed manifest is not valid: invalid length 2, expected struct ManifestFile with 3 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(check(c.json, sign(c.json, "a"), {key("a")})), c.error) << c.json;

    // A value of the wrong kind or out of its range is reported with where it stands in the text,
    // and before a required key that is missing further on.
    const std::pair<std::string, std::string> placed[] = {
        {R"({"product":null,"schema":1,"version":"1","tag":"1"})", "invalid type: null, expected a string at line 1, column 12"},
        {R"({"schema":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1, column 11"},
        {"{\n  \"schema\": -1\n}", "invalid value: integer `-1`, expected u32 at line 2, column 13"},
        {manifest(R"("version":"1","tag":"1","files":[{"name":"x","size":"5","sha256":"y"}])"),
         "invalid type: string \"5\", expected u64 at line 1, column 87"},
        {manifest(R"("version":"1","tag":"1","files":{})"), "invalid type: a map, expected a sequence at line 1, column 67"},
        {R"([1,"quillmark",7,"1"])", "invalid type: integer `7`, expected a string at line 1, column 16"},
    };
    // In {"schema":1.5} product, version and tag are missing too, yet the bad number is reported,
    // since absent keys are looked for only after the last entry. Its column is 11 because
    // {"schema": takes 10 bytes.
    for (const auto& [json, error] : placed)
        EXPECT_EQ(message(check(json, sign(json, "a"), {key("a")})), prefix + "signed manifest is not valid: " + error) << json;

    // Numbers out of their range and non-strings are faults of the JSON form.
    for (const char* json : {R"({"schema":-1,"product":"quillmark","version":"1","tag":"1"})",
                             R"({"schema":1.5,"product":"quillmark","version":"1","tag":"1"})",
                             R"({"schema":4294967296,"product":"quillmark","version":"1","tag":"1"})",
                             R"({"schema":1,"product":null,"version":"1","tag":"1"})",
                             R"({"schema":1,"product":"quillmark","version":"1","tag":"1","files":{}})",
                             R"({"schema":1,"product":"quillmark","version":"1","tag":"1"} x)"}) {
        // 4294967296 is one more than a uint32_t holds and must be refused before the narrowing
        // cast, which would turn it into 0. The last text is a complete object followed by " x",
        // refused because the parser runs in strict mode.
        auto r = check(json, sign(json, "a"), {key("a")});
        ASSERT_FALSE(r) << json;
        EXPECT_TRUE(r.error().message().starts_with(prefix + "signed manifest is not valid: ")) << r.error().message();
    }
}

TEST(UpdateVersion, ReadAndOrdered) {
    // Short versions are padded to three parts, and zeros beyond the third are dropped. A part
    // that is no number, or is too large for 64 bits, counts as 0. The hyphen in "+build-7" comes
    // after the plus sign and so marks no pre-release.
    const struct {
        const char* text;
        std::vector<uint64_t> parts;
        bool pre;
    } parsed[] = {
        {"v1.2", {1, 2, 0}, false},         {"1.2.3.0.0", {1, 2, 3}, false}, {"1.2.3.4", {1, 2, 3, 4}, false},
        {"1.2.3-beta.2", {1, 2, 3}, true},  {"1.2.3+build-7", {1, 2, 3}, false}, {"1.x.3", {1, 0, 3}, false},
        {"", {0, 0, 0}, false},             {" Vv2. 3 .99999999999999999999", {2, 3, 0}, false}, {"2.+3", {2, 0, 0}, false},
    };
    // The parentheses around Version{...} are needed: the preprocessor would take the comma inside
    // the braces as one between macro arguments.
    for (const auto& c : parsed) EXPECT_EQ(parse_version(c.text), (Version{c.parts, c.pre})) << c.text;

    // Numbers decide first, so "1.2.4-beta" is newer than "1.2.3", and 10 beats 9 where a text
    // comparison would not. With equal numbers a release beats its pre-release, and two
    // pre-releases tie whatever their labels. Ties are listed in both directions, since neither
    // side may count as newer.
    const struct {
        const char *a, *b;
        bool newer;
    } order[] = {
        {"1.2.3", "1.2.3.0", false}, {"1.2.3.0", "1.2.3", false}, {"1.2.4-beta", "1.2.3", true},
        {"0.1.8-beta", "0.1.8", false}, {"0.1.8", "0.1.8-beta", true}, {"0.1.10", "0.1.9", true},
        {"1.0.0-a", "1.0.0-b", false}, {"1.0.0-b", "1.0.0-a", false}, {"1.2.3.1", "1.2.3", true},
    };
    for (const auto& c : order) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qm::update
