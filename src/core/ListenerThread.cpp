#include "core/ListenerThread.h"

#include <atomic>
#include <system_error>

namespace kinlume {

namespace {
std::atomic<uint32_t> g_NextThreadId{1};
}  // namespace

ListenerThread::~ListenerThread() {
    RequestStop();
    Join();
}

bool ListenerThread::Start(std::function<void(ListenerControl&)> body) {
    auto control = std::make_shared<ListenerControl>();
    try {
        m_Thread = std::thread([control, body = std::move(body)] { body(*control); });
    } catch (const std::system_error&) {
        return false;
    }
    m_Control = std::move(control);
    m_Id = g_NextThreadId.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ListenerThread::RequestStop() {
    if (m_Control) m_Control->RequestStop();
}

bool ListenerThread::Join() {
    m_Control.reset();
    if (!m_Thread.joinable()) return true;
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        m_Thread.detach();
        return true;
    }
    try {
        m_Thread.join();
    } catch (const std::system_error&) {
        m_Thread.detach();
        return false;
    }
    return true;
}

}  // namespace kinlume
