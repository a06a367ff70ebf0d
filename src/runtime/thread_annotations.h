#pragma once
// Clang's thread-safety attributes, so that the compiler checks which queue or
// lock a piece of state belongs to. Other compilers see nothing.
//
//   class Pacer {
//     void onTick() { queue_.assertCurrent(); ++ticks_; }   // asserts the capability
//     void helper() REQUIRES(queue_);                        // callers must hold it
//     TaskQueue& queue_;
//     int ticks_ GUARDED_BY(queue_) = 0;
//   };
//
// The clang build tree compiles with -Wthread-safety -Werror: touching a
// guarded field without its queue or lock fails that build.

#if defined(__clang__)
#define SKY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SKY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SKY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SKY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SKY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SKY_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) SKY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SKY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SKY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) SKY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) SKY_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) SKY_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS SKY_THREAD_ANNOTATION(no_thread_safety_analysis)
