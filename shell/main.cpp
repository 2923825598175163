// combridge: the serial ports of this machine, reachable over TCP.
//
// The main thread starts the control server and then only runs the watchdog.
// Every way the process ends goes through EndProcess: the console buffer is
// written out and the exit code is 0. The exceptions come before any lock or
// port is taken: a configuration that cannot be used (COMBRIDGE_LISTEN, the
// file COMBRIDGE_CONFIG names, COMBRIDGE_WEB), and a web view that cannot
// start (its port taken, its token file unreadable), are one line on standard
// error and exit code 2, and `combridge --check-config` prints the
// configuration and exits with 0.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/ProcessAccount.h"
#include "activity/Activity.h"
#include "control/MainThread.h"
#include "platform/ConsoleStream.h"
#include "platform/DeviceMap.h"
#include "platform/InstanceGuard.h"
#include "platform/Process.h"
#include "platform/StandardHandles.h"
#include "serial/ConsoleLog.h"
#include "shell/Configuration.h"
#include "shell/ConfigurationReport.h"
#include "shell/ControlPortArgument.h"
#include "shell/ErrorName.h"
#include "shell/ListenSetting.h"
#include "shell/Watchdog.h"
#include "shell/WebSetting.h"
#include "web/WebView.h"

namespace {

constexpr const char* kInstanceName = "VelmarHalvorin";
constexpr const char* kCheckConfigArgument = "--check-config";
constexpr int kBadConfiguration = 2;

// The account of the process, with what it cannot see by itself.
std::shared_ptr<TProcessAccount> DescribedAccount(std::uint16_t controlPort, const Configuration& configuration) {
  auto account = std::make_shared<TProcessAccount>();
  TProcessAccount::TSources sources;
  sources.controlPort = controlPort;
  for (const auto& [com, port] : configuration.ports) sources.configured.push_back({com, port.device});
  sources.consoleLinesDropped = [] { return StandardConsole().LinesDropped(); };
  sources.watchdogSecondsLeft = [] { return WatchdogSecondsLeft(GetLastActivity(), Now()); };
  account->Describe(std::move(sources));
  return account;
}

// The control server once it runs, for the web view's opens and closes,
// which may come from its worker threads before that.
std::atomic<TMainServer*> gRunning{nullptr};

TWebSettings WebSettingsOf(const Configuration& configuration) {
  TWebSettings settings;
  for (const WebListenItem& item : configuration.web.listen) settings.listen.push_back(item.text);
  settings.tokenFile = configuration.web.tokenFile;
  settings.hosts = configuration.web.hosts;
  settings.bridgeHost = BridgeHostFor(configuration.listen, configuration.listenItems);
  return settings;
}

TWebActions ServerActions() {
  TWebActions actions;
  actions.open = [](int com) {
    TMainServer* server = gRunning.load();
    return server != nullptr && server->OpenIfFree(static_cast<std::uint16_t>(com));
  };
  actions.close = [](int com) {
    if (TMainServer* server = gRunning.load()) server->Close(static_cast<std::uint16_t>(com));
  };
  return actions;
}

// False when the start stopped before the control server (the web view
// could not start; the line is written): the exit code is then 2.
bool Run(int argc, char** argv, const Configuration& configuration) {
  if (platform::AcquireInstanceGuard(kInstanceName) == platform::InstanceGuardResult::AlreadyRunning) {
    platform::EndProcess();
  }
  const std::uint16_t controlPort = ControlPortFromArgument(argc > 1 ? argv[1] : nullptr);
  SetLastActivity(Now());
  const std::shared_ptr<TProcessAccount> account = DescribedAccount(controlPort, configuration);
  // Live until the process ends; never released.
  static std::unique_ptr<TWebView> view;
  if (configuration.web.Enabled()) {
    // Before the control port is taken: a view that cannot listen stops the
    // start as a configuration error does, with no port held.
    std::string error;
    view = TWebView::Start(WebSettingsOf(configuration), account, ServerActions(), error);
    if (!view) {
      std::cerr << "combridge: " << error << std::endl;
      return false;
    }
  }
  static std::optional<TMainServer> server;
  server.emplace(controlPort, configuration.listen, configuration.PortSettings(), account);
  gRunning.store(&*server);
  RunWatchdog();
  return true;
}

Configuration ConfigurationFromEnvironment() {
  return ResolveConfiguration({std::getenv(kConfigVariable), std::getenv(kListenVariable),
                               std::getenv(kDevicesVariable), std::getenv(kWebVariable)});
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard output would otherwise
  // be taken by the lock file or a socket, and the console would write there.
  platform::ReserveStandardHandles();
  // Before the instance guard and the control port: a configuration error is
  // reported even while another instance runs, and takes no port.
  const Configuration configuration = ConfigurationFromEnvironment();
  if (!configuration.error.empty()) {
    std::cerr << "combridge: " << configuration.error << std::endl;
    return kBadConfiguration;
  }
  if (argc > 1 && std::string_view(argv[1]) == kCheckConfigArgument) {
    std::cout << ConfigurationReport(configuration) << std::flush;
    return std::cout ? 0 : 1;
  }
  // Before any thread starts: the map is read without a lock from then on.
  platform::InstallDeviceMap(configuration.Devices());
  platform::EndProcessOnInterrupt();
  platform::IgnoreBrokenPipe();
  try {
    // Nothing but the instance guard and the interrupt thread is there yet,
    // and no console line was written.
    if (!Run(argc, argv, configuration)) return kBadConfiguration;
  } catch (const std::exception& error) {
    try {
      LogLine(ErrorTypeName(error) + ": " + error.what());
    } catch (...) {
      // Standard output is unusable: there is nowhere to report to.
    }
  } catch (...) {
  }
  platform::EndProcess();
}
