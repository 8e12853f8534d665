// Routes and response headers. Every request passes request_guard_check first, in the
// pre-routing hook, so that no route, file lookup or body read happens for a refused one.
#include "web_server.h"

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "access_token.h"
#include "page_assets.h"
#include "request_guard.h"
#include "run_owner.h"
#include "run_settings.h"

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

void start_run(web_server* server, const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return reply_error(res, 415, "the settings must be sent as application/json");
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return reply_error(res, 400, "the body is not valid JSON");
    run_settings settings;
    std::vector<settings_refusal> refusals = run_settings_read(body, settings);
    if (!refusals.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const settings_refusal& r : refusals) list.push_back({{"field", r.field}, {"message", r.message}});
        return reply_json(res, 422, {{"error", "the settings were refused"}, {"refusals", list}});
    }
    if (!run_owner_start(server->owner, settings))
        return reply_error(res, 409, "a benchmark is running already; stop it or wait for its end");
    reply_json(res, 202, {{"started", true}});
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
    server->owner = run_owner_create(nullptr);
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
        return nullptr;
    }
    server->config.listen.port = port;
    web_server* raw = server.release();
    raw->listener = std::thread([raw] { raw->http.listen_after_bind(); });
    return raw;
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
    delete server;
}
