#pragma once
#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety) checks at compile time
// that guarded members are only touched with their lock held. Other
// compilers see nothing: the macros are empty.
#if defined(__clang__)
#define ZQ_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZQ_THREAD_ATTRIBUTE(x)
#endif

#define ZQ_CAPABILITY(name) ZQ_THREAD_ATTRIBUTE(capability(name))
#define ZQ_SCOPED_CAPABILITY ZQ_THREAD_ATTRIBUTE(scoped_lockable)
#define ZQ_GUARDED_BY(lock) ZQ_THREAD_ATTRIBUTE(guarded_by(lock))
#define ZQ_REQUIRES(...) ZQ_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ZQ_EXCLUDES(...) ZQ_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ZQ_ACQUIRE(...) ZQ_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ZQ_RELEASE(...) ZQ_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace zq::platform {

// A std::mutex the analysis knows as a lock.
class ZQ_CAPABILITY("mutex") Mutex {
public:
    void Lock() ZQ_ACQUIRE() { m_mutex.lock(); }
    void Unlock() ZQ_RELEASE() { m_mutex.unlock(); }
    std::mutex& Native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope.
class ZQ_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ZQ_ACQUIRE(mutex) : m_lock(mutex.Native()) {}
    ~MutexLock() ZQ_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // For a condition variable, whose wait holds the lock again when it returns.
    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace zq::platform
