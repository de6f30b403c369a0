// Clang's thread-safety attributes, and a mutex that carries them, so that
// -Wthread-safety checks the lock rules of the core's shared state at
// compile time. Other compilers see plain declarations.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KINLUME_TSA(x) __attribute__((x))
#else
#define KINLUME_TSA(x)
#endif

#define KINLUME_CAPABILITY(name) KINLUME_TSA(capability(name))
#define KINLUME_SCOPED_CAPABILITY KINLUME_TSA(scoped_lockable)
#define KINLUME_GUARDED_BY(m) KINLUME_TSA(guarded_by(m))
#define KINLUME_REQUIRES(...) KINLUME_TSA(requires_capability(__VA_ARGS__))
#define KINLUME_EXCLUDES(...) KINLUME_TSA(locks_excluded(__VA_ARGS__))
#define KINLUME_ACQUIRE(...) KINLUME_TSA(acquire_capability(__VA_ARGS__))
#define KINLUME_TRY_ACQUIRE(...) KINLUME_TSA(try_acquire_capability(__VA_ARGS__))
#define KINLUME_RELEASE(...) KINLUME_TSA(release_capability(__VA_ARGS__))

namespace kinlume {

class KINLUME_CAPABILITY("mutex") Mutex {
public:
    void lock() KINLUME_ACQUIRE() { m_Mutex.lock(); }
    void unlock() KINLUME_RELEASE() { m_Mutex.unlock(); }
    bool try_lock() KINLUME_TRY_ACQUIRE(true) { return m_Mutex.try_lock(); }

private:
    std::mutex m_Mutex;
};

class KINLUME_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) KINLUME_ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~MutexLock() KINLUME_RELEASE() { m_Mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_Mutex;
};

}  // namespace kinlume
