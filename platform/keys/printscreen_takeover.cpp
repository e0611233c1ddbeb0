// The Print key takeover: the desktop's screenshot shortcuts through GSettings and xfconf, the
// originals and holders in one file per user.
//
// Every change runs under an exclusive lock on the file's lock file and follows one order, so a
// process killed at any step leaves something the next call understands: before a shortcut is
// written, the file records the value about to be written ("next"); after the write, that value
// becomes the one the takeover left ("taken"). A shortcut whose value is neither was changed by
// the user (or was never written), and its record goes: the value stays as it is.
#include "platform/keys/printscreen_takeover.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "platform/process/process.hpp"

namespace qm::system {

namespace {

constexpr const char* kTarget = "quillmark_platform::system";
constexpr const char* kStateType = "(a(sutq)a(ssbvvmv))";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
Variant sink(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr); }
Variant copy(const Variant& v) { return Variant(v ? g_variant_ref(v.get()) : nullptr); }
bool same(const Variant& a, const Variant& b) { return a && b && g_variant_equal(a.get(), b.get()); }
// An xfconf property that does not exist.
Variant absent() { return sink(g_variant_new_tuple(nullptr, 0)); }

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

std::string gerror_text(GError* e) {
    std::string out = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return out;
}

// ---- The saved state ---------------------------------------------------------------------

struct Holder {
    std::string suffix;  // the profile
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    PrintChords chords = 0;
};

struct Record {
    std::string home, key;
    bool was_default = false;  // the original was the desktop's default (no value of the user's)
    Variant original, taken, next;
};

struct State {
    std::vector<Holder> holders;
    std::vector<Record> records;
};

std::filesystem::path lock_file() {
    auto p = takeover_file();
    p += ".lock";
    return p;
}

Result<State> load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return State{};
    gchar* text = nullptr;
    GError* err = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, &err))
        return Error(gerror_text(err)).context(fmt::format("reading {}", path.string()));
    Variant v = sink(g_variant_parse(G_VARIANT_TYPE(kStateType), text, nullptr, nullptr, &err));
    g_free(text);
    if (!v) return Error(gerror_text(err)).context(fmt::format("reading {}", path.string()));
    State st;
    GVariantIter* holders = nullptr;
    GVariantIter* records = nullptr;
    g_variant_get(v.get(), "(a(sutq)a(ssbvvmv))", &holders, &records);
    const gchar* s = nullptr;
    guint32 pid = 0;
    guint64 start = 0;
    guint16 chords = 0;
    while (g_variant_iter_next(holders, "(&sutq)", &s, &pid, &start, &chords))
        st.holders.push_back({s, pid, start, chords});
    const gchar* key = nullptr;
    gboolean was_default = FALSE;
    GVariant *original = nullptr, *taken = nullptr, *next = nullptr;
    while (g_variant_iter_next(records, "(&s&sbvvmv)", &s, &key, &was_default, &original, &taken, &next))
        st.records.push_back({s, key, was_default != FALSE, Variant(original), Variant(taken), Variant(next)});
    g_variant_iter_free(holders);
    g_variant_iter_free(records);
    return st;
}

// Writes the state atomically; with nothing left in it, the file goes.
Status save(const std::filesystem::path& path, const State& st) {
    if (st.holders.empty() && st.records.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) return Error(ec.message()).context(fmt::format("removing {}", path.string()));
        return ok();
    }
    GVariantBuilder holders, records;
    g_variant_builder_init(&holders, G_VARIANT_TYPE("a(sutq)"));
    for (const auto& h : st.holders)
        g_variant_builder_add(&holders, "(sutq)", h.suffix.c_str(), h.pid, guint64(h.start), guint16(h.chords));
    g_variant_builder_init(&records, G_VARIANT_TYPE("a(ssbvvmv)"));
    for (const auto& r : st.records)
        g_variant_builder_add(&records, "(ssbvvmv)", r.home.c_str(), r.key.c_str(), gboolean(r.was_default),
                              r.original.get(), r.taken.get(), r.next.get());
    Variant v = sink(g_variant_new("(a(sutq)a(ssbvvmv))", &holders, &records));
    gchar* text = g_variant_print(v.get(), TRUE);
    std::string out(text);
    g_free(text);
    out += '\n';
    return image::write_atomic(path, out, image::FileAccess::Private).context(fmt::format("saving {}", path.string()));
}

// An exclusive lock on the lock file, held for one whole change: profiles take turns.
class FileLock {
public:
    static Result<FileLock> take(const std::filesystem::path& path) {
        FileLock l;
        l.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (l.fd_ < 0) return Error::from_errno(errno).context(fmt::format("opening {}", path.string()));
        int r;
        do r = ::flock(l.fd_, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0) return Error::from_errno(errno).context(fmt::format("locking {}", path.string()));
        return l;
    }
    FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    FileLock() = default;
    int fd_ = -1;
};

// ---- The desktop's homes of the shortcuts ------------------------------------------------

struct Current {
    Variant value;
    bool is_default = false;
};

class Home {
public:
    virtual ~Home() = default;
    const std::string& id() const { return id_; }
    // The keys that may hold Print bindings now.
    virtual std::vector<std::string> keys() = 0;
    // Whether the key can be read and written here (a record may name one this home lost).
    virtual bool has(const std::string& key) const = 0;
    virtual Result<Current> read(const std::string& key) = 0;
    // The value without the bindings on `chords`.
    virtual Variant strip(const std::string& key, const Variant& value, PrintChords chords) = 0;
    virtual Status write(const std::string& key, const Variant& value, bool to_default) = 0;
    virtual void flush() {}

protected:
    std::string id_;
};

bool on_chords(std::string_view accelerator, PrintChords chords) {
    auto mods = print_modifiers(accelerator);
    return mods && (print_chord(*mods) & chords);
}

class SettingsHome final : public Home {
public:
    static std::unique_ptr<SettingsHome> open(const ShortcutSchema& schema) {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source) return nullptr;
        const std::string id(schema.id);
        // Looked up first: creating settings of a schema that is not installed aborts.
        GSettingsSchema* s = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
        if (!s) return nullptr;
        auto home = std::unique_ptr<SettingsHome>(new SettingsHome);
        home->id_ = "gsettings:" + id;
        home->disabled_ = schema.disabled;
        for (std::string_view key : schema.keys) {
            const std::string k(key);
            if (!g_settings_schema_has_key(s, k.c_str())) continue;
            GSettingsSchemaKey* sk = g_settings_schema_get_key(s, k.c_str());
            const GVariantType* t = g_settings_schema_key_get_value_type(sk);
            if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING_ARRAY) || g_variant_type_equal(t, G_VARIANT_TYPE_STRING))
                home->keys_.push_back(k);
            g_settings_schema_key_unref(sk);
        }
        home->settings_.reset(g_settings_new_full(s, nullptr, nullptr));
        g_settings_schema_unref(s);
        return home;
    }

    std::vector<std::string> keys() override { return keys_; }
    bool has(const std::string& key) const override {
        return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
    }

    Result<Current> read(const std::string& key) override {
        Current c;
        c.value = sink(g_settings_get_value(settings_.get(), key.c_str()));
        GVariant* user = g_settings_get_user_value(settings_.get(), key.c_str());
        c.is_default = user == nullptr;
        if (user) g_variant_unref(user);
        return c;
    }

    Variant strip(const std::string&, const Variant& value, PrintChords chords) override {
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            if (!on_chords(g_variant_get_string(value.get(), nullptr), chords)) return copy(value);
            return sink(g_variant_new_string(disabled_.c_str()));
        }
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
        gsize n = 0;
        const gchar** strs = g_variant_get_strv(value.get(), &n);
        for (gsize i = 0; i < n; ++i)
            if (!on_chords(strs[i], chords)) g_variant_builder_add(&b, "s", strs[i]);
        g_free(strs);
        return sink(g_variant_builder_end(&b));
    }

    Status write(const std::string& key, const Variant& value, bool to_default) override {
        if (to_default) {
            g_settings_reset(settings_.get(), key.c_str());
            return ok();
        }
        if (!g_settings_set_value(settings_.get(), key.c_str(), value.get()))
            return Error(fmt::format("writing {} {}: the setting is not writable", id_, key));
        return ok();
    }

    // The desktop sees the change before the hotkeys are grabbed.
    void flush() override { g_settings_sync(); }

private:
    Object<GSettings> settings_;
    std::vector<std::string> keys_;
    std::string disabled_;
};

// What the system-wide files of xfconf's channel hold for a string property: the first of the
// configuration folders (XDG_CONFIG_DIRS) whose file names it wins, as in xfconfd. Read from
// the environment on each call, so that a changed environment (a test's) is seen.
class SystemChannelFile {
public:
    static Variant value(std::string_view channel, std::string_view property) {
        const char* env = std::getenv("XDG_CONFIG_DIRS");
        const std::string dirs = env && *env ? env : "/etc/xdg";
        std::size_t from = 0;
        while (from <= dirs.size()) {
            const std::size_t to = std::min(dirs.find(':', from), dirs.size());
            const std::string dir = dirs.substr(from, to - from);
            from = to + 1;
            if (dir.empty()) continue;
            const std::string file = fmt::format("{}/xfce4/xfconf/xfce-perchannel-xml/{}.xml", dir, channel);
            if (auto v = read(file, property)) return v;
        }
        return nullptr;
    }

private:
    static Variant read(const std::string& file, std::string_view property) {
        gchar* text = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(file.c_str(), &text, &size, nullptr)) return nullptr;
        SystemChannelFile walk;
        walk.wanted_ = property;
        static const GMarkupParser parser = {&SystemChannelFile::open_element, &SystemChannelFile::close_element,
                                             nullptr, nullptr, nullptr};
        GMarkupParseContext* ctx = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &walk, nullptr);
        // A damaged file gives what was read before the fault, as xfconfd's reading does not
        // promise more; nothing found is the common answer.
        g_markup_parse_context_parse(ctx, text, static_cast<gssize>(size), nullptr);
        g_markup_parse_context_free(ctx);
        g_free(text);
        return std::move(walk.found_);
    }

    static void open_element(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
                             gpointer self, GError**) {
        auto& w = *static_cast<SystemChannelFile*>(self);
        const gchar *name = nullptr, *type = nullptr, *value = nullptr;
        for (int i = 0; names[i]; ++i) {
            const std::string_view n(names[i]);
            if (n == "name") name = values[i];
            else if (n == "type") type = values[i];
            else if (n == "value") value = values[i];
        }
        w.depth_.push_back(w.path_.size());
        if (std::string_view(element) != "property" || !name) return;
        w.path_ += '/';
        w.path_ += name;
        if (!w.found_ && w.path_ == w.wanted_ && type && std::string_view(type) == "string" && value)
            w.found_ = sink(g_variant_new_string(value));
    }

    static void close_element(GMarkupParseContext*, const gchar*, gpointer self, GError**) {
        auto& w = *static_cast<SystemChannelFile*>(self);
        if (w.depth_.empty()) return;
        w.path_.resize(w.depth_.back());
        w.depth_.pop_back();
    }

    std::string_view wanted_;
    std::string path_;
    std::vector<std::size_t> depth_;
    Variant found_;
};

// xfconf over the session bus: every shortcut is a property named after its accelerator.
class XfconfHome final : public Home {
public:
    // `activate`: start xfconf when it does not run (only to hand back what was taken).
    static Result<std::unique_ptr<XfconfHome>> open(bool activate) {
        GError* err = nullptr;
        Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
        if (!bus) {
            if (!activate) {
                g_clear_error(&err);
                return std::unique_ptr<XfconfHome>();
            }
            return Error(gerror_text(err)).context("xfconf: connecting to the session bus");
        }
        if (!activate) {
            GVariant* r = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
            if (!r) return Error(gerror_text(err)).context("xfconf: asking the session bus");
            gboolean owned = FALSE;
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
            if (!owned) return std::unique_ptr<XfconfHome>();
        }
        auto home = std::unique_ptr<XfconfHome>(new XfconfHome);
        home->id_ = fmt::format("xfconf:{}", kXfconfChannel);
        home->bus_ = std::move(bus);
        return home;
    }

    std::vector<std::string> keys() override {
        values_.clear();
        std::vector<std::string> out;
        const std::string base(kXfconfCommands);
        Variant r = call("GetAllProperties", g_variant_new("(ss)", kChannel, base.c_str()), "(a{sv})", nullptr);
        if (!r) return out;  // no shortcuts at all: nothing to take
        GVariantIter* it = nullptr;
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        g_variant_get(r.get(), "(a{sv})", &it);
        while (g_variant_iter_next(it, "{&sv}", &name, &value)) {
            const std::string_view n(name);
            Variant v(value);
            if (n.size() <= base.size() + 1 || n.find('/', base.size() + 1) != std::string_view::npos) continue;
            if (!print_modifiers(n.substr(base.size() + 1))) continue;
            out.emplace_back(n);
            values_.emplace(std::string(n), std::move(v));
        }
        g_variant_iter_free(it);
        return out;
    }

    bool has(const std::string& key) const override {
        return key.size() > kXfconfCommands.size() && key.starts_with(kXfconfCommands);
    }

    // A value that the system-wide channel gives the shortcut counts as the desktop's default:
    // it is handed back by a reset, so that no copy of it stays among the user's values.
    Result<Current> read(const std::string& key) override {
        Current c;
        if (auto it = values_.find(key); it != values_.end()) {
            c.value = copy(it->second);
        } else {
            GError* err = nullptr;
            Variant r = call("GetProperty", g_variant_new("(ss)", kChannel, key.c_str()), "(v)", &err);
            if (!r) {
                if (!not_found(err)) return Error(gerror_text(err)).context(fmt::format("xfconf: reading {}", key));
                g_clear_error(&err);
                c.value = absent();
                return c;
            }
            GVariant* inner = nullptr;
            g_variant_get(r.get(), "(v)", &inner);
            c.value = Variant(inner);
        }
        c.is_default = same(c.value, system_value(key));
        return c;
    }

    // A shortcut is switched off with a command of its own that is empty, which Xfce skips: a
    // reset would only bring back what the system-wide channel holds for the chord.
    Variant strip(const std::string& key, const Variant& value, PrintChords chords) override {
        const std::string_view leaf = std::string_view(key).substr(key.rfind('/') + 1);
        return on_chords(leaf, chords) ? sink(g_variant_new_string("")) : copy(value);
    }

    // `to_default`: the user's value goes, and the system-wide one (if any) answers again.
    Status write(const std::string& key, const Variant& value, bool to_default) override {
        GError* err = nullptr;
        Variant r;
        if (to_default || same(value, absent())) {
            r = call("ResetProperty", g_variant_new("(ssb)", kChannel, key.c_str(), FALSE), "()", &err);
            if (!r && not_found(err)) {
                g_clear_error(&err);
                return ok();
            }
        } else {
            r = call("SetProperty", g_variant_new("(ssv)", kChannel, key.c_str(), value.get()), "()", &err);
        }
        if (!r) return Error(gerror_text(err)).context(fmt::format("xfconf: writing {}", key));
        return ok();
    }

private:
    static constexpr const char* kService = "org.xfce.Xfconf";
    static constexpr const char* kChannel = "xfce4-keyboard-shortcuts";
    static constexpr int kTimeoutMs = 10000;

    static bool not_found(GError* err) {
        if (!err) return false;
        gchar* remote = g_dbus_error_get_remote_error(err);
        const bool missing = remote && std::string_view(remote) == "org.xfce.Xfconf.Error.PropertyNotFound";
        g_free(remote);
        return missing;
    }

    Variant call(const char* method, GVariant* args, const char* reply_type, GError** err) {
        return sink(g_dbus_connection_call_sync(bus_.get(), kService, "/org/xfce/Xfconf", "org.xfce.Xfconf", method,
                                                args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                                nullptr, err));
    }

    static Variant system_value(const std::string& key) { return SystemChannelFile::value(kChannel, key); }

    Object<GDBusConnection> bus_;
    std::map<std::string, Variant> values_;
};

// ---- Holding and handing back ------------------------------------------------------------

bool alive(const Holder& h) { return process::start_ticks(h.pid) == std::optional<std::uint64_t>(h.start); }

// One planned write of a shortcut.
struct Step {
    Home* home;
    std::string key;
    Variant value;
    bool to_default = false;
};

// Brings the home's shortcuts to the chords held: a shortcut is its original without the
// bindings on `chords`, and back to its original when none of them is on it.
Result<std::vector<Step>> plan(Home& home, State& st, PrintChords chords) {
    std::vector<std::string> keys = home.keys();
    for (const auto& r : st.records)
        if (r.home == home.id() && home.has(r.key) && std::find(keys.begin(), keys.end(), r.key) == keys.end())
            keys.push_back(r.key);
    std::vector<Step> steps;
    for (const auto& key : keys) {
        auto rec = std::find_if(st.records.begin(), st.records.end(),
                                [&](const Record& r) { return r.home == home.id() && r.key == key; });
        auto cur = QM_TRY(home.read(key));
        if (rec != st.records.end()) {
            if (rec->next && same(cur.value, rec->next)) rec->taken = std::move(rec->next);
            rec->next.reset();
            if (!same(cur.value, rec->taken)) {
                log::info(kTarget, "the desktop's {} shortcut changed while PrintScreen was taken; kept as it is", key);
                st.records.erase(rec);
                rec = st.records.end();
            }
        }
        if (rec != st.records.end()) {
            Variant want = home.strip(key, rec->original, chords);
            if (same(want, rec->original)) {
                // Nothing held on it any more: the original goes back, and the record with it.
                if (!same(cur.value, rec->original) || (rec->was_default && !cur.is_default)) {
                    rec->next = copy(rec->original);
                    steps.push_back({&home, key, copy(rec->original), rec->was_default});
                } else {
                    st.records.erase(rec);
                }
            } else if (!same(want, cur.value)) {
                rec->next = copy(want);
                steps.push_back({&home, key, std::move(want), false});
            }
            continue;
        }
        Variant want = home.strip(key, cur.value, chords);
        if (same(want, cur.value)) continue;
        st.records.push_back({home.id(), key, cur.is_default, copy(cur.value), copy(cur.value), copy(want)});
        steps.push_back({&home, key, std::move(want), false});
    }
    return steps;
}

// After a step's write: the record holds what was written, or goes when the original is back.
void commit(State& st, const Step& step) {
    auto rec = std::find_if(st.records.begin(), st.records.end(),
                            [&](const Record& r) { return r.home == step.home->id() && r.key == step.key; });
    if (rec == st.records.end()) return;
    if (same(step.value, rec->original)) {
        st.records.erase(rec);
        return;
    }
    rec->taken = std::move(rec->next);
    rec->next.reset();
}

bool has_records(const State& st, std::string_view home) {
    return std::any_of(st.records.begin(), st.records.end(), [&](const Record& r) { return r.home == home; });
}

Result<std::vector<std::unique_ptr<Home>>> open_homes(const TakeoverHomes& where, const State& st, bool taking) {
    std::vector<std::unique_ptr<Home>> homes;
    for (const auto& schema : where.schemas)
        if (auto h = SettingsHome::open(schema)) homes.push_back(std::move(h));
    if (where.xfconf) {
        const bool to_hand_back = has_records(st, fmt::format("xfconf:{}", kXfconfChannel));
        if (taking || to_hand_back) {
            auto h = QM_TRY(XfconfHome::open(to_hand_back));
            if (h) homes.push_back(std::move(h));
        }
    }
    return homes;
}

}  // namespace

std::filesystem::path takeover_file() {
    // The default profile's data folder, whichever profile asks: the originals are per user.
    return config::data_dir().parent_path() / "Quillmark" / "print-keys-taken.txt";
}

std::optional<std::uint8_t> print_modifiers(std::string_view accelerator) {
    std::uint8_t mods = 0;
    auto lower_is = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] | 0x20 : a[i]) != b[i]) return false;
        return true;
    };
    while (!accelerator.empty() && accelerator.front() == '<') {
        const auto close = accelerator.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view m = accelerator.substr(1, close - 1);
        if (lower_is(m, "shift")) mods |= kPrintShift;
        else if (lower_is(m, "control") || lower_is(m, "ctrl") || lower_is(m, "ctl") || lower_is(m, "primary"))
            mods |= kPrintCtrl;
        else if (lower_is(m, "alt") || lower_is(m, "mod1")) mods |= kPrintAlt;
        else if (lower_is(m, "super") || lower_is(m, "mod4")) mods |= kPrintSuper;
        else mods |= 16;
        accelerator.remove_prefix(close + 1);
    }
    while (!accelerator.empty() && accelerator.front() == ' ') accelerator.remove_prefix(1);
    while (!accelerator.empty() && accelerator.back() == ' ') accelerator.remove_suffix(1);
    if (!lower_is(accelerator, "print")) return std::nullopt;
    return std::min<std::uint8_t>(mods, 16);
}

namespace {
// Descriptors held back while this process holds the desktop's keys: the hand-back, at the end of
// the program above all, must not find them used up. GLib's room, and the lock and the saved
// state's files beside it.
process::SpareDescriptors& hand_back_room() {
    static process::SpareDescriptors spare(process::kGlibDescriptorRoom + 4);
    return spare;
}
}  // namespace

Result<bool> set_printscreen_takeover(bool take, PrintChords chords, const TakeoverHomes& where) {
    if (!take) hand_back_room().release();
    const auto path = takeover_file();
    QM_TRY(image::make_private_folder(path.parent_path()));
    auto lock = QM_TRY(FileLock::take(lock_file()));
    State st = QM_TRY(load(path));

    // This profile's entry is replaced; those of ended processes go.
    const std::string suffix = config::profile_suffix();
    std::erase_if(st.holders, [&](const Holder& h) { return h.suffix == suffix || !alive(h); });
    if (take && chords != 0) {
        const auto pid = process::current_pid();
        st.holders.push_back({suffix, pid, process::start_ticks(pid).value_or(0), chords});
    }
    PrintChords held = 0;
    for (const auto& h : st.holders) held |= h.chords;
    if (!take && held != 0 && !st.records.empty())
        log::info(kTarget, "PrintScreen left as is: another Quillmark profile holds it");
    if (!take && held == 0 && st.records.empty()) {
        // Nothing was taken: nothing to hand back, and no need of the desktop's settings.
        QM_TRY(save(path, st));
        return false;
    }

    // The desktop's settings are read and written through GLib.
    QM_TRY(process::room_for_glib());
    auto homes = QM_TRY(open_homes(where, st, take));
    if (homes.empty() && st.records.empty()) {
        log::debug(kTarget, "no desktop screenshot shortcuts; PrintScreen left to the desktop");
        return false;
    }
    std::vector<Step> steps;
    for (auto& home : homes) {
        auto s = QM_TRY(plan(*home, st, held));
        for (auto& step : s) steps.push_back(std::move(step));
    }
    // The values about to be written are on disk before any of them is.
    QM_TRY(save(path, st));
    bool changed = false;
    Status failed = ok();
    for (const auto& step : steps) {
        failed = step.home->write(step.key, step.value, step.to_default);
        if (!failed) break;
        commit(st, step);
        changed = true;
    }
    for (auto& home : homes) home->flush();
    QM_TRY(save(path, st));
    QM_TRY(std::move(failed));
    if (take && !st.records.empty()) hand_back_room().take();
    return changed;
}

}  // namespace qm::system
