// Thumbnails: the "history-thumbs" worker that makes them off the UI thread, and the window's
// side that requests them, turns replies into textures and keeps those in a bounded cache.
#include <algorithm>

#include "app/history_ui/history_ui.hpp"
#include "app/theme/ui_common.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/image/codec.hpp"

namespace qm::history_ui {
namespace {
constexpr const char* kTarget = "quillmark::history_ui";
}

// ---- Cache ----

const gui::Texture* ThumbCache::use(const ThumbKey& key) {
    ++counter_;
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second.stamp = counter_;
    it->second.drawn = now_;
    return &it->second.texture;
}

std::vector<ThumbKey> ThumbCache::drop_unseen(Clock::time_point now, Clock::duration keep) {
    std::vector<ThumbKey> gone;
    for (auto it = map_.begin(); it != map_.end();) {
        if (now - it->second.drawn >= keep) {
            gone.push_back(it->first);
            it = map_.erase(it);  // releases the texture
        } else {
            ++it;
        }
    }
    return gone;
}

std::optional<Clock::time_point> ThumbCache::next_drop(Clock::duration keep) const {
    std::optional<Clock::time_point> first;
    for (const auto& [key, e] : map_)
        if (e.drawn < now_ && (!first || e.drawn + keep < *first)) first = e.drawn + keep;
    return first;
}

const ThumbCache::Entry* ThumbCache::find(const ThumbKey& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

std::optional<ThumbKey> ThumbCache::insert(const ThumbKey& key, gui::Texture texture) {
    ++counter_;
    map_[key] = Entry{std::move(texture), counter_, now_};
    if (map_.size() <= kThumbCapacity) return std::nullopt;
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it)
        if (it->second.stamp < oldest->second.stamp) oldest = it;
    const ThumbKey gone = oldest->first;
    map_.erase(oldest);  // releases the texture
    return gone;
}

// ---- Worker handle ----

ThumbWorker::~ThumbWorker() {
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        queue_->closed = true;
    }
    queue_->wake.notify_all();
    std::lock_guard<std::mutex> lock(channel_->mu);
    channel_->receiver_gone = true;
    channel_->replies.clear();
}

std::optional<ThumbReply> ThumbWorker::try_receive() {
    std::optional<ThumbReply> r;
    std::lock_guard<std::mutex> lock(channel_->mu);
    if (channel_->replies.empty()) return r;
    r.emplace();
    r->key = channel_->replies.front().key;
    r->image.swap(channel_->replies.front().image);
    channel_->replies.pop_front();
    return r;
}

bool ThumbWorker::ended() {
    std::lock_guard<std::mutex> lock(channel_->mu);
    return channel_->sender_gone && channel_->replies.empty();
}

void ThumbWorker::send(const std::vector<ThumbKey>& keys) {
    {
        std::lock_guard<std::mutex> lock(queue_->mu);
        queue_->pending.insert(queue_->pending.end(), keys.rbegin(), keys.rend());
    }
    queue_->wake.notify_one();
}

// ---- Worker ----

void premultiply(Rgba& image) {
    std::vector<uint8_t>& d = image.data();
    for (std::size_t i = 0; i + 3 < d.size(); i += 4) {
        const unsigned a = d[i + 3];
        if (a == 255) continue;
        if (a == 0) {
            d[i] = d[i + 1] = d[i + 2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) d[i + c] = uint8_t((d[i + c] * a + 127) / 255);
    }
}

std::optional<Rgba> store_thumbnail(const HistoryStore& store, const ThumbKey& key) {
    auto path = store.ensure_thumbnail(key.id, kThumbEdge);
    if (!path.ok()) {
        log::debug(kTarget, "thumbnail for {} failed: {}", key.id, path.error().to_string());
        return std::nullopt;
    }
    if (!path.value()) return std::nullopt;
    auto image = image::load_file(*path.value());
    if (!image.ok()) {
        log::debug(kTarget, "thumbnail decode {} failed: {}", path.value()->string(), image.error().to_string());
        return std::nullopt;
    }
    Rgba img = std::move(image).value();
    if (img.empty()) return std::nullopt;
    if (img.width() > 1024 || img.height() > 1024) img = img.downscale_to_fit(kThumbEdge, kThumbEdge);
    return img;
}

void thumbnail_worker(std::shared_ptr<ThumbQueue> queue, std::shared_ptr<ThumbChannel> channel,
                      std::shared_ptr<HistoryStore> store, std::shared_ptr<gui::RepaintScheduler> repaint,
                      ThumbSource source) {
    // However the thread ends, the window learns that no further reply comes.
    struct Ended {
        ThumbChannel& ch;
        ~Ended() {
            std::lock_guard<std::mutex> lock(ch.mu);
            ch.sender_gone = true;
        }
    } ended{*channel};
    for (;;) {
        ThumbKey key;
        {
            std::unique_lock<std::mutex> lock(queue->mu);
            queue->wake.wait(lock, [&] { return queue->closed || !queue->pending.empty(); });
            if (queue->closed) return;
            key = queue->pending.back();
            queue->pending.pop_back();
        }
        ThumbReply reply{key, std::nullopt};
        try {
            reply.image = source(*store, key);
            if (reply.image && reply.image->empty()) reply.image.reset();
            if (reply.image) premultiply(*reply.image);
        } catch (const std::exception& e) {
            // One thumbnail failing never ends the worker.
            log::debug(kTarget, "thumbnail for {} failed: {}", key.id, e.what());
            reply.image.reset();
        }
        {
            std::lock_guard<std::mutex> lock(channel->mu);
            if (channel->receiver_gone) return;
            channel->replies.push_back(std::move(reply));
        }
        if (repaint) repaint->request_now(gui::RepaintCause::here("history thumbnail"));
    }
}

// ---- Window side ----

bool thumbs_start_and_receive(HistoryWindow& w, gui::Context& ctx, const std::shared_ptr<HistoryStore>& store) {
    if (w.store && w.store != store) {
        w.thumb_worker.reset();
        w.store.reset();
        w.thumbs = ThumbCache{};
        w.thumbs_requested.clear();
        w.thumbs_failed.clear();
        w.reload = true;
    }
    if (!w.thumb_worker && store) {
        auto queue = std::make_shared<ThumbQueue>();
        auto channel = std::make_shared<ThumbChannel>();
        auto body = [queue, channel, store, repaint = ctx.repaint_handle(), source = w.thumb_source] {
            thumbnail_worker(queue, channel, store, repaint, source);
        };
        const bool started =
            w.start_thread ? w.start_thread("history-thumbs", body) : qm::spawn_worker("history-thumbs", body);
        if (started) w.thumb_worker = std::make_unique<ThumbWorker>(queue, channel);
    }
    w.store = store;
    if (!w.thumb_worker) return false;

    int made = 0;
    for (;;) {
        if (made == kTexturesPerFrame) {
            ctx.request_repaint(gui::RepaintCause::here("history thumbnails waiting"));
            return true;
        }
        auto reply = w.thumb_worker->try_receive();
        if (!reply) break;
        if (!reply->image) {
            w.thumbs_requested.erase(reply->key);
            w.thumbs_failed.insert(reply->key);
            continue;
        }
        gui::Texture tex = ctx.textures().load(texture_name(reply->key), *reply->image);
        if (auto evicted = w.thumbs.insert(reply->key, std::move(tex))) w.thumbs_requested.erase(*evicted);
        ++made;
    }
    if (w.thumb_worker->ended()) {
        // The worker is gone while the window stays: a new one starts next frame, and the keys
        // it never answered may be asked again.
        w.thumb_worker.reset();
        for (auto it = w.thumbs_requested.begin(); it != w.thumbs_requested.end();) {
            if (!w.thumbs.contains(*it)) it = w.thumbs_requested.erase(it);
            else ++it;
        }
    }
    return false;
}

std::size_t thumb_budget(const HistoryWindow& w) {
    const std::size_t outstanding =
        w.thumbs_requested.size() > w.thumbs.size() ? w.thumbs_requested.size() - w.thumbs.size() : 0;
    return outstanding >= kMaxInFlight ? 0 : kMaxInFlight - outstanding;
}

void thumbs_send(HistoryWindow& w, const std::vector<ThumbKey>& keys) {
    if (keys.empty() || !w.thumb_worker) return;
    w.thumb_worker->send(keys);
    w.thumbs_requested.insert(keys.begin(), keys.end());
}

}  // namespace qm::history_ui
