#include "tools/ctl/CtlArguments.h"

#include <optional>
#include <string_view>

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

bool TakesComNumber(CtlCommand command) {
  return command == CtlCommand::Open || command == CtlCommand::Close;
}

}  // namespace

CtlArguments ParseCtlArguments(const std::vector<std::string>& arguments) {
  CtlArguments result;
  CtlRequest& request = result.request;
  std::vector<std::string> words;
  bool sawWait = false, sawEvery = false, sawJson = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      result.kind = CtlArguments::Kind::Help;
      return result;
    }
    if (argument.rfind("--", 0) != 0 || argument == "--") {
      if (argument == "--") return Usage("unexpected '--'");
      words.push_back(argument);
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (const auto equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if (name == "--json") {
      if (value) return Usage("--json takes no value");
      sawJson = true;
      continue;
    }
    if (name != "--host" && name != "--port" && name != "--wait" && name != "--every") {
      return Usage("unknown option '" + name + "'");
    }
    if (!value) {
      if (i + 1 >= arguments.size()) return Usage(name + " needs a value");
      value = arguments[++i];
    }
    if (name == "--host") {
      if (value->empty()) return Usage("--host needs a host name or address");
      request.host = *value;
    } else if (name == "--port") {
      const auto port = tools::ParseDecimal(*value, 1, 65535);
      if (!port) return Usage("bad control port '" + *value + "': a number from 1 to 65535");
      request.port = static_cast<std::uint16_t>(*port);
    } else if (name == "--wait") {
      const auto seconds = tools::ParseSeconds(*value, kLongestWait);
      if (!seconds) return Usage("bad --wait '" + *value + "': seconds, more than 0 and at most 3600");
      request.waitSeconds = *seconds;
      sawWait = true;
    } else {
      const auto seconds = tools::ParseSeconds(*value, kLongestAlivePeriod);
      if (!seconds) {
        return Usage("bad --every '" + *value +
                     "': seconds, more than 0 and at most 90 (the server ends after 90 s without a control message)");
      }
      request.everySeconds = *seconds;
      sawEvery = true;
    }
  }

  if (words.empty()) return Usage("no command given (list, open, close, alive or stop)");
  const auto command = CommandNamed(words[0]);
  if (!command) return Usage("unknown command '" + words[0] + "'");
  request.command = *command;

  const std::size_t expected = TakesComNumber(*command) ? 2 : 1;
  if (words.size() < expected) return Usage(words[0] + " needs a COM number (1 to 255)");
  if (words.size() > expected) return Usage("unexpected argument '" + words[expected] + "'");
  if (TakesComNumber(*command)) {
    const auto com = tools::ParseDecimal(words[1], 1, 255);
    if (!com) return Usage("bad COM number '" + words[1] + "': a number from 1 to 255");
    request.com = static_cast<int>(*com);
  }
  if (sawJson && *command != CtlCommand::List) return Usage("--json belongs to list");
  if (sawWait && *command != CtlCommand::Open) return Usage("--wait belongs to open");
  if (sawEvery && *command != CtlCommand::Alive) return Usage("--every belongs to alive");
  request.json = sawJson;

  result.kind = CtlArguments::Kind::Run;
  return result;
}

std::uint16_t BridgePort(std::uint16_t controlPort, int com) {
  return static_cast<std::uint16_t>((controlPort + com) % 65536);
}

}  // namespace ctl
