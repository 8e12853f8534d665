// The routes on the transport, and one thread that turns the run's events into wake-ups of the
// live streams, so that no stream needs a thread of its own.
#include "web_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "http_transport.h"
#include "quiet_thread.h"
#include "web_app.h"
#include "web_routes.h"

namespace {

// A stream with nothing to say writes at least this often, so that a closed tab is noticed.
constexpr auto STREAM_HEARTBEAT = std::chrono::milliseconds(1000);

}  // namespace

// Stays at one heap address from open to close: the transport's lambdas, the run's thread and the
// pump refer into it.
struct web_server {
    web_server_config config;
    web_app app;
    http_transport* transport = nullptr;
    std::thread pump;
};

namespace {

// Runs on the run's thread, under the lock that the history routes use. A return of 0 says that
// the run was not kept.
int64_t save_record(web_app& app, run_record& record) {
    std::lock_guard<std::mutex> hold(app.history_lock);
    if (!app.history_state.ok()) return 0;
    store_result saved = history_save(app.history, record);
    if (!saved.ok()) {
        std::fprintf(stderr, "kvdiskbench serve: the run was not kept: %s\n",
                     saved.message.c_str());
        return 0;
    }
    return record.id;
}

void pump_events(web_server* server) {
    uint64_t seen = run_owner_snapshot(server->app.owner)["seq"].get<uint64_t>();
    for (;;) {
        run_event_batch batch = run_owner_wait(server->app.owner, seen, STREAM_HEARTBEAT);
        // Quiet means that the wait ran out with nothing new: with seen at 12, a next_seq of 12 is
        // the heartbeat and 13 is news.
        bool quiet = !batch.closed && !batch.reset && batch.next_seq == seen;
        seen = batch.next_seq;
        // Comes before the return, so that a closing owner still wakes the streams and they can
        // end themselves.
        http_transport_wake_streams(server->transport, quiet);
        if (batch.closed) return;
    }
}

}  // namespace

host_status web_server_open(const web_server_config& config, web_server*& out) {
    auto server = std::make_unique<web_server>();
    server->config = config;
    web_app& app = server->app;
    app.token = config.token;
    app.listen = config.listen;
    // A history that cannot be opened does not stop the server; the state is kept and answered by
    // the history routes.
    app.history_state = history_open_at(config.history_path, history_access::keep, app.history);
    app.owner = run_owner_create([&app](run_record& record) { return save_record(app, record); });

    http_transport_config transport;
    transport.host = config.listen.host;
    transport.port = config.listen.port;
    transport.body_max_bytes = BODY_MAX_BYTES;
    transport.admit = [&app](const http_request& head) { return web_admit(app, head); };
    transport.handle = [&app](const http_request& request) { return web_handle(app, request); };
    // The Host check needs the port, known only once bound: serving starts after it is set.
    host_status bound = http_transport_open(transport, server->transport);
    if (!bound.ok()) {
        run_owner_destroy(app.owner);
        history_close(app.history);
        return status_failed("cannot listen on " + listen_address_authority(config.listen) + ": " +
                             bound.error);
    }
    app.listen.port = http_transport_port(server->transport);
    // web_server_address reads this copy, so it needs the bound port too.
    server->config.listen.port = app.listen.port;
    http_transport_start(server->transport);
    web_server* raw = server.release();
    // Started last, since the pump uses both the owner and the transport. After release,
    // web_server_close frees the server.
    raw->pump = quiet_thread_start([raw] { pump_events(raw); });
    out = raw;
    return status_ok();
}

host_status web_server_history_state(const web_server* server) {
    const store_result& state = server->app.history_state;
    return state.ok() ? status_ok() : status_failed(state.message);
}

bool web_server_running(web_server* server) {
    return run_owner_busy(server->app.owner);
}

std::string web_server_new_code(web_server* server) {
    return one_time_code_issue(server->app.codes);
}

listen_address web_server_address(const web_server* server) {
    return server->config.listen;
}

// The order matters. Closing the owner wakes the pump with closed set, so its join ends; the pump
// uses the transport, which therefore closes after it. The streams' feeds hold the owner, so that
// is destroyed after the transport. A run still ending may save its record until run_owner_destroy
// returns, so the history closes last.
void web_server_close(web_server* server) {
    if (server == nullptr) return;
    run_owner_close(server->app.owner);
    if (server->pump.joinable()) server->pump.join();
    http_transport_close(server->transport);
    run_owner_destroy(server->app.owner);
    history_close(server->app.history);
    delete server;
}
