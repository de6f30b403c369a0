// Kinlume event handlers: the callables that KinlumeClientML's events keep.
// A handler wraps a free function, a lambda or function object, or a member
// function bound to an object, and keeps an identity by which it can be
// unsubscribed again.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

namespace KinlumeML {

namespace detail {
inline std::atomic<uint64_t> nextHandlerId{1};
template <class C, class M>
inline constexpr char memberTag = 0;
}  // namespace detail

// An event handler: a callable taking Args, with an identity so that the
// handler can be unsubscribed again. Two handlers are equal when they were
// made from the same free function, from the same object and member
// function, or when one is a copy of the other (a lambda or function object
// wrapped twice gives two different handlers).
template <class... Args>
class EventHandler {
public:
    using Function = void (*)(Args...);

    // An empty handler: calling it does nothing, subscribing it is ignored.
    EventHandler() = default;

    // A free function.
    EventHandler(Function function) {
        if (function != nullptr) {
            m_call = function;
            m_kind = Kind::Function;
            m_function = function;
        }
    }

    // A lambda or function object, copied into the handler.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, EventHandler> &&
                 !std::is_pointer_v<std::remove_cvref_t<F>> &&
                 !std::is_function_v<std::remove_reference_t<F>> &&
                 std::is_invocable_v<std::remove_cvref_t<F>&, Args...>)
    EventHandler(F&& callable)
        : m_call(std::forward<F>(callable)),
          m_kind(Kind::Callable),
          m_id(detail::nextHandlerId.fetch_add(1, std::memory_order_relaxed)) {}

    // A member function called on object (which must outlive the
    // subscription). object may be of a class derived from the member's class.
    template <class Object, class C>
        requires std::is_base_of_v<C, Object>
    EventHandler(Object* object, void (C::*method)(Args...)) {
        SetMember(static_cast<C*>(object), method);
    }
    template <class Object, class C>
        requires std::is_base_of_v<C, Object>
    EventHandler(const Object* object, void (C::*method)(Args...) const) {
        SetMember(static_cast<const C*>(object), method);
    }

    void operator()(Args... args) const {
        if (m_call) m_call(args...);
    }

    explicit operator bool() const { return m_kind != Kind::Empty; }

    friend bool operator==(const EventHandler& a, const EventHandler& b) {
        if (a.m_kind != b.m_kind) return false;
        switch (a.m_kind) {
            case Kind::Empty: return true;
            case Kind::Function: return a.m_function == b.m_function;
            case Kind::Callable: return a.m_id == b.m_id;
            case Kind::Member:
                return a.m_object == b.m_object && a.m_memberTag == b.m_memberTag &&
                       a.m_memberEquals(a.m_member, b.m_member);
        }
        return false;
    }

private:
    enum class Kind : uint8_t { Empty, Function, Callable, Member };
    static constexpr std::size_t kMemberBytes = 4 * sizeof(void*);

    template <class Object, class Method>
    void SetMember(Object* object, Method method) {
        static_assert(sizeof(Method) <= kMemberBytes, "member function pointer too large");
        if (object == nullptr || method == nullptr) return;
        m_call = [object, method](Args... args) { (object->*method)(args...); };
        m_kind = Kind::Member;
        m_object = static_cast<const void*>(object);
        m_memberTag = &detail::memberTag<std::remove_cv_t<Object>, Method>;
        std::memcpy(m_member, &method, sizeof(Method));
        m_memberEquals = [](const unsigned char* left, const unsigned char* right) {
            Method l;
            Method r;
            std::memcpy(&l, left, sizeof(Method));
            std::memcpy(&r, right, sizeof(Method));
            return l == r;
        };
    }

    std::function<void(Args...)> m_call;
    Kind m_kind = Kind::Empty;
    Function m_function = nullptr;                 // Kind::Function
    uint64_t m_id = 0;                             // Kind::Callable, shared by copies
    const void* m_object = nullptr;                // Kind::Member
    const void* m_memberTag = nullptr;             // Kind::Member: the member pointer's type
    unsigned char m_member[kMemberBytes] = {};     // Kind::Member: the member pointer itself
    bool (*m_memberEquals)(const unsigned char*, const unsigned char*) = nullptr;
};

}  // namespace KinlumeML
