// Result<T> and Error: the one error type of the program. An Error carries its cause (a message
// and, for system failures, the error code) and the chain of context texts added by each caller
// on the way up ("reading {}", "parsing {}", ...). Fallible operations return Result<T>; no
// exception crosses a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qm {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

    // A system failure: the message is the system's text for the code.
    static Error from_errno(int err);
    static Error from_code(std::error_code code);

    // Adds an outer context text; returns *this for chaining.
    Error& context(std::string text) & {
        contexts_.push_back(std::move(text));
        return *this;
    }
    Error&& context(std::string text) && {
        contexts_.push_back(std::move(text));
        return std::move(*this);
    }

    // The innermost cause.
    const std::string& message() const { return message_; }
    // The system error code of the cause, empty when the cause is not a system failure.
    std::error_code code() const { return code_; }
    // Context texts, innermost first (the order they were added in).
    const std::vector<std::string>& contexts() const { return contexts_; }
    // The outermost text: the last context added, else the cause.
    const std::string& outermost() const { return contexts_.empty() ? message_ : contexts_.back(); }

    // "outer: inner: cause", as the log and notices show the chain.
    std::string to_string() const;

    bool is_not_found() const { return code_ == std::errc::no_such_file_or_directory; }

private:
    std::string message_;
    std::error_code code_;
    std::vector<std::string> contexts_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok() && "Result::value on an error"); return std::get<0>(v_); }
    const T& value() const& { assert(ok() && "Result::value on an error"); return std::get<0>(v_); }
    T&& value() && { assert(ok() && "Result::value on an error"); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    Error& error() & { assert(!ok() && "Result::error on a value"); return std::get<1>(v_); }
    const Error& error() const& { assert(!ok() && "Result::error on a value"); return std::get<1>(v_); }
    Error&& error() && { assert(!ok() && "Result::error on a value"); return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

    // Adds a context text to the error, if any.
    Result&& context(std::string text) && {
        if (!ok()) std::get<1>(v_).context(std::move(text));
        return std::move(*this);
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Error& error() & { assert(failed_); return error_; }
    const Error& error() const& { assert(failed_); return error_; }
    Error&& error() && { assert(failed_); return std::move(error_); }

    Result&& context(std::string text) && {
        if (failed_) error_.context(std::move(text));
        return std::move(*this);
    }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace qm

// Returns the error of `expr` from the calling function; yields its value otherwise.
// Uses a statement expression (GCC and Clang).
#define QM_TRY(expr)                                         \
    ({                                                       \
        auto&& qm_try_r_ = (expr);                           \
        if (!qm_try_r_.ok()) return std::move(qm_try_r_).error(); \
        ::qm::detail::take_value(std::move(qm_try_r_));      \
    })

// As QM_TRY, adding a context text to the error on the way out.
#define QM_TRY_CTX(expr, ctx)                                               \
    ({                                                                      \
        auto&& qm_try_r_ = (expr);                                          \
        if (!qm_try_r_.ok()) return std::move(std::move(qm_try_r_).error().context(ctx)); \
        ::qm::detail::take_value(std::move(qm_try_r_));                     \
    })

namespace qm::detail {
template <class T>
T take_value(Result<T>&& r) { return std::move(r).value(); }
inline void take_value(Result<void>&&) {}
}  // namespace qm::detail
