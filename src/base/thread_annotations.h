#pragma once

// Clang's thread-safety attributes, checked by -Wthread-safety (the
// clang-threads preset); other compilers see nothing.

#if defined(__clang__)
#define VELMORA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VELMORA_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) VELMORA_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY VELMORA_THREAD_ATTRIBUTE(scoped_lockable)
// The data may be touched only while the lock is held.
#define GUARDED_BY(lock) VELMORA_THREAD_ATTRIBUTE(guarded_by(lock))
// This lock is never taken while `lock` is held (a lock order).
#define ACQUIRED_AFTER(...) VELMORA_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// The caller holds the lock.
#define REQUIRES(...) VELMORA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define ACQUIRE(...) VELMORA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function gives up the lock.
#define RELEASE(...) VELMORA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The caller must not hold the lock: the function takes it.
#define EXCLUDES(...) VELMORA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function returns the lock it names.
#define RETURN_CAPABILITY(x) VELMORA_THREAD_ATTRIBUTE(lock_returned(x))
