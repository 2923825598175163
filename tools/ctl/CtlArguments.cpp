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
  return std::nullopt;
}

bool TakesComNumber(CtlCommand command) { return command == CtlCommand::Open || command == CtlCommand::Close; }

// The command and its COM number into `request`; the error line when the
// words are not a known command with the operands it takes, else empty.
std::string CheckWords(const std::vector<std::string>& words, CtlRequest& request) {
  if (words.empty()) return "no command given (list, open, close, alive or stop)";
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
  if (line.json && command != CtlCommand::List) return "--json belongs to list";
  if (line.waitSeconds && command != CtlCommand::Open) return "--wait belongs to open";
  if (line.everySeconds && command != CtlCommand::Alive) return "--every belongs to alive";
  return {};
}

// Options left out keep the request's defaults.
void CopyOptions(const CtlCommandLine& line, CtlRequest& request) {
  if (line.host) request.host = *line.host;
  if (line.port) request.port = *line.port;
  if (line.waitSeconds) request.waitSeconds = *line.waitSeconds;
  if (line.everySeconds) request.everySeconds = *line.everySeconds;
  request.json = line.json;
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
