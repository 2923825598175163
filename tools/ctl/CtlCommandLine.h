#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ctl/WebAddress.h"

// The command line of combridge-ctl read word by word into a plain record:
// what each option said and the words that are not options. Whether they
// fit together (a known command, its COM number, options that belong to it)
// is not looked at here; CheckCtlCommandLine (CtlArguments.h) does that.
namespace ctl {

// The longest --every that still keeps the server alive: it ends after more
// than 90 s without a control message.
inline constexpr double kLongestAlivePeriod = 90;
inline constexpr double kLongestWait = 3600;

struct CtlCommandLine {
  // Reading stops at the first word that ends it: a help option, or a word
  // that cannot be read (then `error` says why, one line). Either way the
  // fields below hold only what came before it.
  bool help = false;
  std::string error;

  std::vector<std::string> words;  // the words that are not options, in order
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<double> waitSeconds;
  std::optional<double> everySeconds;
  bool json = false;
  // status and monitor: the web view's address and the file that holds its
  // token.
  std::optional<WebAddress> web;
  std::optional<std::string> tokenFile;
};

// `arguments` is argv[1] onwards. Options may stand anywhere among the
// words; "--name value" and "--name=value" are both accepted. An option's
// value is checked where it stands, so the first unreadable word on the
// line is the one reported and a help option after it is never reached.
CtlCommandLine ReadCtlCommandLine(const std::vector<std::string>& arguments);

}  // namespace ctl
