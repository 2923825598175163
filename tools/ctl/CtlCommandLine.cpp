#include "tools/ctl/CtlCommandLine.h"

#include <cstddef>
#include <utility>

#include "tools/common/Numbers.h"

namespace ctl {

namespace {

struct Option {
  std::string name;
  std::optional<std::string> value;  // given after '=' in the same word
};

Option SplitOption(const std::string& argument) {
  const auto equals = argument.find('=');
  if (equals == std::string::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

bool TakesValue(const std::string& name) {
  return name == "--host" || name == "--port" || name == "--wait" || name == "--every" || name == "--web" ||
         name == "--token-file";
}

// Stores the value of an option that takes one; the error line when the
// value is not one the option accepts, else empty.
std::string StoreValue(const std::string& name, const std::string& value, CtlCommandLine& line) {
  if (name == "--host") {
    if (value.empty()) return "--host needs a host name or address";
    line.host = value;
  } else if (name == "--web") {
    std::string error;
    line.web = ParseWebAddress(value, error);
    if (!line.web) return "bad --web '" + value + "': " + error;
  } else if (name == "--token-file") {
    if (value.empty()) return "--token-file needs a file name";
    line.tokenFile = value;
  } else if (name == "--port") {
    const auto port = tools::ParseDecimal(value, 1, 65535);
    if (!port) return "bad control port '" + value + "': a number from 1 to 65535";
    line.port = static_cast<std::uint16_t>(*port);
  } else if (name == "--wait") {
    line.waitSeconds = tools::ParseSeconds(value, kLongestWait);
    if (!line.waitSeconds) return "bad --wait '" + value + "': seconds, more than 0 and at most 3600";
  } else {
    line.everySeconds = tools::ParseSeconds(value, kLongestAlivePeriod);
    if (!line.everySeconds) {
      return "bad --every '" + value +
             "': seconds, more than 0 and at most 90 (the server ends after 90 s without a control message)";
    }
  }
  return {};
}

// Reads the option at arguments[i], and its value from the next word when
// it has none after '='; `i` is left on the last word it used.
std::string ReadOption(const std::vector<std::string>& arguments, std::size_t& i, CtlCommandLine& line) {
  Option option = SplitOption(arguments[i]);
  if (option.name == "--json") {
    if (option.value) return "--json takes no value";
    line.json = true;
    return {};
  }
  if (!TakesValue(option.name)) return "unknown option '" + option.name + "'";
  if (!option.value) {
    if (i + 1 >= arguments.size()) return option.name + " needs a value";
    option.value = arguments[++i];
  }
  return StoreValue(option.name, *option.value, line);
}

}  // namespace

CtlCommandLine ReadCtlCommandLine(const std::vector<std::string>& arguments) {
  CtlCommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line.help = true;
      return line;
    }
    if (argument == "--") {
      line.error = "unexpected '--'";
      return line;
    }
    if (argument.rfind("--", 0) != 0) {
      line.words.push_back(argument);
      continue;
    }
    line.error = ReadOption(arguments, i, line);
    if (!line.error.empty()) return line;
  }
  return line;
}

}  // namespace ctl
