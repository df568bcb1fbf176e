/*
 * Reads the kernel thread id through the raw gettid system call.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zq::platform {

int32_t CurrentThreadId() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

}  // namespace zq::platform
