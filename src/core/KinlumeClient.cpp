#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeVersion.h>

#include <cstring>
#include <new>

#include "core/ClientCore.h"
#include "core/UnicastClientCore.h"
#include "net/LogChannel.h"
#include "util/Timecode.h"

namespace kinlume {

namespace {

ClientCore* MakeCore(int connectionType) {
    // The core is large: it lives on the heap. Out of memory leaves the
    // client without a core, which every operation then reports.
    if (connectionType == ConnectionType_Multicast) return new (std::nothrow) ClientCore;
    return new (std::nothrow) UnicastClientCore;
}

}  // namespace

KinlumeClient::KinlumeClient() : m_pCore(MakeCore(ConnectionType_Multicast)), m_ConnectionType(0) {}

KinlumeClient::KinlumeClient(int iConnectionType)
    : m_pCore(MakeCore(iConnectionType)), m_ConnectionType(iConnectionType) {}

// The core's destructor ends a running connection; from inside the data
// callback too, since its listener then leaves without touching it again.
KinlumeClient::~KinlumeClient() { delete m_pCore; }

int KinlumeClient::Initialize(const char* localAddress, const char* serverAddress, int commandPort, int dataPort) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->Initialize(localAddress, serverAddress, commandPort, dataPort);
}

int KinlumeClient::Initialize(char* localAddress, char* serverAddress, int commandPort, int dataPort) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->Initialize(localAddress, serverAddress, commandPort, dataPort, localAddress, serverAddress);
}

int KinlumeClient::Uninitialize() {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->Uninitialize();
}

void KinlumeClient::KinlumeVersion(unsigned char version[4]) {
    if (version != nullptr) std::memcpy(version, kLibraryVersion, sizeof kLibraryVersion);
}

int KinlumeClient::SetDataCallback(DataCallback callback, void* userData) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    m_pCore->SetDataCallback(callback, userData);
    return ErrorCode_OK;
}

int KinlumeClient::SetDatagramCallback(DatagramCallback callback, void* userData) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    m_pCore->SetDatagramCallback(callback, userData);
    return ErrorCode_OK;
}

int KinlumeClient::SetLogCallback(LogCallback callback) {
    SetLogCallbackGlobal(callback);
    return m_pCore == nullptr ? ErrorCode_NoCore : ErrorCode_OK;
}

void KinlumeClient::SetVerbosityLevel(int level) { SetVerbosityGlobal(level); }

int KinlumeClient::GetServerDescription(sServerDescription* description) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->GetServerDescription(description);
}

int KinlumeClient::GetDataDescriptions(sDataDescriptions** descriptions) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->GetDataDescriptions(descriptions);
}

int KinlumeClient::SendMessageAndWait(const char* message, void** response, int* responseSize) {
    return SendMessageAndWait(message, DEFAULT_REQUEST_TRIES, DEFAULT_REQUEST_TIMEOUT_MS, response, responseSize);
}

int KinlumeClient::SendMessageAndWait(const char* message, int tries, int timeoutMs, void** response,
                                      int* responseSize) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->SendMessageAndWait(message, tries, timeoutMs, response, responseSize);
}

int KinlumeClient::SendMessage(const char* message) {
    if (m_pCore == nullptr) return ErrorCode_NoCore;
    return m_pCore->SendMessage(message);
}

sFrameOfMocapData* KinlumeClient::PollFrameOfData() {
    return m_pCore != nullptr ? m_pCore->PollFrameOfData() : nullptr;
}

int KinlumeClient::GetFrameArrival(sFrameArrival* arrival) const {
    if (m_pCore == nullptr || arrival == nullptr) return ErrorCode_NoCore;
    *arrival = m_pCore->StreamArrival();
    return ErrorCode_OK;
}

int KinlumeClient::GetPolledFrameArrival(sFrameArrival* arrival) const {
    if (m_pCore == nullptr || arrival == nullptr) return ErrorCode_NoCore;
    *arrival = m_pCore->PolledArrival();
    return ErrorCode_OK;
}

void KinlumeClient::SetMulticastGroup(const char* group) {
    if (m_pCore != nullptr) m_pCore->SetMulticastGroup(group);
}

bool KinlumeClient::SplitTimecode(unsigned int timecode, unsigned int subframe, int* hours, int* minutes,
                                  int* seconds, int* frames, int* subframeOut) {
    return kinlume::SplitTimecode(timecode, subframe, hours, minutes, seconds, frames, subframeOut);
}

bool KinlumeClient::FormatTimecode(unsigned int timecode, unsigned int subframe, char* text, int textSize) {
    return kinlume::FormatTimecode(timecode, subframe, text, textSize);
}

}  // namespace kinlume
