// kinlume_client: the native client and the C data callback it forwards to.
#include <kinlume/Axes.h>
#include <kinlume/KinlumeClient.h>
#include <kinlume/Retimer.h>
#include <kinlume/kinlume.h>

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "capi/AxesArgument.h"
#include "capi/ClientTaps.h"
#include "capi/DescriptionCopy.h"

struct kinlume_client {
    // The callback and its user data change together under the lock, and the
    // listener takes both under it, so a frame never sees one callback with
    // another's user data. The lock is not held while the callback runs:
    // the callback may destroy this object.
    std::mutex callbackMutex;
    kinlume_data_callback callback = nullptr;
    void* user = nullptr;
    // What every frame goes through before the callback, also under the lock.
    kinlume::AxisConversion axes;
    std::shared_ptr<kinlume::Retimer> retimer;
    // Last: destroyed first, so its listeners have ended (or, for a destroy
    // from inside the callback, been let go) before the lock above goes.
    kinlume::KinlumeClient native;

    explicit kinlume_client(int connectionType) : native(connectionType) {}
};

namespace {

// The native data callback of every C client. Once the C callback has been
// called this touches nothing: the client may be gone when it returns.
void ForwardFrame(kinlume::sFrameOfMocapData* frame, void* self) {
    auto* client = static_cast<kinlume_client*>(self);
    kinlume_data_callback callback;
    void* user;
    kinlume::AxisConversion axes;
    std::shared_ptr<kinlume::Retimer> retimer;  // a reference of this frame's own: the client may go
    {
        std::lock_guard<std::mutex> lock(client->callbackMutex);
        callback = client->callback;
        user = client->user;
        axes = client->axes;
        retimer = client->retimer;
    }
    // The record is the listener's until the next frame: converted in place.
    axes.Frame(*frame);
    if (retimer) {
        kinlume::sFrameArrival arrival{};
        client->native.GetFrameArrival(&arrival);
        retimer->Feed(*frame, arrival);
    }
    // The records have one layout (capi/LayoutChecks.cpp): C reads the native record itself.
    if (callback != nullptr) callback(reinterpret_cast<const kinlume_frame*>(frame), user);
}

kinlume::AxisConversion ClientAxes(kinlume_client* client) {
    std::lock_guard<std::mutex> lock(client->callbackMutex);
    return client->axes;
}

}  // namespace

namespace kinlume::capi {

void SetClientRetimer(kinlume_client* client, std::shared_ptr<Retimer> retimer) {
    std::shared_ptr<Retimer> previous;
    {
        std::lock_guard<std::mutex> lock(client->callbackMutex);
        previous = std::exchange(client->retimer, std::move(retimer));
    }
    // Released outside the lock: this may be its last reference.
}

}  // namespace kinlume::capi

extern "C" {

kinlume_client* kinlume_client_create(int connection_type) {
    auto* client = new (std::nothrow) kinlume_client(connection_type);
    if (client == nullptr) return nullptr;
    // Fails only when the native client has no core (out of memory).
    if (client->native.SetDataCallback(ForwardFrame, client) != kinlume::ErrorCode_OK) {
        delete client;
        return nullptr;
    }
    return client;
}

void kinlume_client_destroy(kinlume_client* client) { delete client; }

int kinlume_client_initialize(kinlume_client* client, const char* local_address, const char* server_address,
                              int command_port, int data_port) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (server_address == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.Initialize(local_address, server_address, command_port, data_port);
}

int kinlume_client_uninitialize(kinlume_client* client) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    return client->native.Uninitialize();
}

void kinlume_client_set_data_callback(kinlume_client* client, kinlume_data_callback callback, void* user) {
    if (client == nullptr) return;
    std::lock_guard<std::mutex> lock(client->callbackMutex);
    client->callback = callback;
    client->user = user;
}

void kinlume_client_set_multicast_group(kinlume_client* client, const char* group) {
    if (client == nullptr || group == nullptr) return;
    client->native.SetMulticastGroup(group);
}

int kinlume_client_get_server_description(kinlume_client* client, kinlume_server_description* out) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (out == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.GetServerDescription(reinterpret_cast<kinlume::sServerDescription*>(out));
}

int kinlume_client_get_data_descriptions(kinlume_client* client, kinlume_data_descriptions** out) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (out == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    *out = nullptr;
    kinlume::sDataDescriptions* list = nullptr;
    client->native.GetDataDescriptions(&list);
    if (list == nullptr) return 0;
    *out = kinlume::capi::CopyDescriptions(*list);
    if (*out == nullptr) return 0;
    // The copy is the caller's: converted, the library's own list is not.
    ClientAxes(client).Descriptions(*reinterpret_cast<kinlume::sDataDescriptions*>(*out));
    return (*out)->nDescriptions;
}

int kinlume_client_send_message_and_wait(kinlume_client* client, const char* message, int tries, int timeout_ms,
                                         void** response, int* response_size) {
    if (response != nullptr) *response = nullptr;
    if (response_size != nullptr) *response_size = 0;
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (message == nullptr || tries < 0 || timeout_ms < 0) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.SendMessageAndWait(message, tries, timeout_ms, response, response_size);
}

int kinlume_client_send_message(kinlume_client* client, const char* message) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (message == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.SendMessage(message);
}

const kinlume_frame* kinlume_client_poll_frame(kinlume_client* client) {
    if (client == nullptr) return nullptr;
    kinlume::sFrameOfMocapData* frame = client->native.PollFrameOfData();
    // A frame handed out here was decoded for this poll: converted once.
    if (frame != nullptr) ClientAxes(client).Frame(*frame);
    return reinterpret_cast<const kinlume_frame*>(frame);
}

int kinlume_client_set_axes(kinlume_client* client, int server_axes, int to) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    kinlume::Axes from;
    kinlume::Axes target;
    if (!kinlume::capi::ToAxes(server_axes, from) || !kinlume::capi::ToAxes(to, target))
        return KINLUME_ERROR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(client->callbackMutex);
    client->axes = kinlume::AxisConversion(from, target);
    return KINLUME_OK;
}

int kinlume_client_get_frame_arrival(kinlume_client* client, kinlume_frame_arrival* out) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (out == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.GetFrameArrival(reinterpret_cast<kinlume::sFrameArrival*>(out));
}

int kinlume_client_get_polled_frame_arrival(kinlume_client* client, kinlume_frame_arrival* out) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    if (out == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    return client->native.GetPolledFrameArrival(reinterpret_cast<kinlume::sFrameArrival*>(out));
}

}  // extern "C"
