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
    combridge-ctl [--web ADDR:PORT] [--token-file FILE] status [--json]
    combridge-ctl [--web ADDR:PORT] [--token-file FILE] monitor N

DESCRIPTION
    Sends one 4-byte control message to the combridge server on its control
    port and reports the outcome. The server never acknowledges a message;
    combridge-ctl half-closes its connection after the message, and the
    server closes its side once it has carried the message out.
    status and monitor ask the server's web view instead (its [web] table).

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
    status   Prints the web view's table of ports: COM number, state,
             client, line, bytes to the device and to the client, and the
             time since the last serial data. With --json the view's
             answer (GET /api/status) as it gave it.
    monitor N
             Shows the live traffic of COM N, a line per 16 bytes: time of
             day, direction ("to device" from the client, "to client"), the
             bytes in hex and as text (a dot for what is not printable
             ASCII). A line "missed" says how many chunks the view dropped
             because this monitor fell behind. Runs until interrupted
             (Ctrl-C, exit status 0) or until the view ends it.

THE WEB VIEW
    status and monitor find the view, in this order, at --web ADDR:PORT,
    at the first item of COMBRIDGE_WEB (ADDR:PORT[,ADDR:PORT]), or at the
    first listen item of the [web] table in the file COMBRIDGE_CONFIG
    names; IPv6 in brackets ([::1]:8080). A listen address 0.0.0.0 or [::]
    is reached at 127.0.0.1 or [::1]. The token is read from --token-file,
    else from the table's token_file, and sent as
    "Authorization: Bearer <token>".

OPTIONS
    --host HOST     server host name or address (default localhost)
    --port PORT     control port, 1 to 65535 (default 3099)
    --json          list, status: print JSON
    --wait SECONDS  open: wait for the bridge port (up to 3600)
    --every SECONDS alive: repeat every SECONDS (up to 90)
    --web ADDR:PORT status, monitor: the web view's address
    --token-file FILE
                    status, monitor: the file that holds the view's token
    -h, --help      print this page

EXIT STATUS
    0  done
    1  failed: no server listening, host unknown or unreachable, bridge
       port not accepting within --wait, unexpected reply; no web view
       configured or listening, token refused, the view ended the monitor
    2  bad command line, or an unusable COMBRIDGE_WEB, configuration file
       or token file; nothing was sent

EXAMPLES
    combridge-ctl list
    combridge-ctl --port 4000 open 5 --wait 5
    combridge-ctl alive --every 30 &
    combridge-ctl --web 127.0.0.1:8080 status
    COMBRIDGE_CONFIG=/etc/combridge/combridge.toml combridge-ctl monitor 5
)";

}  // namespace ctl
