// The answers that every route builds the same way: a JSON body, an error, a history failure.
#ifndef KVDISKBENCH_WEB_RESPONSE_H
#define KVDISKBENCH_WEB_RESPONSE_H

#include <nlohmann/json.hpp>
#include <string>

#include "history_store.h"
#include "http_message.h"

http_response json_response(int status, const nlohmann::json& body);
http_response error_response(int status, const std::string& message);
// The status that tells the page why the history could not answer.
int store_status_http(const store_result& result);

#endif
