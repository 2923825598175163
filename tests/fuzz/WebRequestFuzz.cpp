// What the web view's own code makes of a request and of a terminal's
// frames, under arbitrary input:
// - the checks (TRequestGate::Check) and the routing (RouteOf) of any
//   method, path and headers end in an answer: a refusal with one of the
//   statuses the view gives, or a route to a COM number that exists; a
//   request without the token never reaches a route that needs it;
// - a viewer's frame escaped for a telnet bridge (ToBridge) decodes back to
//   the same bytes with no reply, however the stream is cut;
// - whatever a bridge sends (FromBridge) gives the viewer no more bytes
//   than came, and replies in proportion.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ComNumber.h"
#include "web/Routes.h"
#include "web/Security.h"
#include "web/TerminalTelnet.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const TRequestGate& Gate() {
  static const TRequestGate gate = [] {
    std::string error;
    return TRequestGate({"127.0.0.1:8080", "[::1]:8080"}, {"lab-pc.example"}, TWebToken::FromText("t0ken", error));
  }();
  return gate;
}

// A header's text, kept in `storage`: the request's facts only view it.
std::optional<std::string_view> MaybeText(FuzzedDataProvider& input, std::string& storage) {
  if (!input.ConsumeBool()) return std::nullopt;
  storage = input.ConsumeRandomLengthString(256);
  return std::string_view(storage);
}

void CheckRequest(FuzzedDataProvider& input) {
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", ""};
  const std::string method = kMethods[input.ConsumeIntegralInRange<std::size_t>(0, 6)];
  const std::string path = input.ConsumeRandomLengthString(512);
  std::string host, origin, authorization, cookie;
  TRequestFacts facts;
  facts.method = method;
  facts.path = path;
  facts.host = MaybeText(input, host);
  facts.origin = MaybeText(input, origin);
  facts.authorization = MaybeText(input, authorization);
  facts.tokenCookie = MaybeText(input, cookie);
  facts.webSocket = input.ConsumeBool();
  if (const auto refusal = Gate().Check(facts)) {
    Require(refusal->status == 401 || refusal->status == 403);
    return;
  }
  const bool tokenShown = (facts.tokenCookie && *facts.tokenCookie == "t0ken") ||
                          (facts.authorization && facts.authorization->find("t0ken") != std::string::npos);
  const auto routed = RouteOf(facts.method, facts.path, facts.webSocket);
  if (const auto* refusal = std::get_if<TRefusal>(&routed)) {
    Require(refusal->status == 400 || refusal->status == 404 || refusal->status == 405);
    return;
  }
  const TRoute& route = std::get<TRoute>(routed);
  Require(route.com >= 0 && route.com <= platform::kHighestComNumber);
  Require(OpenWithoutToken(method, path) || tokenShown);
}

void CheckTelnet(FuzzedDataProvider& input) {
  const std::vector<std::uint8_t> frame =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 2048));
  const std::vector<std::uint8_t> escaped = TTerminalTelnet::ToBridge(frame.data(), frame.size());
  TTerminalTelnet back;
  std::vector<std::uint8_t> data, replies;
  std::size_t at = 0;
  while (at < escaped.size()) {
    const std::size_t cut = std::min(escaped.size() - at, input.ConsumeIntegralInRange<std::size_t>(1, 64));
    back.FromBridge(escaped.data() + at, cut, data, replies);
    at += cut;
  }
  Require(data == frame && replies.empty());

  const std::vector<std::uint8_t> stream = input.ConsumeRemainingBytes<std::uint8_t>();
  TTerminalTelnet terminal;
  data.clear();
  replies.clear();
  terminal.FromBridge(stream.data(), stream.size(), data, replies);
  Require(data.size() <= stream.size());
  // At most one reply of 3 bytes per negotiation of 3 bytes.
  Require(replies.size() <= stream.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  CheckRequest(input);
  CheckTelnet(input);
  return 0;
}
