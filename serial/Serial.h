#pragma once

// The unit Serial: the console log and port discovery.
#include "serial/ConsoleLog.h"
#include "serial/PortDiscovery.h"
