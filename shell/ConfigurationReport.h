#pragma once

#include <string>

#include "shell/Configuration.h"

// The configuration in force as `combridge --check-config` prints it: TOML
// that could be the file itself, each value followed by a comment saying
// where it came from (file and line, environment variable, or default), each
// [COMn] table headed by its line in short (115200 8N1).
std::string ConfigurationReport(const Configuration& configuration);

// The line in short: rate, data bits, parity letter, stop bits ("9600 7E1",
// "115200 8N1.5").
std::string LineInShort(const TPortSettings& settings);
