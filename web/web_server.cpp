// Routes and response headers. Every request passes request_guard_check first, in the
// pre-routing hook, so that no route, file lookup or body read happens for a refused one.
#include "web_server.h"

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "access_token.h"
#include "device_probe.h"
#include "history_json.h"
#include "history_store.h"
#include "page_assets.h"
#include "quiet_thread.h"
#include "render.h"
#include "request_guard.h"
#include "run_owner.h"
#include "settings_request.h"
#include "volume_list.h"

namespace {

// Settings are a few hundred bytes; anything much larger is not a request of the page.
constexpr size_t BODY_MAX_BYTES = 16 * 1024;
// Each live stream holds one of the server's threads; the rest stay for the API.
constexpr int STREAMS_MAX = 4;
// A stream writes at least this often, so that a closed tab frees its thread soon.
constexpr auto STREAM_HEARTBEAT = std::chrono::milliseconds(1000);

const char* const CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

}  // namespace

struct web_server {
    web_server_config config;
    httplib::Server http;
    std::thread listener;
    run_owner* owner = nullptr;
    std::atomic<int> streams{0};
    // One connection, used by the routes' threads and the run's thread in turn.
    std::mutex history_lock;
    history_store history;
    store_result history_state;
};

namespace {

guard_request guard_request_of(const httplib::Request& req) {
    guard_request out;
    out.method = req.method;
    out.path = req.path;
    out.host = req.get_header_value("Host");
    out.origin = req.get_header_value("Origin");
    out.fetch_site = req.get_header_value("Sec-Fetch-Site");
    out.cookie = req.get_header_value("Cookie");
    out.authorization = req.get_header_value("Authorization");
    return out;
}

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, {{"error", message}});
}

void serve_page(web_server* server, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" && req.has_param("token")) {
        // The token leaves the address bar and the history at once; the cookie carries it on.
        if (access_token_matches(server->config.token, req.get_param_value("token"))) {
            res.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + server->config.token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.status = 303;
        res.set_header("Location", "/");
        return;
    }
    const page_asset* asset = page_asset_find(req.path);
    if (asset == nullptr) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->content_type);
}

nlohmann::json refusals_json(const std::vector<settings_refusal>& refusals) {
    nlohmann::json list = nlohmann::json::array();
    for (const settings_refusal& r : refusals) list.push_back({{"field", r.field}, {"message", r.message}});
    return {{"error", "the settings were refused"}, {"refusals", list}};
}

void start_run(web_server* server, const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return reply_error(res, 415, "the settings must be sent as application/json");
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return reply_error(res, 400, "the body is not valid JSON");
    run_settings settings;
    std::vector<settings_refusal> refusals = run_settings_read(body, settings);
    if (!refusals.empty()) return reply_json(res, 422, refusals_json(refusals));
    // Before the directory checks: they would find the running test file in use.
    const char* busy = "a benchmark is running already; stop it or wait for its end";
    if (run_owner_busy(server->owner)) return reply_error(res, 409, busy);
    refusals = settings_check_directory(settings);
    if (!refusals.empty()) return reply_json(res, 422, refusals_json(refusals));
    if (!run_owner_start(server->owner, settings)) return reply_error(res, 409, busy);
    reply_json(res, 202, {{"started", true}});
}

int64_t save_record(web_server* server, run_record& record) {
    std::lock_guard<std::mutex> hold(server->history_lock);
    if (!server->history_state.ok()) return 0;
    store_result saved = history_save(server->history, record);
    if (!saved.ok()) {
        std::fprintf(stderr, "kvdiskbench serve: the run was not kept: %s\n", saved.message.c_str());
        return 0;
    }
    return record.id;
}

int store_status_http(const store_result& result) {
    switch (result.status) {
        case store_status::ok:
            return 200;
        case store_status::not_found:
            return 404;
        case store_status::busy:
            return 503;
        case store_status::damaged:
        case store_status::foreign:
        case store_status::too_new:
        case store_status::io_error:
        case store_status::missing:
        case store_status::invalid:
            break;
    }
    return 500;
}

// Runs body with the history open, or answers with why it is not.
template <typename Body>
void with_history(web_server* server, httplib::Response& res, Body body) {
    std::lock_guard<std::mutex> hold(server->history_lock);
    if (!server->history_state.ok())
        return reply_error(res, store_status_http(server->history_state), server->history_state.message);
    body(server->history);
}

void list_history(web_server* server, httplib::Response& res) {
    with_history(server, res, [&](history_store& store) {
        std::vector<history_entry> entries;
        store_result listed = history_list(store, entries);
        if (!listed.ok()) return reply_error(res, store_status_http(listed), listed.message);
        nlohmann::json runs = nlohmann::json::array();
        for (const history_entry& e : entries) runs.push_back(history_entry_json(e));
        reply_json(res, 200, {{"runs", runs}});
    });
}

// Loads one stored run for the route; false after answering when it cannot.
bool load_run(history_store& store, const std::string& id_text, run_record& out, httplib::Response& res) {
    int64_t id = 0;
    if (!run_id_parse(id_text, id)) {
        reply_error(res, 404, "no stored run " + id_text);
        return false;
    }
    store_result got = history_get(store, id, out);
    if (!got.ok()) reply_error(res, store_status_http(got), got.message);
    return got.ok();
}

void export_run(web_server* server, const httplib::Request& req, httplib::Response& res) {
    render_format format;
    if (!render_format_from_name(req.get_param_value("format"), format))
        return reply_error(res, 400, "format must be json, csv, markdown, svg or html");
    with_history(server, res, [&](history_store& store) {
        run_record record;
        if (!load_run(store, req.matches[1], record, res)) return;
        res.set_content(render_record(record, format), render_media_type(format));
        res.set_header("Content-Disposition", "attachment; filename=\"kvdiskbench-run-" +
                                                  std::to_string(record.id) + "." +
                                                  render_extension(format) + "\"");
    });
}

void list_volumes(httplib::Response& res) {
    nlohmann::json volumes = nlohmann::json::array();
    for (const std::string& point : volume_mount_points()) {
        volume_info volume;
        std::string error;
        if (device_probe(point, volume, error) != 0) continue;
        volumes.push_back({{"mount_point", point},
                           {"fs_type", volume.fs_type},
                           {"device", volume_device_text(volume)},
                           {"free_bytes", volume.free_bytes},
                           {"total_bytes", volume.total_bytes}});
    }
    reply_json(res, 200, {{"volumes", volumes}});
}

void stream_events(web_server* server, httplib::Response& res) {
    if (server->streams.fetch_add(1) >= STREAMS_MAX) {
        server->streams.fetch_sub(1);
        return reply_error(res, 503, "too many live pages are open");
    }
    res.set_header("Cache-Control", "no-store");
    auto after = std::make_shared<uint64_t>(0);
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [server, after, first](size_t, httplib::DataSink& sink) {
            std::string text;
            if (*first) {
                *first = false;
                nlohmann::json snapshot = run_owner_snapshot(server->owner);
                *after = snapshot["seq"].get<uint64_t>();
                text = "event: snapshot\ndata: " + snapshot.dump() + "\n\n";
            } else {
                run_event_batch batch = run_owner_wait(server->owner, *after, STREAM_HEARTBEAT);
                if (batch.closed) {
                    sink.done();
                    return true;
                }
                if (batch.reset) text = "event: snapshot\ndata: " + batch.snapshot.dump() + "\n\n";
                for (const run_event& event : batch.events)
                    text += "event: " + event.name + "\ndata: " + event.data.dump() + "\n\n";
                if (text.empty()) text = ":\n\n";
                *after = batch.next_seq;
            }
            return sink.write(text.data(), text.size());
        },
        [server](bool) { server->streams.fetch_sub(1); });
}

void install_routes(web_server* server) {
    httplib::Server& http = server->http;
    http.set_payload_max_length(BODY_MAX_BYTES);
    http.set_keep_alive_timeout(2);
    http.set_default_headers({{"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "DENY"},
                              {"Cache-Control", "no-store"}});
    http.set_pre_routing_handler([server](const httplib::Request& req, httplib::Response& res) {
        guard_verdict verdict =
            request_guard_check(guard_request_of(req), server->config.token, server->config.listen);
        if (verdict.status == 0) return httplib::Server::HandlerResponse::Unhandled;
        reply_error(res, verdict.status, verdict.reason);
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });

    http.Get("/api/state", [server](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, run_owner_snapshot(server->owner));
    });
    http.Get("/api/events", [server](const httplib::Request&, httplib::Response& res) {
        stream_events(server, res);
    });
    http.Post("/api/run", [server](const httplib::Request& req, httplib::Response& res) {
        start_run(server, req, res);
    });
    http.Post("/api/run/stop", [server](const httplib::Request&, httplib::Response& res) {
        if (!run_owner_stop(server->owner)) return reply_error(res, 409, "no benchmark is running");
        reply_json(res, 202, {{"stopping", true}});
    });
    http.Get("/api/volumes", [](const httplib::Request&, httplib::Response& res) { list_volumes(res); });
    http.Get("/api/history", [server](const httplib::Request&, httplib::Response& res) {
        list_history(server, res);
    });
    http.Get(R"(/api/history/([^/]+))", [server](const httplib::Request& req, httplib::Response& res) {
        with_history(server, res, [&](history_store& store) {
            run_record record;
            if (load_run(store, req.matches[1], record, res)) reply_json(res, 200, run_record_page_json(record));
        });
    });
    http.Delete(R"(/api/history/([^/]+))", [server](const httplib::Request& req, httplib::Response& res) {
        with_history(server, res, [&](history_store& store) {
            int64_t id = 0;
            if (!run_id_parse(req.matches[1], id)) return reply_error(res, 404, "no such stored run");
            store_result deleted = history_delete(store, id);
            if (!deleted.ok()) return reply_error(res, store_status_http(deleted), deleted.message);
            reply_json(res, 200, {{"deleted", id}});
        });
    });
    http.Get(R"(/api/history/([^/]+)/export)", [server](const httplib::Request& req, httplib::Response& res) {
        export_run(server, req, res);
    });
    http.Get("/api/compare", [server](const httplib::Request& req, httplib::Response& res) {
        with_history(server, res, [&](history_store& store) {
            run_record a;
            run_record b;
            if (!load_run(store, req.get_param_value("a"), a, res)) return;
            if (!load_run(store, req.get_param_value("b"), b, res)) return;
            reply_json(res, 200, compare_json(a, b));
        });
    });
    // Everything else under /api/ is unknown; outside it only the built-in files exist.
    auto fallback = [server](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/api/", 0) == 0 || req.path == "/api")
            return reply_error(res, 404, "no such API call");
        if (req.method != "GET" && req.method != "HEAD") return reply_error(res, 405, "method not allowed");
        serve_page(server, req, res);
    };
    http.Get(".*", fallback);
    http.Post(".*", fallback);
    http.Put(".*", fallback);
    http.Delete(".*", fallback);
    http.Patch(".*", fallback);
}

}  // namespace

web_server* web_server_open(const web_server_config& config, std::string& error) {
    auto server = std::make_unique<web_server>();
    server->config = config;
    server->history_state = history_open(
        config.history_path.empty() ? history_default_path() : config.history_path, server->history);
    web_server* self = server.get();
    server->owner = run_owner_create([self](run_record& record) { return save_record(self, record); });
    install_routes(server.get());
    int port = config.listen.port;
    if (port == 0) {
        port = server->http.bind_to_any_port(config.listen.host);
    } else if (!server->http.bind_to_port(config.listen.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        error = "cannot listen on " + listen_address_authority(config.listen);
        run_owner_destroy(server->owner);
        history_close(server->history);
        return nullptr;
    }
    server->config.listen.port = port;
    web_server* raw = server.release();
    // The server's worker threads, and the runs they start, are created from this one.
    raw->listener = quiet_thread_start([raw] { raw->http.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a Ctrl-C right after start-up would
    // otherwise leave the listener waiting for ever.
    for (int waited_ms = 0; !raw->http.is_running() && waited_ms < 5000; ++waited_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return raw;
}

std::string web_server_history_problem(const web_server* server) {
    return server->history_state.ok() ? std::string() : server->history_state.message;
}

listen_address web_server_address(const web_server* server) {
    return server->config.listen;
}

void web_server_close(web_server* server) {
    if (server == nullptr) return;
    run_owner_close(server->owner);
    server->http.stop();
    if (server->listener.joinable()) server->listener.join();
    run_owner_destroy(server->owner);
    history_close(server->history);
    delete server;
}
