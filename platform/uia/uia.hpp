// Reading other programs' user interface through the accessibility bus: the element worker
// that tells which elements of a window lie under a point (for snapping a capture selection),
// the location of the text selected in another program, and the watch that tells whether the
// focused control is a password field. Where no accessibility bus runs there is nothing to read:
// the worker does not start, the selected-text reader says it is not supported, and no password
// watch starts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::uia {

struct UiaLabel {
    std::string name;  // the element's name, the window title for the window itself
    const char* kind;  // a control-type label, "Element" when unknown, "Window" for the window
    bool web_document = false;  // the element is a web page's document (role DOCUMENT_WEB)
    bool operator==(const UiaLabel& o) const {
        return name == o.name && std::string_view(kind) == o.kind && web_document == o.web_document;
    }
};

// The worker's answer: innermost element first, the window last; at most 33 entries.
struct UiaSnapshot {
    std::vector<PxRect> rects;
    std::vector<UiaLabel> labels;
    int32_t x = 0, y = 0;  // the point the answer was computed for
};

// The label of a control type id (50000 "Button" ... 50040 "App Bar"); "Element" otherwise.
const char* control_type_label(int id);

// What the worker's walk needs of an accessibility tree. Every call runs on the worker thread.
class ElementSource {
public:
    using Element = std::shared_ptr<void>;
    struct Child {
        Element element;
        bool offscreen = false;
        PxRect rect;
        int control_type = 0;
        std::string name;
        bool web_document = false;
    };
    struct WindowFacts {
        std::string title;
        PxRect rect;
    };
    virtual ~ElementSource() = default;
    virtual std::optional<WindowFacts> window_info(WindowHandle window) = 0;
    // The element of the window itself, or why there is none.
    virtual Result<Element> element_from_window(WindowHandle window) = 0;
    // The element's children in walk order, each with its facts; reading stops after `limit`
    // children that count (visible, with a non-empty rectangle).
    virtual std::vector<Child> children(const Element& parent, std::size_t limit) = 0;
};

struct UiaShared;

// The overlay's handle on one worker thread ("quillmark-uia"). Dropping it stops the worker.
class UiaWorker {
public:
    explicit UiaWorker(std::shared_ptr<UiaShared> shared) : shared_(std::move(shared)) {}
    UiaWorker(UiaWorker&&) noexcept = default;
    UiaWorker& operator=(UiaWorker&& o) noexcept;
    ~UiaWorker();

    // Stores the latest request; a request equal to the stored one is dropped.
    void request(WindowHandle window, int32_t x, int32_t y);
    // A copy of the latest answer, none before the first.
    std::optional<UiaSnapshot> latest() const;
    void stop();

private:
    std::shared_ptr<UiaShared> shared_;
};

// Starts the worker on the accessibility bus. Errors: "spawn accessibility worker: {}",
// "accessibility worker did not start: {}", or the set-up failure ("no accessibility bus ...").
Result<UiaWorker> spawn_worker();
// The same with the tree given, for tests and tools. `make` runs on the worker thread.
using SourceFactory = std::function<Result<std::unique_ptr<ElementSource>>()>;
Result<UiaWorker> spawn_worker_with(SourceFactory make);

// One walk for (window, x, y), with the cache of trees kept by the caller (the worker thread).
class ElementWalker {
public:
    explicit ElementWalker(ElementSource& source);
    ~ElementWalker();
    UiaSnapshot walk(WindowHandle window, int32_t x, int32_t y);

private:
    struct Tree;
    ElementSource& source_;
    std::vector<std::pair<WindowHandle, std::unique_ptr<Tree>>> cache_;
};

// Limits of the walk.
inline constexpr std::size_t kMaxChildren = 600;
inline constexpr int kMaxDepth = 32;
inline constexpr int kMinSize = 4;

}  // namespace qm::uia

namespace qm::text_selection {
// A rectangle array (x, y, width, height, ...) into pixel rectangles; incomplete groups and
// groups with a non-finite value or a width or height of 0 or less are dropped.
std::vector<PxRect> rects_from_doubles(const std::vector<double>& values);
}  // namespace qm::text_selection

namespace qm::uia {

struct SelectionRects {
    std::vector<PxRect> rects;  // never empty
    PxRect element;             // the bounds of the element holding the selection
};

// What the selection reader needs of one element with text.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The selected ranges as character offsets [start, end), in order.
    virtual std::vector<std::pair<int, int>> selections() = 0;
    // The paragraph around `offset`, none when it cannot be read.
    virtual std::optional<std::pair<int, int>> paragraph_at(int offset) = 0;
    // The screen rectangles of [start, end) as x, y, width, height values.
    virtual std::vector<double> range_rects(int start, int end) = 0;
    virtual std::optional<PxRect> bounds() = 0;
};

// The rectangles of one element's selection (or of its whole paragraphs); none when it has no
// selection. At most 16000 values are read from one range; ranges are no longer read once more
// than 3999 rectangles are gathered.
std::optional<SelectionRects> selection_rects_of(TextSource& text, bool paragraph);

// Finds the selection from the focused element (and up to six of its ancestors), else from the
// first 40 elements with text in `window`. Error when no accessibility bus runs ("not supported").
Result<std::optional<SelectionRects>> selected_text(std::optional<WindowHandle> window, bool paragraph);

}  // namespace qm::uia

namespace qm::input {

// The recorder's handle on the password-focus watch ("quillmark-password-focus"). `focused`
// is true while the focused control is one that says on the accessibility bus that it is a
// password field; the focus in a window that says nothing there is no password field. Dropping
// the handle ends the watch.
struct PasswordFocusWatch {
    Sender<bool> stop;
    std::shared_ptr<std::atomic<bool>> focused;
};

Result<PasswordFocusWatch> spawn_password_focus_watch();

}  // namespace qm::input
