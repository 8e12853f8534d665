// What the routes share: the access token, the links' one-time codes and the address, the one run,
// the history.
#ifndef KVDISKBENCH_WEB_APP_H
#define KVDISKBENCH_WEB_APP_H

#include <atomic>
#include <mutex>
#include <string>

#include "history_store.h"
#include "listen_address.h"
#include "one_time_code.h"
#include "run_owner.h"

struct web_app {
    std::string token;
    one_time_codes codes;
    listen_address listen;  // with the bound port
    run_owner* owner = nullptr;
    std::atomic<int> streams{0};
    // One connection, used by the handlers and the run's thread in turn.
    std::mutex history_lock;
    history_store history;
    store_result history_state;
};

#endif
