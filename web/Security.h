#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/Token.h"

// What the checks look at in a request, as the HTTP library parsed it; an
// absent header is nullopt.
struct TRequestFacts {
  std::string_view method;
  std::string_view path;  // decoded, without the query
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> tokenCookie;  // the value of the cookie combridge_token
  bool webSocket = false;                       // an upgrade to a WebSocket
};

// Why a request is refused: the status and the text of its error answer.
struct TRefusal {
  int status;
  std::string message;
};

// The name of the cookie the login sets.
inline constexpr const char* kTokenCookie = "combridge_token";

// The checks every request passes before it is routed: its Host is one of
// ours (a page of another name, which DNS may point at this machine, gets
// nothing), its Origin is our own page where a browser could be made to
// act for another page (POST, WebSocket), and it shows the token where one
// is configured. Made once at the start; read by every worker thread,
// never changed.
class TRequestGate {
 public:
  // `listen`: the "ADDR:PORT" items the view listens on; `hosts`: the
  // further names; `token`: none when no token is asked for.
  TRequestGate(const std::vector<std::string>& listen, const std::vector<std::string>& hosts,
               std::optional<TWebToken> token);

  // None when the request may go on.
  std::optional<TRefusal> Check(const TRequestFacts& request) const;
  // Whether `shown` is the token (always false when there is none).
  bool TokenMatches(std::string_view shown) const { return fToken && fToken->Matches(shown); }
  bool TokenRequired() const { return fToken.has_value(); }
  const std::optional<TWebToken>& Token() const { return fToken; }

 private:
  bool HostAllowed(std::string_view host) const;
  bool TokenShown(const TRequestFacts& request) const;

  std::set<std::string> fHosts;  // lower case, with the port where one is part of the name
  std::optional<TWebToken> fToken;
};

// The requests that need no token: the page, its assets, and the login
// that gives the cookie (the page must load to ask for the token).
bool OpenWithoutToken(std::string_view method, std::string_view path);
