// Console control events come on a thread of the system's own, never on one of these.
#include "quiet_thread.h"

std::thread quiet_thread_start(std::function<void()> body) {
    return std::thread(std::move(body));
}
