// The web view's answers as status and monitor read and show them.
#include "tools/ctl/WebAnswers.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using ctl::MonitorChunk;
using ctl::MonitorMessage;

// The answer the view's documentation shows, with a second port that never
// had a bridge and a third whose bridge ended.
const char* const kStatus = R"({
  "uptime_s": 12, "watchdog_s_left": 88, "control_port": 3099,
  "console": {"lines_dropped": 0},
  "control_messages": {"list": 1, "open": 1, "close": 0, "alive": 0, "stop": 0, "other": 0},
  "ports": [
    {"com": 5, "device": "/dev/ttyUSB0", "configured": true, "can_open": false,
     "bridge": {"state": "serving", "end_reason": null, "tcp_port": 3104, "protocol": "raw",
                "line": {"baud": 9600, "data_bits": 8, "parity": "none", "stop_bits": "1", "flow": "none"},
                "client": {"address": "127.0.0.1:40312", "since": "2027-01-05T03:13:56.123Z"},
                "bytes_to_device": 10, "bytes_to_client": 123456, "clients_served": 1, "reopens": 0,
                "last_serial_s": 0.4}},
    {"com": 7, "device": "/dev/ttyUSB2", "configured": true, "can_open": true, "bridge": null},
    {"com": 12, "device": "/dev/ttyACM0", "configured": false, "can_open": false,
     "bridge": {"state": "ended", "end_reason": "no serial data for 60 s", "tcp_port": 3111, "protocol": "rfc2217",
                "line": {"baud": 115200, "data_bits": 7, "parity": "even", "stop_bits": "1.5", "flow": "rtscts"},
                "client": null, "bytes_to_device": 0, "bytes_to_client": 0, "clients_served": 0, "reopens": 2,
                "last_serial_s": null, "a_field_of_a_later_version": [1, 2]}}
  ]
})";

TEST(ViewStatusTest, ReadsEveryShownFieldAndPassesOverOthers) {
  std::string error;
  const auto status = ctl::ParseViewStatus(kStatus, error);
  ASSERT_TRUE(status) << error;
  EXPECT_EQ(status->uptimeSeconds, 12);
  EXPECT_EQ(status->watchdogSecondsLeft, 88);
  EXPECT_EQ(status->controlPort, 3099);
  ASSERT_EQ(status->ports.size(), 3u);
  const ctl::PortStatus& five = status->ports[0];
  EXPECT_EQ(five.com, 5);
  EXPECT_TRUE(five.hasBridge);
  EXPECT_EQ(five.state, "serving");
  EXPECT_EQ(five.endReason, std::nullopt);
  EXPECT_EQ(five.client, "127.0.0.1:40312");
  EXPECT_EQ(five.line, "9600 8N1");
  EXPECT_EQ(five.bytesToDevice, 10u);
  EXPECT_EQ(five.bytesToClient, 123456u);
  EXPECT_EQ(five.lastSerialSeconds, 0.4);
  EXPECT_FALSE(status->ports[1].hasBridge);
  const ctl::PortStatus& twelve = status->ports[2];
  EXPECT_EQ(twelve.endReason, "no serial data for 60 s");
  EXPECT_EQ(twelve.line, "115200 7E1.5 rtscts");
  EXPECT_EQ(twelve.client, std::nullopt);
  EXPECT_EQ(twelve.lastSerialSeconds, std::nullopt);
}

TEST(ViewStatusTest, TableHasARowPerPortInColumns) {
  std::string error;
  const auto status = ctl::ParseViewStatus(kStatus, error);
  ASSERT_TRUE(status) << error;
  EXPECT_EQ(ctl::FormatViewStatus(*status),
            "combridge on control port 3099: up 12 s, ends in 88 s without activity\n"
            "COM  STATE                            CLIENT           LINE                 TO DEVICE  TO CLIENT  "
            "LAST SERIAL DATA\n"
            "5    serving                          127.0.0.1:40312  9600 8N1                    10     123456  "
            "0.4 s ago\n"
            "7    no bridge                        -                -                            -          -  -\n"
            "12   ended (no serial data for 60 s)  -                115200 7E1.5 rtscts          0          0  "
            "never\n");
}

TEST(ViewStatusTest, NoPortsSaysSo) {
  std::string error;
  const auto status = ctl::ParseViewStatus(R"({"ports": []})", error);
  ASSERT_TRUE(status) << error;
  EXPECT_EQ(ctl::FormatViewStatus(*status), "combridge\nno ports: none has had a bridge and none is configured\n");
}

struct GarbageRow {
  const char* name;
  std::string body;
  std::string mentions;
};
void PrintTo(const GarbageRow& row, std::ostream* out) { *out << row.name; }

class ViewStatusGarbageTest : public testing::TestWithParam<GarbageRow> {};

TEST_P(ViewStatusGarbageTest, SaysWhatIsWrong) {
  std::string error;
  EXPECT_FALSE(ctl::ParseViewStatus(GetParam().body, error));
  EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ViewStatusGarbageTest,
    testing::Values(
        GarbageRow{"Empty", "", "not JSON"}, GarbageRow{"Html", "<html>hello</html>", "not JSON"},
        GarbageRow{"CutShort", R"({"ports": [{"com": 5, "bri)", "not JSON"},
        GarbageRow{"Array", "[1, 2]", "not a JSON object"}, GarbageRow{"NoPorts", "{}", "ports is missing"},
        GarbageRow{"PortsNotAList", R"({"ports": {}})", "ports: a list expected"},
        GarbageRow{"PortNotAnObject", R"({"ports": [5]})", "ports[0]: an object expected"},
        GarbageRow{"ComAsText", R"({"ports": [{"com": "5", "bridge": null}]})", "ports[0].com: a whole number"},
        GarbageRow{"ComZero", R"({"ports": [{"com": 0, "bridge": null}]})", "ports[0].com: a COM number"},
        GarbageRow{"NoBridgeField", R"({"ports": [{"com": 5}]})", "ports[0].bridge is missing"},
        GarbageRow{"StateMissing", R"({"ports": [{"com": 5, "bridge": {"bytes_to_device": 0}}]})",
                   "COM5.state is missing"},
        GarbageRow{
            "NegativeCount",
            R"({"ports": [{"com": 5, "bridge": {"state": "serving", "bytes_to_device": -1, "bytes_to_client": 0}}]})",
            "COM5.bytes_to_device: a count"},
        GarbageRow{
            "CountAsText",
            R"({"ports": [{"com": 5, "bridge": {"state": "serving", "bytes_to_device": 1, "bytes_to_client": "2"}}]})",
            "COM5.bytes_to_client: a count"},
        GarbageRow{
            "UnknownParity",
            R"({"ports": [{"com": 5, "bridge": {"state": "serving", "bytes_to_device": 0, "bytes_to_client": 0,
                      "line": {"baud": 9600, "data_bits": 8, "parity": "sometimes", "stop_bits": "1", "flow": "none"}}}]})",
            "COM5.line.parity: none, odd, even, mark or space expected"},
        GarbageRow{
            "ClientWithoutAddress",
            R"({"ports": [{"com": 5, "bridge": {"state": "serving", "bytes_to_device": 0, "bytes_to_client": 0,
                      "client": {}}}]})",
            "COM5.client.address is missing"},
        GarbageRow{"UptimeAsText", R"({"uptime_s": "long", "ports": []})", "uptime_s: a whole number"}),
    [](const testing::TestParamInfo<GarbageRow>& row) { return row.param.name; });

TEST(ViewStatusTest, TextFromTheViewCannotReachTheTerminalRaw) {
  std::string error;
  const auto status = ctl::ParseViewStatus(
      R"({"ports": [{"com": 5, "bridge": {"state": "serving\u001b[2J", "bytes_to_device": 0, "bytes_to_client": 0}}]})",
      error);
  ASSERT_TRUE(status) << error;
  EXPECT_EQ(status->ports[0].state, "serving?[2J");
  EXPECT_EQ(ctl::Printable(std::string(300, 'x')).size(), 203u);
}

TEST(ErrorTextTest, TakesTheViewsErrorAndNothingElse) {
  EXPECT_EQ(ctl::ErrorText(R"({"error": "token needed"})"), "token needed");
  EXPECT_EQ(ctl::ErrorText(R"({"error": 5})"), "");
  EXPECT_EQ(ctl::ErrorText("<html>Unauthorized</html>"), "");
  EXPECT_EQ(ctl::ErrorText(""), "");
}

TEST(MonitorMessageTest, ReadsChunksAndMissedNotices) {
  std::string error;
  const auto chunk = ctl::ParseMonitorMessage(
      R"({"type": "chunk", "t": 1767582836123, "dir": "to_client", "hex": "48656c6C6f00ff"})", error);
  ASSERT_TRUE(chunk) << error;
  const auto* read = std::get_if<MonitorChunk>(&*chunk);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->millis, 1767582836123);
  EXPECT_FALSE(read->toDevice);
  EXPECT_EQ(read->bytes, std::string("Hello\x00\xff", 7));

  const auto toDevice =
      ctl::ParseMonitorMessage(R"({"type": "chunk", "t": 0, "dir": "to_device", "hex": ""})", error);
  ASSERT_TRUE(toDevice) << error;
  EXPECT_TRUE(std::get<MonitorChunk>(*toDevice).toDevice);

  const auto missed = ctl::ParseMonitorMessage(R"({"type": "missed", "count": 12})", error);
  ASSERT_TRUE(missed) << error;
  EXPECT_EQ(std::get<ctl::MonitorMissed>(*missed).count, 12u);

  // A type of a later version is passed over, not refused.
  const auto later = ctl::ParseMonitorMessage(R"({"type": "bridge_ended", "reason": "closed"})", error);
  ASSERT_TRUE(later) << error;
  EXPECT_TRUE(std::holds_alternative<ctl::MonitorOther>(*later));
}

TEST(MonitorMessageTest, RefusesGarbageSayingWhy) {
  struct Row {
    std::string text;
    std::string mentions;
  };
  for (const Row& row :
       {Row{"hello", "not JSON"}, Row{"[]", "not a JSON object"}, Row{R"({"count": 1})", "message.type is missing"},
        Row{R"({"type": 1})", "type: a string expected"}, Row{R"({"type": "missed"})", "missed.count is missing"},
        Row{R"({"type": "missed", "count": -3})", "count: a count"},
        Row{R"({"type": "chunk", "dir": "to_client", "hex": "00"})", "chunk.t is missing"},
        Row{R"({"type": "chunk", "t": 1.5, "dir": "to_client", "hex": "00"})", "t: a whole number"},
        Row{R"({"type": "chunk", "t": 1, "dir": "sideways", "hex": "00"})", "dir: to_device or"},
        Row{R"({"type": "chunk", "t": 1, "dir": "to_client", "hex": "0"})", "hex: pairs of hex"},
        Row{R"({"type": "chunk", "t": 1, "dir": "to_client", "hex": "zz"})", "hex: pairs of hex"},
        Row{R"({"type": "chunk", "t": 1, "dir": "to_client", "hex": 48})", "hex: a string"}}) {
    SCOPED_TRACE(row.text);
    std::string error;
    EXPECT_FALSE(ctl::ParseMonitorMessage(row.text, error));
    EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
  }
}

TEST(MonitorLinesTest, HexAndTextSideBySideSixteenBytesALine) {
  MonitorChunk chunk;
  chunk.toDevice = true;
  chunk.bytes = "hello\r\n";
  EXPECT_EQ(ctl::FormatChunk("03:13:56.123", chunk),
            "03:13:56.123 to device  68 65 6c 6c 6f 0d 0a                             |hello..|\n");

  chunk.toDevice = false;
  chunk.bytes = std::string("0123456789abcdef\x7f\x80 ~", 20);
  EXPECT_EQ(ctl::FormatChunk("00:00:00.000", chunk),
            "00:00:00.000 to client  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
            "00:00:00.000 to client  7f 80 20 7e                                      |.. ~|\n");

  chunk.bytes.clear();
  EXPECT_EQ(ctl::FormatChunk("00:00:00.000", chunk), "");
}

TEST(MonitorLinesTest, MissedNoticeSaysHowMany) {
  EXPECT_EQ(ctl::FormatMissed("01:02:03.004", 1),
            "01:02:03.004 missed    1 chunk: the view's queue for this monitor was full\n");
  EXPECT_EQ(ctl::FormatMissed("01:02:03.004", 12),
            "01:02:03.004 missed    12 chunks: the view's queue for this monitor was full\n");
}

}  // namespace
