// Kinlume object-model client: the public client for applications.
//
// A KinlumeClientML owns one native kinlume::KinlumeClient. Every frame the
// native client delivers is copied into the client's one FrameOfMocapData
// (see GetLastFrameOfData) and announced through two events, on the
// listener thread that received it:
//   OnFrameReady   handlers called as  handler(FrameOfMocapData& data, KinlumeClientML& client)
//   OnFrameReady2  handlers called as  handler(void* sender, KinlumeEventArgs& e)
// Every OnFrameReady handler of a frame runs before any OnFrameReady2 handler;
// the frame object is the same in both. The next frame is received only after
// the last handler has returned. A handler that throws is logged at level 3
// and the stream goes on with the next handler.
//
// Requests (Initialize, Uninitialize, SendMessageAndWait, GetDataDescriptions,
// GetServerDescription) block the calling thread; issue them from one thread
// at a time per client.
#pragma once

#include <kinlume/KinlumeExport.h>
#include <kinlume/KinlumeObjects.h>
#include <kinlume/KinlumeTypes.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kinlume {
class KinlumeClient;
}

namespace KinlumeML {

struct KinlumeClientMLTestAccess;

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

// Handler of OnFrameReady: (FrameOfMocapData& data, KinlumeClientML& client).
using FrameReadyEventHandler = EventHandler<FrameOfMocapData&, KinlumeClientML&>;
// Handler of OnFrameReady2: (void* sender, KinlumeEventArgs& e); sender is the client.
using FrameReadyEventHandler2 = EventHandler<void*, KinlumeEventArgs&>;

class KINLUME_EXPORT KinlumeClientML {
public:
    // A multicast client.
    KinlumeClientML();
    // 0 selects multicast, every other value unicast.
    explicit KinlumeClientML(int iConnectionType);
    // Ends a running connection and releases the native client unless
    // Dispose() already did.
    virtual ~KinlumeClientML();

    KinlumeClientML(const KinlumeClientML&) = delete;
    KinlumeClientML& operator=(const KinlumeClientML&) = delete;

    // Starts the connection. An empty LocalAddress selects the first local
    // address; Port is the server's command port (0 or less keeps the current
    // one). Returns 0, 1 when already initialized, 3 on failure, -1 without a
    // native client (after disposal).
    int Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port = 0);
    // Stops the connection. Returns 0, or -1 when not initialized.
    int Uninitialize();

    // The library version: 2, 5, 0, 0.
    std::vector<int32_t> KinlumeVersion();
    // Sets the process-wide log verbosity (applies to every client).
    void SetVerbosityLevel(int level);

    // Sends a one-way message to the server.
    void SendMessage(const std::string& Message);
    // Sends a text request and waits Timeout ms per try, Tries times. Sets
    // ResponseSize to the reply's size (0 on failure) and copies the reply
    // into ServerResponse from element 0; throws std::length_error (after
    // ResponseSize is set, copying nothing) when ServerResponse is shorter.
    // Returns 0, 1 (unexpected reply), 3 (no reply), 4 (not recognized), -1.
    int SendMessageAndWait(const std::string& Message, int Tries, int Timeout,
                           std::vector<uint8_t>& ServerResponse, int& ResponseSize);
    // The same with 10 tries of 20 ms.
    int SendMessageAndWait(const std::string& Message, std::vector<uint8_t>& ServerResponse,
                           int& ResponseSize);
    // 10 tries of 20 ms; returns exactly the reply's bytes (empty on failure)
    // and sets ResponseCode to the result code.
    std::vector<uint8_t> SendMessageAndWait(const std::string& Message, int& ResponseCode);

    // Fills Desc and returns 0 once the server has answered the ping;
    // otherwise returns 1 (-1 after disposal) and leaves Desc untouched.
    int GetServerDescription(ServerDescription& Desc);
    // Asks the server for its model definitions and appends one new object per
    // definition to Descriptions. Returns false (appending nothing) when the
    // server did not answer.
    bool GetDataDescriptions(std::vector<std::shared_ptr<DataDescriptor>>& Descriptions);
    // The same into a new list; empty when the server did not answer.
    std::vector<std::shared_ptr<DataDescriptor>> GetDataDescriptions();

    // The client's frame object: always the same object, holding the last
    // frame received. It is not locked; copy what you need inside a handler.
    FrameOfMocapData& GetLastFrameOfData();

    // Converts the quaternion (x, y, z, w: the first four elements) into
    // three Euler angles in radians for eulerOrder, a KINEulerOrder value.
    // Throws std::out_of_range when quaternion has fewer than four elements.
    std::vector<float> QuatToEuler(std::span<const float> quaternion, int eulerOrder);

    // Event OnFrameReady. A handler subscribed twice is called twice;
    // removing takes away its most recent subscription, and removing a
    // handler that is not subscribed changes nothing. Changes made while
    // handlers run take effect with the next frame.
    void add_OnFrameReady(const FrameReadyEventHandler& value);
    void remove_OnFrameReady(const FrameReadyEventHandler& value);
    // Event OnFrameReady2, with the same rules.
    void add_OnFrameReady2(const FrameReadyEventHandler2& value);
    void remove_OnFrameReady2(const FrameReadyEventHandler2& value);

    // Ends a running connection and releases the native client. Afterwards
    // no handler of this client is called, and operations answer as without
    // a native client (-1, false, empty results); GetLastFrameOfData and
    // QuatToEuler keep working. A second call does nothing.
    void Dispose();

protected:
    // Releases the native client: with true from Dispose(), with false from
    // the destructor of a client that was never disposed. An override must
    // call this one.
    virtual void Dispose(bool disposing);

    // Call every current handler of the event, in subscription order, on the
    // calling thread; unlike frame delivery, a handler's exception reaches
    // the caller.
    void raise_OnFrameReady(FrameOfMocapData& value0, KinlumeClientML& value1);
    void raise_OnFrameReady2(void* value0, KinlumeEventArgs& value1);

private:
    friend struct KinlumeClientMLTestAccess;

    using FrameReadyList = std::vector<FrameReadyEventHandler>;
    using FrameReadyList2 = std::vector<FrameReadyEventHandler2>;

    // The native data callback; pUserData is this client.
    static void NativeCallback_FrameReadyHandler(kinlume::sFrameOfMocapData* pFrameOfData,
                                                 void* pUserData);
    void ReleaseNativeClient();

    std::atomic<std::shared_ptr<const FrameReadyList>> m_OnFrameReady;
    std::atomic<std::shared_ptr<const FrameReadyList2>> m_OnFrameReady2;
    kinlume::DataCallback m_FrameReadyDelegate = nullptr;
    std::atomic<kinlume::KinlumeClient*> m_pNativeCore{nullptr};
    std::unique_ptr<FrameOfMocapData> m_FrameOfMocapData;

    std::mutex m_SubscriptionLock;       // serializes add_/remove_ of both events
    std::atomic<bool> m_Released{false}; // set when the release begins: no more handler calls
    std::atomic<bool> m_FinalReleaseWithdrawn{false};
};

}  // namespace KinlumeML
