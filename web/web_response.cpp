/*
 * Builds the JSON answers that the routes share and maps a history result to an HTTP status.
 * error_response goes through json_response, so an error differs from other answers just in its
 * status and its "error" key.
 */
#include "web_response.h"

#include "page_json.h"

http_response json_response(int status, const nlohmann::json& body) {
    http_response res;
    res.status = status;
    res.content_type = "application/json";
    res.body = page_json_text(body);
    return res;
}

http_response error_response(int status, const std::string& message) {
    return json_response(status, {{"error", message}});
}

int store_status_http(const store_result& result) {
    switch (result.status) {
        case store_status::ok:
            return 200;
        case store_status::not_found:
            return 404;
        case store_status::busy:
            return 503;
        case store_status::duplicate:
            return 409;
        // These share 500 with one another; the message sent along tells them apart.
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
