#include "web/Responses.h"

#include <civetweb.h>

#include <mutex>

namespace {

// The library writes an answer's Date header with gmtime, whose result lives
// in one buffer for the whole process: two answers sent at once (a browser
// loads the page's files side by side) would write it together, as
// ThreadSanitizer saw. The headers therefore go out one answer at a time;
// nothing else is taken under this lock.
std::mutex gHeaderLock;

// The library's header functions refuse a connection that asked for a
// WebSocket (they are for answers it may still upgrade), so the refusal of
// such a request, before any handshake, is its one answer written whole:
// the status line and the same headers, then the end of the connection.
void AnswerUpgradeRequest(mg_connection* connection, int status, const std::string& type, std::string_view body,
                          const THeaders& extra) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + mg_get_response_code_text(connection, status) +
                     "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
  head += "\r\n";
  mg_write(connection, head.data(), head.size());
}

}  // namespace

int Answer(mg_connection* connection, int status, std::string_view contentType, std::string_view body,
           const THeaders& extra) {
  const std::string type(contentType);
  if (mg_response_header_start(connection, status) != 0) {
    AnswerUpgradeRequest(connection, status, type, body, extra);
    if (!body.empty()) mg_write(connection, body.data(), body.size());
    return status;
  }
  const std::string length = std::to_string(body.size());
  mg_response_header_add(connection, "Content-Type", type.c_str(), -1);
  mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
  mg_response_header_add(connection, "Cache-Control", "no-cache", -1);
  mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
  for (const auto& [name, value] : extra) mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
  {
    const std::lock_guard<std::mutex> lock(gHeaderLock);
    mg_response_header_send(connection);
  }
  if (!body.empty()) mg_write(connection, body.data(), body.size());
  return status;
}

int AnswerJson(mg_connection* connection, int status, const nlohmann::json& body, const THeaders& extra) {
  // Text from the system (a device's path, an end's reason) need not be
  // UTF-8: such bytes are replaced rather than failing the answer.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Answer(connection, status, "application/json", text, extra);
}

int AnswerRefusal(mg_connection* connection, const TRefusal& refusal) {
  return AnswerJson(connection, refusal.status, nlohmann::json{{"error", refusal.message}});
}

std::string PagePolicy(std::string_view host) {
  // Styles also inline: the terminal (xterm.js) writes its theme and cell
  // sizes into style elements and attributes of its own, and without them
  // its text takes the page's colour on its dark screen. Scripts stay
  // 'self' only, which is what keeps injected markup from running.
  std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; font-src 'self'; "
      "connect-src 'self' ws://";
  policy += host;
  policy += "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  return policy;
}
