// Clang's thread-safety attributes, for stating which lock guards which member so that a clang
// build with -Wthread-safety checks it. They expand to nothing on other compilers.
#ifndef STAMP_LOG_BASE_THREAD_ANNOTATIONS_H_
#define STAMP_LOG_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define STAMP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STAMP_THREAD_ANNOTATION(x)
#endif

// On a class: objects of it are locks.
#define STAMP_CAPABILITY(name) STAMP_THREAD_ANNOTATION(capability(name))
// On a class: an RAII holder of a lock.
#define STAMP_SCOPED_CAPABILITY STAMP_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only with the given lock held.
#define STAMP_GUARDED_BY(x) STAMP_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is read and written only with the given lock held.
#define STAMP_PT_GUARDED_BY(x) STAMP_THREAD_ANNOTATION(pt_guarded_by(x))
// On a function: the caller must hold the given locks.
#define STAMP_REQUIRES(...) STAMP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: the caller must not hold the given locks.
#define STAMP_EXCLUDES(...) STAMP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: takes the given locks (the object's own lock when none is named).
#define STAMP_ACQUIRE(...) STAMP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: releases the given locks (the object's own lock when none is named).
#define STAMP_RELEASE(...) STAMP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: when it returns, the given locks are held; the analysis takes that on trust.
#define STAMP_ASSERT_CAPABILITY(x) STAMP_THREAD_ANNOTATION(assert_capability(x))
// On a function: the analysis does not look inside it.
#define STAMP_NO_THREAD_SAFETY_ANALYSIS STAMP_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // STAMP_LOG_BASE_THREAD_ANNOTATIONS_H_
