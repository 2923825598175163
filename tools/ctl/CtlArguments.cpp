#include "tools/ctl/CtlArguments.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ComNumber.h"
#include "tools/common/Numbers.h"

namespace ctl {

namespace {

CtlArguments Usage(std::string error) {
  CtlArguments result;
  result.kind = CtlArguments::Kind::Usage;
  result.error = std::move(error);
  return result;
}

std::optional<CtlCommand> CommandNamed(std::string_view name) {
  if (name == "list") return CtlCommand::List;
  if (name == "open") return CtlCommand::Open;
  if (name == "close") return CtlCommand::Close;
  if (name == "alive") return CtlCommand::Alive;
  if (name == "stop") return CtlCommand::Stop;
  if (name == "status") return CtlCommand::Status;
  if (name == "monitor") return CtlCommand::Monitor;
  return std::nullopt;
}

bool TakesComNumber(CtlCommand command) {
  return command == CtlCommand::Open || command == CtlCommand::Close || command == CtlCommand::Monitor;
}

// status and monitor ask the web view; the others send a control message.
bool AsksWebView(CtlCommand command) { return command == CtlCommand::Status || command == CtlCommand::Monitor; }

// The command and its COM number into `request`; the error line when the
// words are not a known command with the operands it takes, else empty.
std::string CheckWords(const std::vector<std::string>& words, CtlRequest& request) {
  if (words.empty()) return "no command given (list, open, close, alive, stop, status or monitor)";
  const auto command = CommandNamed(words[0]);
  if (!command) return "unknown command '" + words[0] + "'";
  request.command = *command;

  const std::size_t expected = TakesComNumber(*command) ? 2 : 1;
  const std::string range = "1 to " + std::to_string(platform::kHighestComNumber);
  if (words.size() < expected) return words[0] + " needs a COM number (" + range + ")";
  if (words.size() > expected) return "unexpected argument '" + words[expected] + "'";
  if (TakesComNumber(*command)) {
    const auto com = tools::ParseDecimal(words[1], 1, platform::kHighestComNumber);
    if (!com) return "bad COM number '" + words[1] + "': a number from " + range;
    request.com = static_cast<int>(*com);
  }
  return {};
}

// The error line when an option was given to a command it means nothing
// to, else empty.
std::string CheckOptionsBelong(const CtlCommandLine& line, CtlCommand command) {
  if (line.json && command != CtlCommand::List && command != CtlCommand::Status) {
    return "--json belongs to list and status";
  }
  if (line.waitSeconds && command != CtlCommand::Open) return "--wait belongs to open";
  if (line.everySeconds && command != CtlCommand::Alive) return "--every belongs to alive";
  if (AsksWebView(command)) {
    const char* option = line.host ? "--host" : line.port ? "--port" : nullptr;
    if (option) {
      return std::string(option) +
             " names the control port, which status and monitor do not use; give the web view as --web ADDR:PORT";
    }
  } else {
    if (line.web) return "--web belongs to status and monitor";
    if (line.tokenFile) return "--token-file belongs to status and monitor";
  }
  return {};
}

// Options left out keep the request's defaults.
void CopyOptions(const CtlCommandLine& line, CtlRequest& request) {
  if (line.host) request.host = *line.host;
  if (line.port) request.port = *line.port;
  if (line.waitSeconds) request.waitSeconds = *line.waitSeconds;
  if (line.everySeconds) request.everySeconds = *line.everySeconds;
  request.json = line.json;
  request.web = line.web;
  request.tokenFile = line.tokenFile;
}

}  // namespace

CtlArguments CheckCtlCommandLine(const CtlCommandLine& line) {
  if (line.help) {
    CtlArguments result;
    result.kind = CtlArguments::Kind::Help;
    return result;
  }
  if (!line.error.empty()) return Usage(line.error);

  CtlArguments result;
  if (std::string error = CheckWords(line.words, result.request); !error.empty()) return Usage(std::move(error));
  if (std::string error = CheckOptionsBelong(line, result.request.command); !error.empty()) {
    return Usage(std::move(error));
  }
  CopyOptions(line, result.request);
  result.kind = CtlArguments::Kind::Run;
  return result;
}

CtlArguments ParseCtlArguments(const std::vector<std::string>& arguments) {
  return CheckCtlCommandLine(ReadCtlCommandLine(arguments));
}

std::uint16_t BridgePort(std::uint16_t controlPort, int com) {
  return static_cast<std::uint16_t>((controlPort + com) % 65536);
}

}  // namespace ctl
