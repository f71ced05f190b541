#pragma once
// The outcome of a fallible file, store or tool operation: its value, or an
// Error that says why not. The type is [[nodiscard]], so every function that
// returns one warns when its caller drops the outcome.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferrow {

struct Error {
    int code = 0;         // the errno of the failure, or 0 when it has none
    std::string message;  // what went wrong, for a log or the pilot

    // The failure of a system call: `code` and its description, after
    // "<what>: " when `what` is not empty.
    static Error fromErrno(int code, std::string_view what = {});
    // The same for the current errno.
    static Error fromErrno(std::string_view what);

    bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result's value is not an Error");

public:
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; reading it from a failure throws std::bad_variant_access.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; reading it from a success throws std::bad_variant_access.
    const Error& error() const { return std::get<1>(state_); }

    template <class U>
    T valueOr(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T valueOr(U&& fallback) && {
        return ok() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

    bool operator==(const Result&) const = default;

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;  // success
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    // The error; an empty one (code 0, no message) on success.
    const Error& error() const { return error_; }

    bool operator==(const Result&) const = default;

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace ferrow
