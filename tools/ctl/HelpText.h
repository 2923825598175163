#pragma once

namespace ctl {

// The --help page, in the form of a manual page.
extern const char* const kHelpText;

}  // namespace ctl
