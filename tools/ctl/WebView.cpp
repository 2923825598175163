// status and monitor over CivetWeb's client: GET /api/status, and the
// WebSocket /api/ports/N/monitor.
#include "tools/ctl/WebView.h"

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tools/ctl/WebAnswers.h"
#include "tools/ctl/WebSettings.h"

namespace ctl {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUnusable = 2;

// Every request and the monitor's handshake get this long for an answer.
constexpr milliseconds kAnswerTime = 10s;
// The view answers a close of the monitor at once; this is the bound.
constexpr milliseconds kCloseTime = 2s;
// The status answer of a view with 255 ports is some 100 KiB.
constexpr std::size_t kLargestAnswer = 16 * 1024 * 1024;
// A monitor message holds one chunk of a bridge's traffic.
constexpr std::size_t kLargestMessage = 4 * 1024 * 1024;

// One line on standard error in one write: the monitor's traffic goes to
// standard output from CivetWeb's thread meanwhile, and where both lead to
// one terminal or pipe a line written in pieces would be split by it.
void ErrorLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int Fail(const std::string& message) {
  ErrorLine("combridge-ctl: " + message);
  return kFailed;
}

// Runs `work` on a thread of its own and waits for its result at most
// `limit`. CivetWeb's client waits for a body, and its handshake for an
// answer, without a limit of the caller's; a result that comes after the
// limit is handed to `discard` on that thread, and the thread ends.
template <typename Result>
std::optional<Result> WithinTime(milliseconds limit, std::function<Result()> work,
                                 std::function<void(Result&)> discard) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Result> result;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work), discard = std::move(discard)] {
    Result result = work();
    const std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->abandoned) {
      discard(result);
      return;
    }
    shared->result = std::move(result);
    shared->done.notify_one();
  }).detach();
  std::unique_lock<std::mutex> hold(shared->lock);
  if (!shared->done.wait_for(hold, limit, [&] { return shared->result.has_value(); })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  return std::move(shared->result);
}

// What status and monitor need before they ask: the view and its token.
struct Prepared {
  WebTarget target;
  std::optional<std::string> token;
  std::string where;  // "127.0.0.1:8080 (from COMBRIDGE_WEB)"
};

// The exit code when the settings do not give a usable view, else 0.
int Prepare(const CtlRequest& request, Prepared& prepared) {
  const WebSetup setup = FindWebTarget(request, ProcessEnvironment());
  switch (setup.outcome) {
    case WebSetup::Outcome::Found:
      break;
    case WebSetup::Outcome::NotConfigured:
      return Fail(setup.error);
    case WebSetup::Outcome::Unusable:
      Fail(setup.error);
      return kUnusable;
  }
  prepared.target = setup.target;
  prepared.where = WebAddressText(setup.target.address) + " (from " + setup.target.source + ")";
  if (setup.target.tokenFile) {
    std::string error;
    prepared.token = ReadToken(*setup.target.tokenFile, error);
    if (!prepared.token) {
      Fail(error);
      return kUnusable;
    }
  }
  mg_init_library(MG_FEATURES_WEBSOCKET);
  return kDone;
}

std::string AuthorizationLine(const Prepared& prepared) {
  return prepared.token ? "Authorization: Bearer " + *prepared.token + "\r\n" : std::string();
}

// Why a connection could not be made, from CivetWeb's error text.
std::string ConnectFailure(const Prepared& prepared, const std::string& detail) {
  const WebAddress& address = prepared.target.address;
  if (detail.find("refused") != std::string::npos) {
    return "no web view is listening on " + prepared.where +
           "; is combridge running, with a [web] table or COMBRIDGE_WEB?";
  }
  if (address.ipv6 && mg_check_feature(MG_FEATURES_IPV6) == 0) {
    return "cannot reach " + prepared.where +
           ": the CivetWeb library of this system has no IPv6; give the view's " + "IPv4 address";
  }
  if (detail.find("host not found") != std::string::npos) {
    return "cannot reach " + prepared.where + ": host '" + address.host + "' not found";
  }
  return "cannot reach the web view at " + prepared.where + ": " + Printable(detail);
}

struct HttpAnswer {
  std::string failure;  // set when there is no answer: the whole error line
  int status = 0;
  std::string body;
};

HttpAnswer Get(const Prepared& prepared, const std::string& path) {
  const WebAddress& address = prepared.target.address;
  char error[256] = "";
  mg_connection* connection = mg_connect_client(address.host.c_str(), address.port, 0, error, sizeof error);
  if (!connection) return HttpAnswer{ConnectFailure(prepared, error), 0, {}};
  // The token goes only into this request, never into a message.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + HostHeader(address) +
                              "\r\nAccept: application/json\r\nConnection: close\r\n" +
                              AuthorizationLine(prepared) + "\r\n";
  HttpAnswer answer;
  if (mg_write(connection, request.data(), request.size()) != static_cast<int>(request.size())) {
    answer.failure = "the connection to the web view at " + prepared.where + " failed while sending the request";
  } else if (mg_get_response(connection, error, sizeof error, static_cast<int>(kAnswerTime.count())) < 0) {
    answer.failure = "the web view at " + prepared.where + " gave no usable answer: " + Printable(error);
  } else {
    answer.status = mg_get_response_info(connection)->status_code;
    char buffer[16384];
    for (int got; (got = mg_read(connection, buffer, sizeof buffer)) > 0;) {
      answer.body.append(buffer, static_cast<std::size_t>(got));
      if (answer.body.size() > kLargestAnswer) {
        answer.failure = "the web view at " + prepared.where + " answered more than 16 MiB";
        break;
      }
    }
  }
  mg_close_connection(connection);
  return answer;
}

// GET `path` with the token; the body of a 200 answer, else nullopt after
// the error line.
std::optional<std::string> Fetch(const Prepared& prepared, const std::string& path) {
  const auto answer = WithinTime<HttpAnswer>(
      kAnswerTime, [prepared, path] { return Get(prepared, path); }, [](HttpAnswer&) {});
  if (!answer) {
    Fail("the web view at " + prepared.where + " did not answer GET " + path + " within " +
         std::to_string(kAnswerTime.count() / 1000) + " s");
    return std::nullopt;
  }
  if (!answer->failure.empty()) {
    Fail(answer->failure);
    return std::nullopt;
  }
  if (answer->status == 200) return answer->body;
  std::string why = ErrorText(answer->body);
  if (!why.empty()) why = ": " + why;
  if (answer->status == 401 && prepared.token) {
    Fail("the web view at " + prepared.where + " refused the token of " + *prepared.target.tokenFile + " (401" +
         why + ")");
  } else if (answer->status == 401) {
    Fail("the web view at " + prepared.where + " wants a token (401" + why +
         "): give --token-file FILE, or token_file in the [web] table of COMBRIDGE_CONFIG");
  } else {
    Fail("the web view at " + prepared.where + " answered GET " + path + " with HTTP " +
         std::to_string(answer->status) + why);
  }
  return std::nullopt;
}

// The local time of day of a time stamp of the view, to the millisecond.
std::string TimeOfDay(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return "??:??:??.???";
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

std::int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The monitor's side of the WebSocket: CivetWeb's client thread hands it
// every frame, and tells it when the connection has ended.
class Monitor {
 public:
  explicit Monitor(int com) : fCom(com) {}

  // Answers 0 to close the connection, 1 to go on.
  int Take(int flags, const char* data, std::size_t size) {
    const int opcode = flags & 0x0F;
    const bool final = (flags & 0x80) != 0;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_TEXT) {
      fMessage.assign(data, size);
      fInText = true;
    } else if (opcode == MG_WEBSOCKET_OPCODE_CONTINUATION && fInText) {
      fMessage.append(data, size);
    } else {
      return 1;  // binary frames, pings and pongs carry nothing for a viewer
    }
    if (fMessage.size() > kLargestMessage) {
      Notice("a message of more than 4 MiB, passed over");
      fMessage.clear();
      fInText = false;
      return 1;
    }
    if (!final) return 1;
    fInText = false;
    Show(fMessage);
    fMessage.clear();
    return 1;
  }

  void Ended() { fEnded = true; }
  bool HasEnded() const { return fEnded; }

 private:
  void Show(const std::string& text) {
    std::string error;
    const auto message = ParseMonitorMessage(text, error);
    if (!message) {
      Notice("unreadable message (" + error + "): " + Printable(text, 80));
      return;
    }
    std::string lines;
    if (const auto* chunk = std::get_if<MonitorChunk>(&*message)) {
      lines = FormatChunk(TimeOfDay(chunk->millis), *chunk);
    } else if (const auto* missed = std::get_if<MonitorMissed>(&*message)) {
      lines = FormatMissed(TimeOfDay(NowMillis()), missed->count);
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
  }

  void Notice(const std::string& text) const {
    ErrorLine("combridge-ctl: COM" + std::to_string(fCom) + " monitor: " + text);
  }

  const int fCom;
  // Only CivetWeb's client thread touches these two.
  std::string fMessage;
  bool fInText = false;
  std::atomic<bool> fEnded{false};
};

extern "C" int OnMonitorData(mg_connection*, int flags, char* data, std::size_t size, void* monitor) {
  try {
    return static_cast<Monitor*>(monitor)->Take(flags, data, size);
  } catch (...) {
    return 0;  // nothing may leave into CivetWeb; the monitor then ends
  }
}

extern "C" void OnMonitorClose(const mg_connection*, void* monitor) { static_cast<Monitor*>(monitor)->Ended(); }

// Waits until the view has closed the connection or the time is up.
bool WaitForEnd(const Monitor& monitor, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!monitor.HasEnded()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

int RunStatus(const CtlRequest& request) {
  Prepared prepared;
  if (const int code = Prepare(request, prepared); code != kDone) return code;
  const auto body = Fetch(prepared, "/api/status");
  if (!body) return kFailed;
  if (request.json) {
    // As the view gave it, once it is known to be JSON.
    if (!IsJsonObject(*body)) {
      return Fail("the web view at " + prepared.where + " answered /api/status with something other than a JSON " +
                  "object: " + Printable(*body, 80));
    }
    std::cout << *body << (body->back() != '\n' ? "\n" : "") << std::flush;
    return kDone;
  }
  std::string error;
  const auto status = ParseViewStatus(*body, error);
  if (!status) {
    return Fail("unexpected answer to /api/status from the web view at " + prepared.where + ": " + error);
  }
  std::cout << FormatViewStatus(*status) << std::flush;
  return kDone;
}

int RunMonitor(const CtlRequest& request, const tools::StopSignal& stop) {
  Prepared prepared;
  if (const int code = Prepare(request, prepared); code != kDone) return code;
  // The handshake of CivetWeb's client tells no status; a request before it
  // tells a view that is not there, or refuses the token, in so many words.
  if (!Fetch(prepared, "/api/status")) return kFailed;

  const std::string name = "COM" + std::to_string(request.com);
  const std::string path = "/api/ports/" + std::to_string(request.com) + "/monitor";
  // The client takes no header of the caller's but Origin (which a program
  // leaves out) and the extensions, whose value it writes as given: the
  // token's line follows an empty extensions value.
  std::optional<std::string> extensions;
  if (prepared.token) extensions = "\r\nAuthorization: Bearer " + *prepared.token;
  auto monitor = std::make_shared<Monitor>(request.com);
  struct Handshake {
    mg_connection* connection = nullptr;
    std::string error;
  };
  const WebAddress address = prepared.target.address;
  const auto handshake = WithinTime<Handshake>(
      kAnswerTime,
      [address, path, extensions, monitor] {
        Handshake result;
        char error[256] = "";
        result.connection = mg_connect_websocket_client_extensions(
            address.host.c_str(), address.port, 0, error, sizeof error, path.c_str(), nullptr,
            extensions ? extensions->c_str() : nullptr, OnMonitorData, OnMonitorClose, monitor.get());
        result.error = error;
        return result;
      },
      [](Handshake& late) {
        if (late.connection) mg_close_connection(late.connection);
      });
  if (!handshake) {
    return Fail("the web view at " + prepared.where + " did not take the monitor of " + name + " within " +
                std::to_string(kAnswerTime.count() / 1000) + " s");
  }
  if (!handshake->connection) {
    return Fail("the web view at " + prepared.where + " refused the monitor of " + name + " (" +
                Printable(handshake->error) + ")");
  }
  ErrorLine("combridge-ctl: monitoring " + name + " at " + prepared.where + "; Ctrl-C ends");

  while (!monitor->HasEnded()) {
    if (stop.SleepFor(100ms)) {
      // A close frame; the view answers it and closes the connection.
      const char normal[] = {'\x03', '\xE8'};
      mg_websocket_client_write(handshake->connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, normal, sizeof normal);
      WaitForEnd(*monitor, kCloseTime);
      mg_close_connection(handshake->connection);
      return kDone;
    }
  }
  mg_close_connection(handshake->connection);
  return Fail("the web view at " + prepared.where + " ended the monitor of " + name);
}

}  // namespace ctl
