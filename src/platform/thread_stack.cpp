/*
 * Runs the caller's function on a POSIX thread of the requested stack size and joins it before
 * returning.
 */
#include "platform/thread_stack.hpp"

#include <pthread.h>

namespace vorla::platform {

namespace {

struct ThreadCall {
    const std::function<void()>* fn;
};

void* thread_main(void* p) {
    (*static_cast<ThreadCall*>(p)->fn)();
    return nullptr;
}

}  // namespace

int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t tid{};
    // This may live on the caller's stack, and hold only a pointer, because the join below
    // outlasts its use.
    ThreadCall call{&fn};
    if (rc == 0) rc = pthread_create(&tid, &attr, thread_main, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    pthread_join(tid, nullptr);
    return 0;
}

}  // namespace vorla::platform
