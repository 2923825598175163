// combridge-ctl: one control message to a combridge server, or a look at
// its web view, with a clear outcome and exit code.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/StopSignal.h"
#include "tools/ctl/ControlClient.h"
#include "tools/ctl/ControlMessage.h"
#include "tools/ctl/CtlArguments.h"
#include "tools/ctl/HelpText.h"
#include "tools/ctl/PortList.h"
#include "tools/ctl/WebView.h"

namespace {

using namespace std::chrono_literals;
using ctl::CtlCommand;
using ctl::CtlRequest;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The open command waits 500 ms on the server before it answers; discovery
// for list takes a few milliseconds per port.
constexpr auto kAnswerTime = 10s;
constexpr auto kQuietPeriod = 500ms;
constexpr auto kServerSettle = 200ms;

std::string Where(const CtlRequest& request) { return request.host + " port " + std::to_string(request.port); }

int Fail(const std::string& message) {
  std::cerr << "combridge-ctl: " << message << "\n";
  return kFailed;
}

// Sends the request's message; nullopt-like failure reported and turned into
// the exit code in `status`.
bool Send(const CtlRequest& request, ctl::Exchange& exchange, int& status) {
  exchange =
      ctl::SendControlMessage(request.host, request.port, ctl::EncodeRequest(request), kAnswerTime, kQuietPeriod);
  switch (exchange.failure) {
    case ctl::Failure::None:
      return true;
    case ctl::Failure::Resolve:
      status = Fail("cannot resolve host '" + request.host + "': " + exchange.detail);
      return false;
    case ctl::Failure::Refused:
      status = Fail("no server is listening on " + Where(request) +
                    " (is combridge running? start it with: combridge " + std::to_string(request.port) + ")");
      return false;
    case ctl::Failure::Unreachable:
      status = Fail("cannot reach " + Where(request) + ": " + exchange.detail);
      return false;
    case ctl::Failure::Io:
      status = Fail("connection to " + Where(request) + " failed: " + exchange.detail);
      return false;
  }
  return false;
}

int List(const CtlRequest& request) {
  ctl::Exchange exchange;
  int status = kFailed;
  if (!Send(request, exchange, status)) return status;
  const auto ports = ctl::ParsePortListReply(exchange.reply);
  if (!ports) return Fail("unexpected reply from " + Where(request) + ": '" + exchange.reply + "'");
  std::cout << ctl::FormatPortList(*ports, request.json) << std::flush;
  if (ports->empty() && !request.json) std::cerr << "combridge-ctl: no COM port can be opened now\n";
  return kDone;
}

int Open(const CtlRequest& request, const tools::StopSignal& stop) {
  ctl::Exchange exchange;
  int status = kFailed;
  if (!Send(request, exchange, status)) return status;
  const std::uint16_t bridgePort = ctl::BridgePort(request.port, request.com);
  const std::string name = "COM" + std::to_string(request.com);
  // An open for a COM port that has a bridge already ends the server; the
  // connection then ends with the process, and so does the control port.
  if (!ctl::KeepsConnection(request.host, request.port, kServerSettle)) {
    return Fail("the server on " + Where(request) + " ended after the open: " + name +
                " had a bridge already (its console says \"***WARNING*** THREAD ALREADY STARTED!\")");
  }
  if (request.waitSeconds > 0) {
    const auto timeout = std::chrono::milliseconds(static_cast<long>(request.waitSeconds * 1000));
    switch (ctl::WaitUntilAccepting(request.host, bridgePort, timeout, stop)) {
      case ctl::BridgeState::Accepting:
        break;
      case ctl::BridgeState::Interrupted:
        return Fail("interrupted while waiting for the bridge of " + name);
      case ctl::BridgeState::NotAccepting:
        return Fail("the bridge of " + name + " did not accept a connection on port " + std::to_string(bridgePort) +
                    " within " + std::to_string(timeout.count()) +
                    " ms; the server's console tells why (device missing, in use, or the bridge port taken)");
    }
  }
  std::cout << name << " bridge on port " << bridgePort << "\n" << std::flush;
  return kDone;
}

int Alive(const CtlRequest& request, const tools::StopSignal& stop) {
  const auto period = std::chrono::milliseconds(static_cast<long>(request.everySeconds * 1000));
  for (;;) {
    ctl::Exchange exchange;
    int status = kFailed;
    if (!Send(request, exchange, status)) return status;
    if (period.count() == 0 || stop.SleepFor(period)) return kDone;
  }
}

int Run(const CtlRequest& request) {
  const tools::StopSignal stop;
  switch (request.command) {
    case CtlCommand::List:
      return List(request);
    case CtlCommand::Open:
      return Open(request, stop);
    case CtlCommand::Alive:
      return Alive(request, stop);
    case CtlCommand::Status:
      return ctl::RunStatus(request);
    case CtlCommand::Monitor:
      return ctl::RunMonitor(request, stop);
    case CtlCommand::Close:
    case CtlCommand::Stop: {
      ctl::Exchange exchange;
      int status = kFailed;
      return Send(request, exchange, status) ? kDone : status;
    }
  }
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const ctl::CtlArguments arguments = ctl::ParseCtlArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (arguments.kind) {
    case ctl::CtlArguments::Kind::Help:
      std::cout << ctl::kHelpText;
      return kDone;
    case ctl::CtlArguments::Kind::Usage:
      std::cerr << "combridge-ctl: " << arguments.error << "\n"
                << "Try 'combridge-ctl --help'.\n";
      return kUsage;
    case ctl::CtlArguments::Kind::Run:
      break;
  }
  try {
    return Run(arguments.request);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
