// A thread with a stack of a chosen size (std::thread has no way to ask for one).
#pragma once

#include <cstddef>
#include <functional>

namespace vorla::platform {

// Runs `fn` on a new thread of `stack_bytes` and waits for it to end; 0, or the error code
// when the thread cannot be made.
int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace vorla::platform
