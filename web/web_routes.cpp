// Routes as a table of method, path pattern and handler; a pattern's ":name" segment matches one
// segment of the path and is handed to the handler. Every path needs the token but the page's own
// files and a route marked public.
#include "web_routes.h"

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "catalogue_json.h"
#include "device_probe.h"
#include "fleet_api.h"
#include "history_json.h"
#include "host_probes.h"
#include "one_time_code.h"
#include "page_assets.h"
#include "page_json.h"
#include "render.h"
#include "request_guard.h"
#include "settings_request.h"
#include "volume_access.h"
#include "web_response.h"

namespace {

// The page can run only scripts and styles that come as files from this server: there is no
// 'unsafe-inline', so an inline script, style block or style attribute is refused by the browser.
// img-src also takes blob: for pictures that the page builds from data it already holds.
const char* const CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

using route_params = std::map<std::string, std::string>;
using route_handler = http_response (*)(web_app&, const http_request&, const route_params&);

// One row of ROUTES. Both flags default to false, so a row that names neither needs the token and
// refuses a body; a new route has to ask for anything looser.
struct route {
    const char* method;
    // Must start with '/', since route_matches drops the first character unseen, and must have no
    // empty segment, since it reads the first character of each one.
    const char* pattern;
    route_handler handler;
    bool takes_body = false;  // any other route refuses a body from its head, before reading it
    bool is_public = false;   // answered without the token
};

// Walks pattern and path segment by segment; both must run out together. "/api/history/:id"
// against api, history, 7 gives params["id"] = "7", while "/api/history/:id/export" fails there
// for want of a fourth segment. After a false, params may hold part of a match and must not be
// used.
bool route_matches(std::string_view pattern, const std::vector<std::string>& segments,
                   route_params& params) {
    params.clear();
    size_t index = 0;
    std::string_view rest = pattern.substr(1);
    while (true) {
        size_t slash = rest.find('/');
        // On the last segment slash is npos, and substr then takes all that is left.
        std::string_view want = rest.substr(0, slash);
        if (index == segments.size()) return false;
        const std::string& got = segments[index++];
        if (want.front() == ':')
            params[std::string(want.substr(1))] = got;
        else if (want != got)
            return false;
        // The pattern has ended: it is a match only if the path has no segments left over.
        if (slash == std::string_view::npos) return index == segments.size();
        rest.remove_prefix(slash + 1);
    }
}

// A key that is absent and one sent with an empty value look the same to the caller.
std::string query_value(const http_request& request, const std::string& key) {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
}

// The page's files carry no secret: the page trades its link's one-time code for the token itself.
http_response serve_page(web_app&, const http_request& request) {
    const page_asset* asset = page_asset_find(request.path);
    http_response res;
    if (asset == nullptr) {
        res.status = 404;
        res.content_type = "text/plain";
        res.body = "not found\n";
        return res;
    }
    res.content_type = asset->content_type;
    // Copied by size, not as a C string, so that a file with zero bytes in it, such as an image,
    // arrives whole.
    res.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return res;
}

// A body that must be JSON, each key once; false with the refusal set when it is not.
bool json_body_read(const http_request& request, const char* what, nlohmann::json& body,
                    http_response& refused) {
    // The type is checked before the text is parsed, so a body sent as a plain form gets 415 even
    // if it happens to be valid JSON. refused is written only when false is returned.
    if (!http_media_type_is(http_header(request, "content-type"), "application/json")) {
        refused = error_response(415, std::string(what) + " must be sent as application/json");
        return false;
    }
    host_status parsed = settings_body_parse(request.body, body);
    if (!parsed.ok()) refused = error_response(400, parsed.error);
    return parsed.ok();
}

// The one API call without the token: a link's code in, the token out, once.
http_response trade_code(web_app& app, const http_request& request, const route_params&) {
    nlohmann::json body;
    if (http_response refused; !json_body_read(request, "the code", body, refused)) return refused;
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string())
        return error_response(400, "the body must be {\"code\": CODE}, with the code of the link");
    // A spent code gets 410 and one this server does not know gets 401, so that the page can tell
    // a person who reuses a link from one who holds the wrong link. There is no default, which
    // lets the compiler warn when code_trade gains a value.
    switch (one_time_code_trade(app.codes, body["code"].get<std::string>())) {
        case code_trade::accepted:
            return json_response(200, {{"token", app.token}});
        case code_trade::used:
            return error_response(
                410,
                "this link was used already: each link opens the page once. Press "
                "Enter where kvdiskbench serve runs for a fresh one");
        case code_trade::unknown:
            break;
    }
    return error_response(401,
                          "this link is not one of this server's: open the link that kvdiskbench "
                          "serve printed, or press Enter where it runs for a fresh one");
}

// A fresh link for another tab, asked for by a page that holds the token.
http_response new_link_code(web_app& app, const http_request&, const route_params&) {
    std::string code = one_time_code_issue(app.codes);
    // An empty string is how the issuer reports failure; it must not go out as a code.
    if (code.empty()) return error_response(503, "the system's random generator gave no code");
    return json_response(200, {{"code", code}});
}

// Keeps every refusal with its field, so the page can mark all of them in one go. The field is
// empty when the refusal is about the body as a whole, for instance when it is not an object.
nlohmann::json refusals_json(const std::vector<settings_refusal>& refusals) {
    nlohmann::json list = nlohmann::json::array();
    for (const settings_refusal& r : refusals)
        list.push_back({{"field", r.field}, {"message", r.message}});
    return {{"error", "the settings were refused"}, {"refusals", list}};
}

// Goes from the cheap checks to the costly ones: form and range of the values, then whether a run
// is active, then the directory on disk. Value and directory refusals answer 422 with their
// fields; a run in the way answers 409.
http_response start_run(web_app& app, const http_request& request, const route_params&) {
    nlohmann::json body;
    if (http_response refused; !json_body_read(request, "the settings", body, refused))
        return refused;
    run_settings settings;
    std::vector<settings_refusal> refusals = run_settings_read(body, settings);
    if (!refusals.empty()) return json_response(422, refusals_json(refusals));
    // Before the directory checks: they would find the running test file in use.
    const char* busy = "a benchmark is running already; stop it or wait for its end";
    if (run_owner_busy(app.owner)) return error_response(409, busy);
    // Must come before the start, as it also replaces settings.dir with the absolute path that the
    // run is given.
    refusals = settings_check_directory(settings);
    if (!refusals.empty()) return json_response(422, refusals_json(refusals));
    // The earlier busy check reserves nothing: another page may have started a run while the
    // directory was being looked at. This call decides, and the later of the two gets the same
    // 409.
    if (!run_owner_start(app.owner, settings)) return error_response(409, busy);
    return json_response(202, {{"started", true}});
}

http_response stop_run(web_app& app, const http_request&, const route_params&) {
    // The owner only asks the run to stop, hence 202 and "stopping": the run may still be active
    // when this answer arrives, and its end reaches the page as an event.
    if (!run_owner_stop(app.owner)) return error_response(409, "no benchmark is running");
    return json_response(202, {{"stopping", true}});
}

http_response show_catalogue(web_app&, const http_request&, const route_params&) {
    return json_response(200, catalogue_json());
}

http_response run_state(web_app& app, const http_request&, const route_params&) {
    return json_response(200, run_owner_snapshot(app.owner));
}

// Runs body with the history open, or answers with why it is not.
template <typename Body>
http_response with_history(web_app& app, Body body) {
    // Held until body returns, so a handler's reads, and any rendering inside it, see no other use
    // of the connection, and the run's thread waits to store its result meanwhile. body must not
    // call with_history again: the mutex is not recursive and would lock up.
    std::lock_guard<std::mutex> hold(app.history_lock);
    if (!app.history_state.ok())
        return error_response(store_status_http(app.history_state), app.history_state.message);
    return body(app.history);
}

// Loads one stored run; false with the answer set when it cannot.
bool load_run(history_store& store, const std::string& id_text, run_record& out,
              http_response& res) {
    int64_t id = 0;
    // An id that cannot be parsed names no stored run, so it is answered with 404 like a missing
    // one, not as a malformed request.
    if (!run_id_parse(id_text, id)) {
        res = error_response(404, "no stored run " + id_text);
        return false;
    }
    store_result got = history_get(store, id, out);
    if (!got.ok()) res = error_response(store_status_http(got), got.message);
    return got.ok();
}

http_response list_history(web_app& app, const http_request& request, const route_params&) {
    return with_history(
        app, [&](history_store& store) { return history_page_answer(store, request.query); });
}

http_response show_fleet(web_app& app, const http_request& request, const route_params&) {
    return with_history(app,
                        [&](history_store& store) { return fleet_answer(store, request.query); });
}

http_response show_run(web_app& app, const http_request&, const route_params& params) {
    return with_history(app, [&](history_store& store) {
        run_record record;
        http_response res;
        if (load_run(store, params.at("id"), record, res))
            res = json_response(200, run_record_page_json(record));
        return res;
    });
}

http_response delete_run(web_app& app, const http_request&, const route_params& params) {
    return with_history(app, [&](history_store& store) {
        int64_t id = 0;
        if (!run_id_parse(params.at("id"), id)) return error_response(404, "no such stored run");
        store_result deleted = history_delete(store, id);
        if (!deleted.ok()) return error_response(store_status_http(deleted), deleted.message);
        return json_response(200, {{"deleted", id}});
    });
}

http_response export_run(web_app& app, const http_request& request, const route_params& params) {
    render_format format;
    // Settled before the history is locked, so a wrong format is answered without waiting for the
    // connection.
    if (!render_format_from_name(query_value(request, "format"), format))
        return error_response(400, "format must be " + render_format_names());
    return with_history(app, [&](history_store& store) {
        run_record record;
        http_response res;
        if (!load_run(store, params.at("id"), record, res)) return res;
        res.status = 200;
        res.content_type = render_media_type(format);
        // The page shows a run's warnings beside its picture, so the picture there leaves
        // them out; a download keeps them.
        res.body = format == render_format::svg && query_value(request, "warnings") == "0"
                       ? render_svg_unwarned(record)
                       : render_record(record, format);
        // Makes the browser save the answer instead of showing it. The name is built from the
        // stored record's id, not from the text in the path: run 12 gives "kvdiskbench-run-12."
        // and the format's extension.
        res.headers.emplace_back("Content-Disposition", "attachment; filename=\"kvdiskbench-run-" +
                                                            std::to_string(record.id) + "." +
                                                            render_extension(format) + "\"");
        return res;
    });
}

http_response compare_runs(web_app& app, const http_request& request, const route_params&) {
    return with_history(app, [&](history_store& store) {
        run_record a;
        run_record b;
        http_response res;
        // Run a is loaded first, so when neither can be loaded the answer speaks of a alone.
        if (!load_run(store, query_value(request, "a"), a, res)) return res;
        if (!load_run(store, query_value(request, "b"), b, res)) return res;
        return json_response(200, compare_json(a, b));
    });
}

// The page's export links name the formats that the server renders.
http_response list_formats(web_app&, const http_request&, const route_params&) {
    return json_response(200, export_formats_json());
}

http_response list_volumes(web_app&, const http_request&, const route_params&) {
    // Made an array from the start: a default json value would be sent as null, not [], when no
    // volume is mounted.
    nlohmann::json volumes = nlohmann::json::array();
    for (const volume_info& volume : mounted_volumes()) {
        volumes.push_back({{"mount_point", volume.mount_point},
                           {"label", volume.volume_label},
                           {"fs_type", volume.fs_type},
                           {"device", volume_device_text(volume)},
                           {"free_bytes", volume.free_bytes},
                           {"total_bytes", volume.total_bytes},
                           {"read_only", volume_read_only(volume.mount_point)}});
    }
    // Under Wine the drives are Unix folders that Wine calls NTFS: the page says so beside them.
    std::string wine = wine_version();
    return json_response(200,
                         {{"volumes", volumes},
                          {"wine", wine.empty() ? nlohmann::json(nullptr) : nlohmann::json(wine)}});
}

// A stream's place in the run's events; read and written on the transport's loop only.
struct stream_cursor {
    // The sequence number up to which the page has been sent everything; the next wait asks for
    // what follows it.
    uint64_t after = 0;
    // True until the snapshot that opens the stream has been sent.
    bool first = true;
};

// One server-sent event. The blank line ends it, and the JSON has to be a single line, because a
// line break inside it would cut the data short.
std::string event_text(const std::string& name, const nlohmann::json& data) {
    return "event: " + name + "\ndata: " + page_json_text(data) + "\n\n";
}

http_response stream_events(web_app& app, const http_request&, const route_params&) {
    // Counts itself in first and looks at the old value after, so two pages cannot both take the
    // last place: with one place left they read STREAMS_MAX - 1 and STREAMS_MAX, and the second
    // takes its count back and is refused.
    if (app.streams.fetch_add(1) >= STREAMS_MAX) {
        app.streams.fetch_sub(1);
        return error_response(503, "too many live pages are open (at most " +
                                       std::to_string(STREAMS_MAX) + "); close one and reload");
    }
    auto cursor = std::make_shared<stream_cursor>();
    auto feed = std::make_shared<http_event_feed>();
    run_owner* owner = app.owner;
    // Called again and again by the transport for the next piece of text. The first call sends the
    // whole run; later ones send what came after it, or an empty string when nothing did. The
    // lambda shares the cursor, which has to outlive this handler, and holds the owner by plain
    // pointer, so the owner must outlive the feed.
    feed->next = [owner, cursor](bool& finished) {
        if (cursor->first) {
            cursor->first = false;
            nlohmann::json snapshot = run_owner_snapshot(owner);
            // The snapshot already contains the events up to seq; starting the cursor there
            // neither repeats nor loses one.
            cursor->after = snapshot["seq"].get<uint64_t>();
            return event_text("snapshot", snapshot);
        }
        // A wait of zero only collects what is there: a longer one would hold up the loop, and
        // with it the other connections it serves.
        run_event_batch batch = run_owner_wait(owner, cursor->after, std::chrono::milliseconds(0));
        finished = batch.closed;
        std::string text;
        // Events were missed or a new run began, so the page starts over from the snapshot; it has
        // to precede the batch's events, which build on it.
        if (batch.reset) text = event_text("snapshot", batch.snapshot);
        for (const run_event& event : batch.events) text += event_text(event.name, event.data);
        cursor->after = batch.next_seq;
        return text;
    };
    std::atomic<int>* streams = &app.streams;
    // Gives back the place taken above. It has to run once for each stream: skipped, the places
    // run out; repeated, more streams than the limit get in.
    feed->ended = [streams] { streams->fetch_sub(1); };
    http_response res;
    res.content_type = "text/event-stream";
    res.feed = feed;
    return res;
}

// Searched from the top, and the first row that fits both path and method wins. A path may have
// several rows, one for each method.
const route ROUTES[] = {
    {"POST", "/api/session", trade_code, /*takes_body=*/true, /*is_public=*/true},
    {"POST", "/api/link", new_link_code},
    {"GET", "/api/catalogue", show_catalogue},
    {"GET", "/api/state", run_state},
    {"GET", "/api/events", stream_events},
    {"POST", "/api/run", start_run, /*takes_body=*/true},
    {"POST", "/api/run/stop", stop_run},
    {"GET", "/api/volumes", list_volumes},
    {"GET", "/api/formats", list_formats},
    {"GET", "/api/history", list_history},
    {"GET", "/api/history/:id", show_run},
    {"DELETE", "/api/history/:id", delete_run},
    {"GET", "/api/history/:id/export", export_run},
    {"GET", "/api/compare", compare_runs},
    {"GET", "/api/fleet", show_fleet},
};

// What a request is, from its method and its path's one plain form. The admission and the
// handling both take it from here, so that no spelling is let in as one thing and answered as
// another.
struct route_decision {
    const route* found = nullptr;       // the route of this method and path
    const page_asset* asset = nullptr;  // else the page's file, for GET and HEAD
    bool path_known = false;            // a route or file has this path, for another method
    route_params params;

    // A request that leads nowhere is not public either: without the token it meets the guard's
    // refusal, not a 404 or 405 that would tell which paths exist.
    bool is_public() const { return found != nullptr ? found->is_public : asset != nullptr; }
    bool takes_body() const { return found != nullptr && found->takes_body; }
};

route_decision route_decide(const http_request& request) {
    route_decision out;
    for (const route& r : ROUTES) {
        route_params params;
        if (!route_matches(r.pattern, request.segments, params)) continue;
        out.path_known = true;
        // Goes on, since a later row may have the same path: DELETE /api/history/7 first meets the
        // GET row, which only sets path_known, and then finds its own. HEAD is not taken as GET
        // here, so on an API path it ends in 405.
        if (request.method != r.method) continue;
        // Points into the constant table, so it stays valid after the return.
        out.found = &r;
        out.params = std::move(params);
        return out;
    }
    if (const page_asset* asset = page_asset_find(request.path)) {
        out.path_known = true;
        if (request.method == "GET" || request.method == "HEAD") out.asset = asset;
    }
    return out;
}

// 405 when the path exists for another method, else 404; being under "api" changes only the
// wording.
http_response not_routed(const route_decision& decision, const http_request& request) {
    if (decision.path_known) return error_response(405, "method not allowed");
    bool api = !request.segments.empty() && request.segments.front() == "api";
    return error_response(404, api ? "no such API call" : "not found");
}

// From the head alone: a length of zero is no body; any transfer coding announces one.
bool announces_body(const http_request& head) {
    if (http_header_count(head, "transfer-encoding") > 0) return true;
    // "0" and "000" are no body, and neither is an empty value; "10" is one, because of its 1.
    return http_header(head, "content-length").find_first_not_of('0') != std::string::npos;
}

// Appends without looking for earlier entries, so it is to be called once for each response.
// no-store matters most for the answer that carries the token; X-Frame-Options repeats
// frame-ancestors for browsers that do not know the latter.
void add_common_headers(http_response& res) {
    res.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.headers.emplace_back("X-Frame-Options", "DENY");
    res.headers.emplace_back("Cache-Control", "no-store");
}

// Copies the headers that the guard judges. The counts go along because a single value cannot show
// that Host or Origin was sent twice. needs_token is left to the caller, which knows the route.
guard_request guard_request_of(const http_request& request) {
    guard_request out;
    out.method = request.method;
    out.host = http_header(request, "host");
    out.origin = http_header(request, "origin");
    out.fetch_site = http_header(request, "sec-fetch-site");
    out.authorization = http_header(request, "authorization");
    out.host_count = static_cast<int>(http_header_count(request, "host"));
    out.origin_count = static_cast<int>(http_header_count(request, "origin"));
    return out;
}

}  // namespace

// Judges a request by its head, before its body is read. Status 0 means go on to web_handle;
// anything else is the finished refusal. The guard comes first, so a request it turns down learns
// nothing about routes or bodies.
http_response web_admit(web_app& app, const http_request& head) {
    route_decision decision = route_decide(head);
    guard_request guarded = guard_request_of(head);
    guarded.needs_token = !decision.is_public();
    guard_verdict verdict = request_guard_check(guarded, app.token, app.listen);
    http_response res;
    if (verdict.status != 0)
        res = error_response(verdict.status, verdict.reason);
    else if (decision.found == nullptr && decision.asset == nullptr)
        res = not_routed(decision, head);
    else if (!decision.takes_body() && announces_body(head))
        res = error_response(413, "this request takes no body");
    else {
        res.status = 0;
        return res;
    }
    add_common_headers(res);
    // A refused request may have a body still on its way; on a connection kept open, those bytes
    // would be read as the start of the next request.
    res.close = true;
    return res;
}

// Answers a request that web_admit has let through. It checks neither token nor body itself, so
// the same request's head must have been admitted first; both use route_decide and so reach the
// same route.
http_response web_handle(web_app& app, const http_request& request) {
    route_decision decision = route_decide(request);
    http_response res;
    if (decision.found != nullptr)
        res = decision.found->handler(app, request, decision.params);
    else if (decision.asset != nullptr)
        res = serve_page(app, request);
    else
        res = not_routed(decision, request);
    add_common_headers(res);
    return res;
}
