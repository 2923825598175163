#include "tools/ctl/HelpText.h"

#include "platform/ComNumber.h"

namespace ctl {

// The help text names the highest COM number ("1 to 255").
static_assert(platform::kHighestComNumber == 255);

const char* const kHelpText = R"(NAME
    combridge-ctl - control a running combridge server

SYNOPSIS
    combridge-ctl [--host HOST] [--port PORT] list [--json]
    combridge-ctl [--host HOST] [--port PORT] open N [--wait SECONDS]
    combridge-ctl [--host HOST] [--port PORT] close N
    combridge-ctl [--host HOST] [--port PORT] alive [--every SECONDS]
    combridge-ctl [--host HOST] [--port PORT] stop

DESCRIPTION
    Sends one 4-byte control message to the combridge server on its control
    port and reports the outcome. The server never acknowledges a message;
    combridge-ctl half-closes its connection after the message, and the
    server closes its side once it has carried the message out.

COMMANDS
    list     Prints the COM ports that can be opened now, one "COM<n>" per
             line (nothing when there is none); with --json one line
             {"ports":[n,...]}.
    open N   Starts a bridge for COM N (1 to 255) on TCP port PORT + N.
             With --wait, waits up to SECONDS for that port to accept a
             connection (the device is then open and the bridge serves
             clients) and fails if it does not. Opening a COM port whose
             bridge already exists ends the server; open then fails and
             says so.
    close N  Ends the bridge of COM N.
    alive    Keeps the server alive (it ends after 90 s without a control
             message or serial data) and makes it print its status listing
             on its console. With --every, repeats every SECONDS (at most
             90) until interrupted.
    stop     Ends every bridge and the server.

OPTIONS
    --host HOST     server host name or address (default localhost)
    --port PORT     control port, 1 to 65535 (default 3099)
    --json          list: print JSON
    --wait SECONDS  open: wait for the bridge port (up to 3600)
    --every SECONDS alive: repeat every SECONDS (up to 90)
    -h, --help      print this page

EXIT STATUS
    0  done
    1  failed: no server listening, host unknown or unreachable, bridge
       port not accepting within --wait, unexpected reply
    2  bad command line; nothing was sent

EXAMPLES
    combridge-ctl list
    combridge-ctl --port 4000 open 5 --wait 5
    combridge-ctl alive --every 30 &
)";

}  // namespace ctl
