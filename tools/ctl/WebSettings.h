#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/ctl/CtlArguments.h"
#include "tools/ctl/WebAddress.h"

// Where status and monitor find the server's web view and its token: the
// command line first, then COMBRIDGE_WEB, then the [web] table of the file
// that COMBRIDGE_CONFIG names, as the server itself takes them.
namespace ctl {

// The value of an environment variable, nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment ProcessEnvironment();

struct WebTarget {
  WebAddress address;  // where to connect (a wildcard already made loopback)
  std::string source;  // where the address came from, for messages: "--web", "COMBRIDGE_WEB", "FILE [web] listen"
  std::optional<std::string> tokenFile;  // --token-file, else the file's [web] token_file
};

struct WebSetup {
  enum class Outcome {
    Found,
    NotConfigured,  // no address anywhere: `error` says where to give one
    Unusable,       // COMBRIDGE_WEB or the file is not usable: `error` says why
  } outcome = Outcome::NotConfigured;
  WebTarget target;
  std::string error;  // one line, without the "combridge-ctl: " prefix
};

// The file is read only when the command line leaves the address or the
// token file to it. A COMBRIDGE_WEB without an address is unusable, as it
// is to the server; an empty COMBRIDGE_CONFIG counts as unset. Of several
// listen addresses the first is taken.
WebSetup FindWebTarget(const CtlRequest& request, const Environment& environment);

// The token in `path`, read as the server reads it: the file's first 4160
// bytes without the blanks and line ends around them. nullopt with `error`
// set when the file cannot be read, holds no token, one of more than 4096
// characters, or a character the server refuses in a token (a control
// character, a blank, a quote, comma, semicolon or backslash, anything
// beyond ASCII). The token itself never appears in `error`.
std::optional<std::string> ReadToken(const std::string& path, std::string& error);

}  // namespace ctl
