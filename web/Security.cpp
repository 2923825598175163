#include "web/Security.h"

#include <cctype>
#include <utility>

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// "127.0.0.1:8080" -> ("127.0.0.1", "8080"); "[::1]:8080" -> ("[::1]", "8080").
std::pair<std::string, std::string> SplitListenItem(std::string_view item) {
  const auto colon = item.rfind(':');
  if (colon == std::string_view::npos) return {std::string(item), {}};
  return {std::string(item.substr(0, colon)), std::string(item.substr(colon + 1))};
}

// The credential of an "Authorization: Bearer <token>" header; the scheme's
// name is case-insensitive.
std::optional<std::string_view> BearerCredential(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size() || !EqualNoCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view credential = header.substr(kScheme.size());
  while (!credential.empty() && credential.front() == ' ') credential.remove_prefix(1);
  while (!credential.empty() && credential.back() == ' ') credential.remove_suffix(1);
  return credential;
}

}  // namespace

bool OpenWithoutToken(std::string_view method, std::string_view path) {
  if (method == "GET" && (path == "/" || path.substr(0, 8) == "/assets/")) return true;
  return method == "POST" && path == "/api/login";
}

TRequestGate::TRequestGate(const std::vector<std::string>& listen, const std::vector<std::string>& hosts,
                           std::optional<TWebToken> token)
    : fToken(std::move(token)) {
  std::vector<std::string> ports;
  for (const std::string& item : listen) {
    const auto [address, port] = SplitListenItem(item);
    ports.push_back(port);
    std::vector<std::string> names{address, "localhost"};
    // A wildcard listens on loopback too; other addresses of the machine
    // are named in `hosts` by whoever wants them.
    if (address == "0.0.0.0") names.emplace_back("127.0.0.1");
    if (address == "[::]") names.emplace_back("[::1]");
    for (const std::string& name : names) {
      fHosts.insert(Lower(name) + ":" + port);
      // A browser leaves the default port out of Host.
      if (port == "80") fHosts.insert(Lower(name));
    }
  }
  for (const std::string& host : hosts) {
    fHosts.insert(Lower(host));
    for (const std::string& port : ports) fHosts.insert(Lower(host) + ":" + port);
  }
}

bool TRequestGate::HostAllowed(std::string_view host) const { return fHosts.count(Lower(host)) > 0; }

bool TRequestGate::TokenShown(const TRequestFacts& request) const {
  if (request.authorization) {
    const auto credential = BearerCredential(*request.authorization);
    if (credential && TokenMatches(*credential)) return true;
  }
  return request.tokenCookie && TokenMatches(*request.tokenCookie);
}

std::optional<TRefusal> TRequestGate::Check(const TRequestFacts& request) const {
  if (!request.host || !HostAllowed(*request.host)) {
    return TRefusal{403, "this server answers only its own names in the Host header"};
  }
  // A program sends no Origin; a browser always does for these, and only
  // the page's own may act.
  const bool actsForPage = request.webSocket || request.method == "POST";
  if (actsForPage && request.origin && !EqualNoCase(*request.origin, "http://" + std::string(*request.host))) {
    return TRefusal{403, "requests from another page's origin are refused"};
  }
  if (fToken && !OpenWithoutToken(request.method, request.path) && !TokenShown(request)) {
    const bool shown = request.authorization || request.tokenCookie;
    return TRefusal{401, shown ? "the token shown is not the right one"
                               : "a token is needed: log in, or send Authorization: Bearer <token>"};
  }
  return std::nullopt;
}
