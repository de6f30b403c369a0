#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeHelper.h>
#include <kinlume/KinlumeVersion.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "facade/RecordConversion.h"
#include "net/LogChannel.h"

namespace KinlumeML {

namespace {

// The deliveries running on this thread, innermost first. A handler may
// dispose of (or destroy) the client that called it; the release marks the
// delivery so that the frame handler stops touching the client once that
// handler returns.
struct Delivery {
    const KinlumeClientML* client;
    bool released;
    Delivery* outer;
};
thread_local Delivery* t_delivery = nullptr;

// Marks every delivery of client on this thread; true when there was one.
bool MarkDeliveriesReleased(const KinlumeClientML* client) {
    bool found = false;
    for (Delivery* d = t_delivery; d != nullptr; d = d->outer) {
        if (d->client == client) {
            d->released = true;
            found = true;
        }
    }
    return found;
}

// Native clients released from inside one of their own deliveries. The
// listener thread that runs the delivery still has to return through its
// native client, so that client is destroyed later, on a thread that is not
// delivering: by the next release or construction of any client, or at exit.
// Their connections were ended when they were released.
class Graveyard {
public:
    void Bury(kinlume::KinlumeClient* native) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_natives.push_back(native);
    }
    void Reap() {
        if (t_delivery != nullptr) return;
        std::vector<kinlume::KinlumeClient*> natives;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            natives.swap(m_natives);
        }
        for (kinlume::KinlumeClient* native : natives) delete native;
    }
    ~Graveyard() { Reap(); }

private:
    std::mutex m_lock;
    std::vector<kinlume::KinlumeClient*> m_natives;
};

Graveyard& TheGraveyard() {
    static Graveyard graveyard;
    return graveyard;
}

// A native text: the bytes and a terminator, in a buffer of at least
// 16 bytes so that a dotted quad with its terminator can be written back.
std::vector<char> WritableText(const std::string& text) {
    std::vector<char> buffer(std::max<std::size_t>(16, text.size() + 1), '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

template <class Handler, class... Args>
void CallGuarded(const Handler& handler, Args&... args) {
    try {
        handler(args...);
    } catch (const std::exception& e) {
        kinlume::LogFormat(kinlume::Verbosity_Error, "[KinlumeML] Frame handler failed: %s", e.what());
    } catch (...) {
        kinlume::LogMessage(kinlume::Verbosity_Error, "[KinlumeML] Frame handler failed: unknown exception");
    }
}

template <class Handler>
void AddHandler(std::mutex& lock, std::atomic<std::shared_ptr<const std::vector<Handler>>>& list,
                const Handler& value) {
    if (!value) return;
    std::lock_guard<std::mutex> guard(lock);
    auto current = list.load();
    auto next = current ? std::make_shared<std::vector<Handler>>(*current)
                        : std::make_shared<std::vector<Handler>>();
    next->push_back(value);
    list.store(std::move(next));
}

template <class Handler>
void RemoveHandler(std::mutex& lock, std::atomic<std::shared_ptr<const std::vector<Handler>>>& list,
                   const Handler& value) {
    std::lock_guard<std::mutex> guard(lock);
    auto current = list.load();
    if (!current) return;
    auto found = std::find(current->rbegin(), current->rend(), value);
    if (found == current->rend()) return;
    auto next = std::make_shared<std::vector<Handler>>(*current);
    next->erase(next->begin() + (std::distance(found, current->rend()) - 1));
    list.store(std::move(next));
}

}  // namespace

KinlumeClientML::KinlumeClientML() {
    TheGraveyard().Reap();
    // Native client first, then the frame object, then the callback.
    auto native = std::make_unique<kinlume::KinlumeClient>();
    m_FrameOfMocapData = std::make_unique<FrameOfMocapData>();
    m_FrameReadyDelegate = &KinlumeClientML::NativeCallback_FrameReadyHandler;
    native->SetDataCallback(m_FrameReadyDelegate, this);
    m_pNativeCore.store(native.release());
}

KinlumeClientML::KinlumeClientML(int iConnectionType) {
    TheGraveyard().Reap();
    auto native = std::make_unique<kinlume::KinlumeClient>(iConnectionType);
    m_FrameOfMocapData = std::make_unique<FrameOfMocapData>();
    m_FrameReadyDelegate = &KinlumeClientML::NativeCallback_FrameReadyHandler;
    native->SetDataCallback(m_FrameReadyDelegate, this);
    m_pNativeCore.store(native.release());
}

KinlumeClientML::~KinlumeClientML() {
    if (m_FinalReleaseWithdrawn) return;
    try {
        Dispose(false);
    } catch (...) {
        // The final release must not throw out of a destructor.
    }
}

void KinlumeClientML::Dispose() {
    Dispose(true);
    m_FinalReleaseWithdrawn = true;
}

void KinlumeClientML::Dispose(bool /*disposing*/) { ReleaseNativeClient(); }

void KinlumeClientML::ReleaseNativeClient() {
    // From here on no handler of this client is called, also for a frame
    // being delivered right now (the frame handler tests both marks after
    // every handler).
    m_Released.store(true);
    const bool insideDelivery = MarkDeliveriesReleased(this);
    // Whoever takes the pointer releases it; a second or concurrent release
    // (for instance a handler disposing while another thread disposes and
    // waits for that handler's listener) finds nothing and returns at once.
    kinlume::KinlumeClient* native = m_pNativeCore.exchange(nullptr);
    if (native == nullptr) return;
    // No frame may reach this client any more, also from a listener that
    // Uninitialize does not end: a unicast start whose ping could not be sent
    // keeps its listener while the connection counts as not started, and a
    // native client released inside a delivery is deleted only later.
    native->SetDataCallback(nullptr, nullptr);
    // End the connection first so that no listener uses the native client
    // once it is gone (-1 when it was not running).
    native->Uninitialize();
    if (insideDelivery) {
        TheGraveyard().Bury(native);
        return;
    }
    delete native;
    TheGraveyard().Reap();
}

int KinlumeClientML::Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return kinlume::ErrorCode_NoCore;
    std::vector<char> local = WritableText(LocalAddress);
    std::vector<char> server = WritableText(ServerAddress);
    return native->Initialize(local.data(), server.data(), Port, 0);
}

int KinlumeClientML::Uninitialize() {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return kinlume::ErrorCode_NoCore;
    return native->Uninitialize();
}

std::vector<int32_t> KinlumeClientML::KinlumeVersion() {
    unsigned char version[4];  // what the native client reports, also without one
    std::memcpy(version, kinlume::kLibraryVersion, sizeof version);
    if (kinlume::KinlumeClient* native = m_pNativeCore.load()) native->KinlumeVersion(version);
    return {version[0], version[1], version[2], version[3]};
}

void KinlumeClientML::SetVerbosityLevel(int level) {
    // The verbosity is process-wide and needs no native client.
    if (kinlume::KinlumeClient* native = m_pNativeCore.load()) {
        native->SetVerbosityLevel(level);
    } else {
        kinlume::SetVerbosityGlobal(level);
    }
}

void KinlumeClientML::SendMessage(const std::string& Message) {
    if (kinlume::KinlumeClient* native = m_pNativeCore.load()) native->SendMessage(Message.c_str());
}

int KinlumeClientML::SendMessageAndWait(const std::string& Message, int Tries, int Timeout,
                                        std::vector<uint8_t>& ServerResponse, int& ResponseSize) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    void* reply = nullptr;
    int size = 0;
    const int result = native != nullptr
                           ? native->SendMessageAndWait(Message.c_str(), Tries, Timeout, &reply, &size)
                           : static_cast<int>(kinlume::ErrorCode_NoCore);
    ResponseSize = size;
    if (size > 0 && reply != nullptr) {
        if (ServerResponse.size() < static_cast<std::size_t>(size)) {
            throw std::length_error("SendMessageAndWait: ServerResponse is shorter than the reply");
        }
        std::memcpy(ServerResponse.data(), reply, static_cast<std::size_t>(size));
    }
    return result;
}

int KinlumeClientML::SendMessageAndWait(const std::string& Message, std::vector<uint8_t>& ServerResponse,
                                        int& ResponseSize) {
    return SendMessageAndWait(Message, 10, 20, ServerResponse, ResponseSize);
}

std::vector<uint8_t> KinlumeClientML::SendMessageAndWait(const std::string& Message, int& ResponseCode) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    void* reply = nullptr;
    int size = 0;
    ResponseCode = native != nullptr ? native->SendMessageAndWait(Message.c_str(), 10, 20, &reply, &size)
                                     : static_cast<int>(kinlume::ErrorCode_NoCore);
    if (size <= 0 || reply == nullptr) return {};
    // The reply lives in the core's reply buffer only until the next packet:
    // copy it now, at exactly its size.
    const auto* bytes = static_cast<const uint8_t*>(reply);
    return std::vector<uint8_t>(bytes, bytes + size);
}

int KinlumeClientML::GetServerDescription(ServerDescription& Desc) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return kinlume::ErrorCode_NoCore;
    kinlume::sServerDescription record;
    std::memset(&record, 0, sizeof record);
    native->GetServerDescription(&record);
    if (record.HostPresent == 0) return 1;
    ConvertServerDescription(record, Desc);
    return 0;
}

bool KinlumeClientML::GetDataDescriptions(std::vector<std::shared_ptr<DataDescriptor>>& Descriptions) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return false;
    kinlume::sDataDescriptions* list = nullptr;
    native->GetDataDescriptions(&list);
    if (list == nullptr) return false;
    AppendDescriptions(*list, Descriptions);
    return true;
}

std::vector<std::shared_ptr<DataDescriptor>> KinlumeClientML::GetDataDescriptions() {
    std::vector<std::shared_ptr<DataDescriptor>> descriptions;
    GetDataDescriptions(descriptions);
    return descriptions;
}

FrameOfMocapData& KinlumeClientML::GetLastFrameOfData() { return *m_FrameOfMocapData; }

std::vector<float> KinlumeClientML::QuatToEuler(std::span<const float> quaternion, int eulerOrder) {
    if (quaternion.size() < 4) {
        throw std::out_of_range("QuatToEuler: the quaternion needs four elements");
    }
    const float q[4] = {quaternion[0], quaternion[1], quaternion[2], quaternion[3]};
    std::vector<float> angles(3, 0.0f);
    kinlume::KinlumeHelper::QuatToEuler(q, eulerOrder, angles[0], angles[1], angles[2]);
    return angles;
}

void KinlumeClientML::add_OnFrameReady(const FrameReadyEventHandler& value) {
    AddHandler(m_SubscriptionLock, m_OnFrameReady, value);
}

void KinlumeClientML::remove_OnFrameReady(const FrameReadyEventHandler& value) {
    RemoveHandler(m_SubscriptionLock, m_OnFrameReady, value);
}

void KinlumeClientML::add_OnFrameReady2(const FrameReadyEventHandler2& value) {
    AddHandler(m_SubscriptionLock, m_OnFrameReady2, value);
}

void KinlumeClientML::remove_OnFrameReady2(const FrameReadyEventHandler2& value) {
    RemoveHandler(m_SubscriptionLock, m_OnFrameReady2, value);
}

void KinlumeClientML::raise_OnFrameReady(FrameOfMocapData& value0, KinlumeClientML& value1) {
    const auto handlers = m_OnFrameReady.load();
    if (!handlers) return;
    for (const FrameReadyEventHandler& handler : *handlers) handler(value0, value1);
}

void KinlumeClientML::raise_OnFrameReady2(void* value0, KinlumeEventArgs& value1) {
    const auto handlers = m_OnFrameReady2.load();
    if (!handlers) return;
    for (const FrameReadyEventHandler2& handler : *handlers) handler(value0, value1);
}

void KinlumeClientML::NativeCallback_FrameReadyHandler(kinlume::sFrameOfMocapData* pFrameOfData, void* pUserData) {
    auto* self = static_cast<KinlumeClientML*>(pUserData);
    if (self == nullptr || pFrameOfData == nullptr || self->m_Released.load()) return;

    Delivery delivery{self, false, t_delivery};
    t_delivery = &delivery;
    struct Restore {
        Delivery& d;
        ~Restore() { t_delivery = d.outer; }
    } restore{delivery};

    FrameOfMocapData& frame = *self->m_FrameOfMocapData;
    ConvertFrame(*pFrameOfData, frame);

    // Each list is read once; a change made while handlers run takes effect
    // with the next frame. After a handler returns, `delivery` tells whether
    // it released (perhaps destroyed) this client, before self is touched again.
    if (const auto handlers = self->m_OnFrameReady.load()) {
        for (const FrameReadyEventHandler& handler : *handlers) {
            CallGuarded(handler, frame, *self);
            if (delivery.released || self->m_Released.load()) return;
        }
    }
    KinlumeEventArgs args(self, &frame);
    void* sender = self;
    if (const auto handlers = self->m_OnFrameReady2.load()) {
        for (const FrameReadyEventHandler2& handler : *handlers) {
            CallGuarded(handler, sender, args);
            if (delivery.released || self->m_Released.load()) return;
        }
    }
}

}  // namespace KinlumeML
