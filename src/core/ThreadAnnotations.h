// Clang's thread-safety attributes, and a mutex that carries them, so that
// -Wthread-safety checks the lock rules of the core's shared state at
// compile time. Other compilers see plain declarations.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define KINLUME_TSA(x) __attribute__((x))
#else
#define KINLUME_TSA(x)
#endif

#define KINLUME_CAPABILITY(name) KINLUME_TSA(capability(name))
#define KINLUME_SCOPED_CAPABILITY KINLUME_TSA(scoped_lockable)
#define KINLUME_GUARDED_BY(m) KINLUME_TSA(guarded_by(m))
#define KINLUME_REQUIRES(...) KINLUME_TSA(requires_capability(__VA_ARGS__))
#define KINLUME_REQUIRES_SHARED(...) KINLUME_TSA(requires_shared_capability(__VA_ARGS__))
#define KINLUME_EXCLUDES(...) KINLUME_TSA(locks_excluded(__VA_ARGS__))
#define KINLUME_ACQUIRE(...) KINLUME_TSA(acquire_capability(__VA_ARGS__))
#define KINLUME_TRY_ACQUIRE(...) KINLUME_TSA(try_acquire_capability(__VA_ARGS__))
#define KINLUME_RELEASE(...) KINLUME_TSA(release_capability(__VA_ARGS__))
#define KINLUME_ACQUIRE_SHARED(...) KINLUME_TSA(acquire_shared_capability(__VA_ARGS__))
#define KINLUME_RELEASE_SHARED(...) KINLUME_TSA(release_shared_capability(__VA_ARGS__))
#define KINLUME_RELEASE_GENERIC(...) KINLUME_TSA(release_generic_capability(__VA_ARGS__))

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

// A reader-writer lock: one writer, or any number of readers. A writer
// that waits holds the gate, which every reader passes on its way in: a
// stream of overlapping readers cannot keep the writer out for ever (the
// system's reader-writer lock may prefer readers). Readers must not nest.
class KINLUME_CAPABILITY("mutex") SharedMutex {
public:
    void lock() KINLUME_ACQUIRE() {
        std::lock_guard<std::mutex> gate(m_Gate);
        m_Mutex.lock();
    }
    void unlock() KINLUME_RELEASE() { m_Mutex.unlock(); }
    void lock_shared() KINLUME_ACQUIRE_SHARED() {
        { std::lock_guard<std::mutex> gate(m_Gate); }
        m_Mutex.lock_shared();
    }
    void unlock_shared() KINLUME_RELEASE_SHARED() { m_Mutex.unlock_shared(); }

private:
    std::mutex m_Gate;
    std::shared_mutex m_Mutex;
};

class KINLUME_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) KINLUME_ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~WriterLock() KINLUME_RELEASE() { m_Mutex.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& m_Mutex;
};

class KINLUME_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) KINLUME_ACQUIRE_SHARED(mutex) : m_Mutex(mutex) { m_Mutex.lock_shared(); }
    ~ReaderLock() KINLUME_RELEASE_GENERIC() { m_Mutex.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_Mutex;
};

}  // namespace kinlume
