#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// The result of a step that either gives a value or fails with an error,
// and nothing else: one way for a failure to travel, so that no caller has
// to work out afterwards which of several channels carries it. No
// exceptions are thrown; asking a failed outcome for its value (or a
// successful one for its error) is a bug and ends the program.
//
//     Outcome<Frame, ReadError> NextFrame();
//     ...
//     auto frame = NextFrame();
//     if (!frame)
//         return Fail(frame.Error());   // passes the failure up, unchanged
//     Use(*frame);
//
// A function returns its value as it is (`return frame;`) and a failure
// through Fail (`return Fail(ReadError{...});`), which says which one it is
// even where the value and the error have the same type.

// An error on its way into an Outcome; made by Fail.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> Fail(E&& error)
{
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Outcome {
public:
    using value_type = T;
    using error_type = E;

    // The value (implicitly, so that a step can `return value;`).
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Outcome>)
    Outcome(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    // A failure, from anything an E can be made of.
    template <class G>
        requires std::is_constructible_v<E, G &&>
    Outcome(Failure<G> failure) : m_state(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // The value; only when Ok().
    T& Value() & { return *Checked<0>(*this); }
    const T& Value() const& { return *Checked<0>(*this); }
    T&& Value() && { return std::move(*Checked<0>(*this)); }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T&& operator*() && { return std::move(*this).Value(); }
    T* operator->() { return Checked<0>(*this); }
    const T* operator->() const { return Checked<0>(*this); }

    // The value, or `fallback` when this failed.
    template <class U>
    T ValueOr(U&& fallback) const&
    {
        return Ok() ? Value() : static_cast<T>(std::forward<U>(fallback));
    }

    // The error; only when !Ok().
    E& Error() & { return *Checked<1>(*this); }
    const E& Error() const& { return *Checked<1>(*this); }
    E&& Error() && { return std::move(*Checked<1>(*this)); }

private:
    // What index I holds, in `self` const or not; the program ends when it holds the other.
    template <std::size_t I, class Self>
    static auto* Checked(Self& self)
    {
        auto* held = std::get_if<I>(&self.m_state);
        if (!held)
            std::abort();
        return held;
    }

    // Indexed rather than typed, so that T and E may be the same type.
    std::variant<T, E> m_state;
};

// A step that gives nothing but may fail.
template <class E>
class [[nodiscard]] Outcome<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // Success.
    Outcome() = default;
    template <class G>
        requires std::is_constructible_v<E, G &&>
    Outcome(Failure<G> failure) : m_error(std::move(failure.error))
    {
    }

    bool Ok() const { return !m_error; }
    explicit operator bool() const { return Ok(); }

    // The error; only when !Ok().
    E& Error() &
    {
        Check();
        return *m_error;
    }
    const E& Error() const&
    {
        Check();
        return *m_error;
    }
    E&& Error() &&
    {
        Check();
        return std::move(*m_error);
    }

private:
    void Check() const
    {
        if (!m_error)
            std::abort();
    }

    std::optional<E> m_error;
};

}  // namespace platform
