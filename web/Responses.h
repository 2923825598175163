#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/Security.h"

struct mg_connection;

using THeaders = std::vector<std::pair<std::string, std::string>>;

// Sends a whole answer: status, headers and body. Every answer says
// Cache-Control: no-cache (the page and the state change under the same
// names) and nosniff; `extra` adds the rest (the page's
// Content-Security-Policy, a cookie). Answers the status, as the HTTP
// library's request callback returns it.
int Answer(mg_connection* connection, int status, std::string_view contentType, std::string_view body,
           const THeaders& extra = {});
int AnswerJson(mg_connection* connection, int status, const nlohmann::json& body, const THeaders& extra = {});
// {"error": "..."} with its status.
int AnswerRefusal(mg_connection* connection, const TRefusal& refusal);

// The page's Content-Security-Policy: scripts, images, fonts and
// connections from this server only, WebSockets to this same host; styles
// from this server and inline (the terminal library makes its own).
std::string PagePolicy(std::string_view host);
