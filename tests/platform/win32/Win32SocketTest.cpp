// The win32 socket backend and the server's admission on it, under Wine in
// `make test-windows`: what a connection sees when the server shuts it down,
// when it looks at a peer that has gone, and when a client reconnects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/IdTCPServer.h"
#include "platform/Socket.h"
#include "platform/win32/Windows.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using PeerState = platform::Socket::PeerState;
using testsupport::WaitUntil;

// A client socket of the test, closed when it goes.
class Client {
 public:
  explicit Client(std::uint16_t port) : fSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fConnected = ::connect(fSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fConnected; }
  bool Send(const Bytes& bytes) const {
    return ::send(fSocket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  // Everything up to the end of the stream; nullopt on a reset or failure.
  std::optional<Bytes> ReadToEnd() const {
    Bytes all;
    char chunk[65536];
    for (;;) {
      const int got = ::recv(fSocket, chunk, sizeof chunk, 0);
      if (got == 0) return all;
      if (got < 0) return std::nullopt;
      all.insert(all.end(), chunk, chunk + got);
    }
  }
  void Close() {
    if (fSocket != INVALID_SOCKET) ::closesocket(fSocket);
    fSocket = INVALID_SOCKET;
  }

 private:
  SOCKET fSocket;
  bool fConnected = false;
};

// A listener on a free port of every address.
struct Listening {
  platform::Listener listener;
  std::uint16_t port = 0;

  Listening() {
    for (port = 42100; port < 42400; ++port) {
      if (listener.Listen(port, 15).status == platform::Listener::ListenStatus::kListening) return;
    }
    ADD_FAILURE() << "no free port";
  }
  platform::Socket Accept() {
    for (int i = 0; i < 50; ++i) {
      platform::Listener::AcceptResult accepted = listener.Accept();
      if (accepted.status == platform::Listener::AcceptStatus::kClient) return std::move(accepted.client);
    }
    ADD_FAILURE() << "no client accepted";
    return platform::Socket();
  }
};

// A live peer with nothing to read is present, and one with bytes waiting
// is not taken for gone; a peer that sent and closed is gone once its bytes
// are received (Windows cannot tell before), and an empty socket is gone.
TEST(Win32SocketTest, PeerStateSeparatesLivePeersFromEndedOnes) {
  Listening server;
  Client live(server.port);
  platform::Socket liveEnd = server.Accept();
  EXPECT_EQ(liveEnd.Peer(), PeerState::kPresent);
  ASSERT_TRUE(live.Send({1, 2, 3}));
  ASSERT_TRUE(WaitUntil([&] { return liveEnd.Peer() != PeerState::kPresent; }));
  EXPECT_EQ(liveEnd.Peer(), PeerState::kUnknown);

  Client leaving(server.port);
  platform::Socket leavingEnd = server.Accept();
  ASSERT_TRUE(leaving.Send({4, 5}));
  leaving.Close();
  ASSERT_TRUE(WaitUntil([&] { return leavingEnd.Peer() != PeerState::kPresent; }));
  std::uint8_t buffer[8];
  const platform::SocketIo got = leavingEnd.Receive(buffer, sizeof buffer);
  ASSERT_EQ(got.status, platform::SocketIo::kDone);
  EXPECT_EQ(got.count, 2u);
  EXPECT_EQ(leavingEnd.Peer(), PeerState::kGone);
  EXPECT_EQ(leavingEnd.Receive(buffer, sizeof buffer).status, platform::SocketIo::kClosedByPeer);

  EXPECT_EQ(platform::Socket().Peer(), PeerState::kGone);
}

// While a receive waits on another thread the peer is never taken for
// present, since that receive may hold its end out of sight; once the
// receive has returned, a live peer is present again.
TEST(Win32SocketTest, PeerIsNotPresentWhileAReceiveWaits) {
  Listening server;
  Client live(server.port);
  platform::Socket end = server.Accept();
  std::uint8_t byte = 0;
  platform::SocketIo got{platform::SocketIo::kFailed, 0, 0};
  std::thread receiver([&] { got = end.Receive(&byte, 1); });
  const bool unknownWhileWaiting = WaitUntil([&] { return end.Peer() == PeerState::kUnknown; });
  // Sent either way, so the receive returns.
  ASSERT_TRUE(live.Send({7}));
  receiver.join();
  EXPECT_TRUE(unknownWhileWaiting);
  EXPECT_EQ(got.status, platform::SocketIo::kDone);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(end.Peer(), PeerState::kPresent);
}

// The shutdown of a connection with bytes still on their way lets them all
// arrive, then the end of the stream: no reset, also when the client sends
// after the shutdown. A receive that begins after the shutdown returns at
// once instead of waiting for the client.
TEST(Win32SocketTest, ShutdownDeliversWhatWasSentAndEndsLaterReceives) {
  Listening server;
  Client client(server.port);
  platform::Socket end = server.Accept();
  Bytes block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);

  std::thread sender([&] { EXPECT_EQ(end.Send(block.data(), block.size()).status, platform::SocketIo::kDone); });
  // The client reads nothing yet: most of the block waits in the buffers.
  std::this_thread::sleep_for(100ms);
  std::optional<Bytes> received;
  std::thread reader([&] { received = client.ReadToEnd(); });
  sender.join();
  end.Shutdown();
  EXPECT_TRUE(client.Send({9}));

  std::uint8_t buffer[8];
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(end.Receive(buffer, sizeof buffer).status, platform::SocketIo::kClosedByPeer);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

  reader.join();
  ASSERT_TRUE(received.has_value()) << "the client saw a reset";
  EXPECT_EQ(*received, block);
}

// The keepalive timings reach the connection, the probe count included.
TEST(Win32SocketTest, KeepAliveSetsTheProbeCount) {
  Listening server;
  Client client(server.port);
  platform::Socket end = server.Accept();
  ASSERT_TRUE(end.SetKeepAlive({10, 5, 3}));
  DWORD probes = 0;
  int size = sizeof probes;
  constexpr int kKeepCount = 16;  // TCP_KEEPCNT
  if (::getsockopt(static_cast<SOCKET>(end.Native()), IPPROTO_TCP, kKeepCount, reinterpret_cast<char*>(&probes),
                   &size) != 0) {
    GTEST_SKIP() << "this system cannot read the probe count back (error " << ::WSAGetLastError() << ")";
  }
  EXPECT_EQ(probes, 3u);
}

// A port whose listener closed while a connection it accepted is still
// open, or ending, can be listened on again at once: a bridge closed with a
// client opens again.
TEST(Win32SocketTest, PortListensAgainWhileAnAcceptedConnectionLingers) {
  std::uint16_t port = 0;
  std::optional<Client> open;
  platform::Socket serverEnd;
  {
    Listening first;
    port = first.port;
    open.emplace(port);
    serverEnd = first.Accept();
  }
  ASSERT_TRUE(open->Connected());
  // This side ends first, as a bridge's close does.
  serverEnd.Shutdown();
  serverEnd.Reset();

  platform::Listener again;
  EXPECT_EQ(again.Listen(port, 15).status, platform::Listener::ListenStatus::kListening);
  platform::Listener third;
  EXPECT_EQ(third.Listen(port, 15).status, platform::Listener::ListenStatus::kCannotBind);
}

// With one slot, a client that sends, closes and reconnects at once is
// never turned away by its own old connection, and every byte arrives in
// order; a second live client is still closed. The old connection's thread
// waits in a receive when its client closes, which hides the end from a
// look by the accepting thread.
TEST(Win32SocketTest, ServerTakesAClientThatReconnectsAtOnceAndTurnsAwayASecondLiveOne) {
  TIdTCPServer server;
  std::mutex lock;
  Bytes received;
  server.MaxConnections = 1;
  server.OnExecute = [&](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, -1, true);
    std::this_thread::sleep_for(2ms);
    std::lock_guard<std::mutex> guard(lock);
    received.insert(received.end(), chunk.begin(), chunk.end());
  };
  for (std::uint16_t port = 42400; port < 42700 && !server.Active(); ++port) {
    server.DefaultPort = port;
    try {
      server.SetActive(true);
    } catch (const EIdCouldNotBindSocket&) {
    }
  }
  ASSERT_TRUE(server.Active());

  Bytes sent;
  for (int i = 0; i < 30; ++i) {
    Client client(server.DefaultPort);
    ASSERT_TRUE(client.Connected());
    const Bytes bytes{static_cast<std::uint8_t>(i), 0x5A};
    ASSERT_TRUE(client.Send(bytes));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return received.size() >= sent.size();
      },
      10s));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, sent);
  }

  Client first(server.DefaultPort);
  ASSERT_TRUE(first.Send({1}));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return received.size() == sent.size() + 1;
  }));
  Client second(server.DefaultPort);
  ASSERT_TRUE(second.Connected());
  const auto rest = second.ReadToEnd();
  EXPECT_TRUE(!rest || rest->empty()) << "the second client was served";
  server.SetActive(false);
}

// With TakeOver, a second live client takes the one slot at once, though
// the first one's thread waits in a receive (its peer unknown to a look):
// what the second sends reaches the handler, the first gets the end of its
// stream (no reset) and the hook names both.
TEST(Win32SocketTest, TakeOverServesASecondLiveClientAndEndsTheFirstInOrder) {
  TIdTCPServer server;
  std::mutex lock;
  Bytes received;
  std::vector<std::string> takenOver;
  server.MaxConnections = 1;
  server.TakeOver = true;
  server.OnTakeOver = [&](TIdContext* newcomer, TIdContext* replaced) {
    std::lock_guard<std::mutex> guard(lock);
    takenOver.push_back(newcomer->PeerAddress + " replaces " + replaced->PeerAddress);
  };
  server.OnExecute = [&](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, -1, true);
    std::lock_guard<std::mutex> guard(lock);
    received.insert(received.end(), chunk.begin(), chunk.end());
  };
  for (std::uint16_t port = 42700; port < 43000 && !server.Active(); ++port) {
    server.DefaultPort = port;
    try {
      server.SetActive(true);
    } catch (const EIdCouldNotBindSocket&) {
    }
  }
  ASSERT_TRUE(server.Active());
  const auto receivedSize = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return received.size();
  };

  Client first(server.DefaultPort);
  ASSERT_TRUE(first.Send({1}));
  ASSERT_TRUE(WaitUntil([&] { return receivedSize() == 1; }));
  Client second(server.DefaultPort);
  ASSERT_TRUE(second.Send({2, 3}));
  EXPECT_TRUE(WaitUntil([&] { return receivedSize() == 3; }, 10s));
  const auto rest = first.ReadToEnd();
  EXPECT_TRUE(rest.has_value()) << "the first client's stream ended with a reset";
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, (Bytes{1, 2, 3}));
    ASSERT_EQ(takenOver.size(), 1u);
    EXPECT_EQ(takenOver[0].rfind("127.0.0.1:", 0), 0u) << takenOver[0];
    EXPECT_NE(takenOver[0].find(" replaces 127.0.0.1:"), std::string::npos) << takenOver[0];
  }
  server.SetActive(false);
}

}  // namespace
