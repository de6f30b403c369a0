#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeHelper.h>
#include <kinlume/KinlumeVersion.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "facade/ClientInternals.h"
#include "facade/FrameReadyEvents.h"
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

// Marks every delivery of client on this thread.
void MarkDeliveriesReleased(const KinlumeClientML* client) {
    for (Delivery* d = t_delivery; d != nullptr; d = d->outer) {
        if (d->client == client) d->released = true;
    }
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

// The native data callback; pUserData is the client.
void NativeCallback_FrameReadyHandler(kinlume::sFrameOfMocapData* pFrameOfData, void* pUserData);

}  // namespace

KinlumeClientML::KinlumeClientML() : KinlumeClientML(kinlume::ConnectionType_Multicast) {}

KinlumeClientML::KinlumeClientML(int iConnectionType) : m_Events(std::make_unique<detail::FrameReadyEvents>()) {
    // The callback is registered last, once everything it uses exists.
    auto native = std::make_unique<kinlume::KinlumeClient>(iConnectionType);
    m_FrameOfMocapData = std::make_unique<FrameOfMocapData>();
    m_FrameReadyDelegate = &NativeCallback_FrameReadyHandler;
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
    m_Events->released.store(true);
    MarkDeliveriesReleased(this);
    // Whoever takes the pointer releases it; a second or concurrent release
    // (for instance a handler disposing while another thread disposes and
    // waits for that handler's listener) finds nothing and returns at once.
    kinlume::KinlumeClient* native = m_pNativeCore.exchange(nullptr);
    if (native == nullptr) return;
    native->SetDataCallback(nullptr, nullptr);
    native->SetDatagramCallback(nullptr, nullptr);
    // Ends the connection, also from inside this client's own delivery: the
    // listener that runs it leaves without touching the native client again.
    delete native;
}

int KinlumeClientML::Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port) {
    return Initialize(LocalAddress, ServerAddress, Port, 0);
}

int KinlumeClientML::Initialize(const std::string& LocalAddress, const std::string& ServerAddress, int Port,
                                int DataPort) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return kinlume::ErrorCode_NoCore;
    // The const form: the caller's texts are never written back.
    return native->Initialize(LocalAddress.c_str(), ServerAddress.c_str(), Port, DataPort);
}

void KinlumeClientML::SetMulticastGroup(const std::string& Group) {
    if (kinlume::KinlumeClient* native = m_pNativeCore.load()) native->SetMulticastGroup(Group.c_str());
}

void KinlumeClientML::SetDatagramCallback(kinlume::DatagramCallback callback, void* userData) {
    if (kinlume::KinlumeClient* native = m_pNativeCore.load()) native->SetDatagramCallback(callback, userData);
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

int KinlumeClientML::SendMessage(const std::string& Message) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    if (native == nullptr) return kinlume::ErrorCode_NoCore;
    return native->SendMessage(Message.c_str());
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
    return SendMessageAndWait(Message, kinlume::DEFAULT_REQUEST_TRIES, kinlume::DEFAULT_REQUEST_TIMEOUT_MS,
                              ServerResponse, ResponseSize);
}

std::vector<uint8_t> KinlumeClientML::SendMessageAndWait(const std::string& Message, int& ResponseCode) {
    kinlume::KinlumeClient* native = m_pNativeCore.load();
    void* reply = nullptr;
    int size = 0;
    ResponseCode = native != nullptr ? native->SendMessageAndWait(Message.c_str(), kinlume::DEFAULT_REQUEST_TRIES,
                                                                  kinlume::DEFAULT_REQUEST_TIMEOUT_MS, &reply, &size)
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
    m_Events->onFrameReady.Add(m_Events->subscriptionLock, value);
}

void KinlumeClientML::remove_OnFrameReady(const FrameReadyEventHandler& value) {
    m_Events->onFrameReady.Remove(m_Events->subscriptionLock, value);
}

void KinlumeClientML::add_OnFrameReady2(const FrameReadyEventHandler2& value) {
    m_Events->onFrameReady2.Add(m_Events->subscriptionLock, value);
}

void KinlumeClientML::remove_OnFrameReady2(const FrameReadyEventHandler2& value) {
    m_Events->onFrameReady2.Remove(m_Events->subscriptionLock, value);
}

void KinlumeClientML::raise_OnFrameReady(FrameOfMocapData& value0, KinlumeClientML& value1) {
    const auto handlers = m_Events->onFrameReady.Current();
    if (!handlers) return;
    for (const FrameReadyEventHandler& handler : *handlers) handler(value0, value1);
}

void KinlumeClientML::raise_OnFrameReady2(void* value0, KinlumeEventArgs& value1) {
    const auto handlers = m_Events->onFrameReady2.Current();
    if (!handlers) return;
    for (const FrameReadyEventHandler2& handler : *handlers) handler(value0, value1);
}

namespace {

void NativeCallback_FrameReadyHandler(kinlume::sFrameOfMocapData* pFrameOfData, void* pUserData) {
    auto* self = static_cast<KinlumeClientML*>(pUserData);
    if (self == nullptr || pFrameOfData == nullptr) return;
    detail::ClientInternals::Dispatch(*self, *pFrameOfData);
}

}  // namespace

void detail::ClientInternals::Dispatch(KinlumeClientML& client, kinlume::sFrameOfMocapData& record) {
    KinlumeClientML* self = &client;
    detail::FrameReadyEvents& events = *self->m_Events;
    if (events.released.load()) return;

    Delivery delivery{self, false, t_delivery};
    t_delivery = &delivery;
    struct Restore {
        Delivery& d;
        ~Restore() { t_delivery = d.outer; }
    } restore{delivery};

    FrameOfMocapData& frame = *self->m_FrameOfMocapData;
    ConvertFrame(record, frame);
    // Inside the native callback: the arrival is that of this record.
    kinlume::sFrameArrival arrival{};
    if (const kinlume::KinlumeClient* native = self->m_pNativeCore.load()) native->GetFrameArrival(&arrival);
    frame.ArrivalUtcNs = arrival.utcNs;
    frame.ArrivalMonotonicNs = arrival.monotonicNs;
    frame.ArrivalSource = arrival.source;

    // Each list is read once; a change made while handlers run takes effect
    // with the next frame. After a handler returns, `delivery` tells whether
    // it released (perhaps destroyed) this client, before self is touched again.
    if (const auto handlers = events.onFrameReady.Current()) {
        for (const FrameReadyEventHandler& handler : *handlers) {
            CallGuarded(handler, frame, *self);
            if (delivery.released || events.released.load()) return;
        }
    }
    KinlumeEventArgs args(self, &frame);
    void* sender = self;
    if (const auto handlers = events.onFrameReady2.Current()) {
        for (const FrameReadyEventHandler2& handler : *handlers) {
            CallGuarded(handler, sender, args);
            if (delivery.released || events.released.load()) return;
        }
    }
}

}  // namespace KinlumeML
