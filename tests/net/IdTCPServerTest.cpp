#include "net/IdTCPServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::ClosedByPeer;
using testsupport::ConnectLoopback;
using testsupport::IpFamily;
using testsupport::ReadExactly;
using testsupport::ReadUntilEof;
using testsupport::SendAll;
using testsupport::UniqueFd;
using testsupport::VanishWithoutFin;
using testsupport::WaitUntil;

std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}
std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::size_t RunningThreads() { return CountEntries("/proc/self/task"); }

std::size_t ContextCount(TIdTCPServer& server) { return server.Contexts.LockList()->size(); }

// A listener of another program on the wildcard address of `family`.
UniqueFd ForeignListener(IpFamily family, std::uint16_t port) {
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  UniqueFd fd(socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t length;
  if (family == IpFamily::kV4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof *in;
  } else {
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd.get(), 1) != 0) {
    ADD_FAILURE() << "cannot occupy port " << port << ": errno " << errno;
  }
  return fd;
}

// Counts the handler calls that run right now, the connections seen, and
// the exceptions that left the handlers.
struct Probe {
  std::atomic<int> inside{0};
  std::mutex lock;
  std::set<TIdContext*> contexts;
  std::vector<std::string> raised;

  std::size_t Connections() {
    std::lock_guard<std::mutex> guard(lock);
    return contexts.size();
  }
  std::vector<std::string> Raised() {
    std::lock_guard<std::mutex> guard(lock);
    return raised;
  }

  // Wraps a handler: counts it while it runs and records what it raises.
  std::function<void(TIdContext*)> Around(std::function<void(TIdContext*)> body) {
    return [this, body = std::move(body)](TIdContext* context) {
      {
        std::lock_guard<std::mutex> guard(lock);
        contexts.insert(context);
      }
      ++inside;
      try {
        body(context);
      } catch (const EIdException& error) {
        Record(error.ClassName());
        throw;
      } catch (...) {
        Record("other");
        throw;
      }
      --inside;
    };
  }

 private:
  void Record(std::string name) {
    {
      std::lock_guard<std::mutex> guard(lock);
      raised.push_back(std::move(name));
    }
    --inside;
  }
};

void Echo(TIdContext* context) {
  TBytes chunk;
  context->Connection->IOHandler->ReadBytes(chunk, -1, true);
  context->Connection->IOHandler->Write(chunk);
}

// Whether a client on `port` gets its bytes echoed.
::testing::AssertionResult Echoes(std::uint16_t port, IpFamily family = IpFamily::kV4) {
  const UniqueFd client = ConnectLoopback(port, 5s, family);
  if (!client.valid()) return ::testing::AssertionFailure() << "cannot connect";
  if (!SendAll(client.get(), "ping")) return ::testing::AssertionFailure() << "cannot send";
  const auto answer = ReadExactly(client.get(), 4);
  if (!answer || *answer != Bytes{'p', 'i', 'n', 'g'}) return ::testing::AssertionFailure() << "no echo";
  return ::testing::AssertionSuccess();
}

class IdTCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fPort = testsupport::FindFreePortBlock(0);
    fServer.DefaultPort = fPort;
  }

  void Start(std::function<void(TIdContext*)> handler) {
    fServer.OnExecute = fProbe.Around(std::move(handler));
    fServer.SetActive(true);
  }

  std::uint16_t fPort = 0;
  Probe fProbe;  // outlives the server, whose threads use it
  TIdTCPServer fServer;
};

TEST_F(IdTCPServerTest, RefusesTakenPortAndStaysInactive) {
  struct Occupant {
    const char* name;
    std::function<std::shared_ptr<void>(std::uint16_t)> occupy;
  };
  const std::vector<Occupant> occupants = {
      {"IPv4 listener",
       [](std::uint16_t p) { return std::make_shared<UniqueFd>(ForeignListener(IpFamily::kV4, p)); }},
      {"IPv6 listener",
       [](std::uint16_t p) { return std::make_shared<UniqueFd>(ForeignListener(IpFamily::kV6, p)); }},
      {"another server",
       [](std::uint16_t p) {
         auto other = std::make_shared<TIdTCPServer>();
         other->DefaultPort = p;
         other->OnExecute = Echo;
         other->SetActive(true);
         return other;
       }},
  };
  fServer.OnExecute = Echo;
  for (const Occupant& occupant : occupants) {
    SCOPED_TRACE(occupant.name);
    if (std::string(occupant.name) == "IPv6 listener" && !testsupport::HasIpv6Loopback()) continue;
    const std::uint16_t port = testsupport::FindFreePortBlock(0);
    fServer.DefaultPort = port;
    std::shared_ptr<void> holder = occupant.occupy(port);
    const std::size_t descriptors = OpenDescriptors();

    try {
      fServer.SetActive(true);
      ADD_FAILURE() << "activated on a taken port";
    } catch (const EIdCouldNotBindSocket& error) {
      EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
      EXPECT_STREQ(error.ClassName(), "EIdCouldNotBindSocket");
    }
    EXPECT_FALSE(fServer.Active());
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a half-made listener stayed open";

    // Once the port is free the same server listens on both families.
    holder.reset();
    ASSERT_NO_THROW(fServer.SetActive(true));
    EXPECT_TRUE(Echoes(port));
    fServer.SetActive(false);
  }
}

TEST_F(IdTCPServerTest, ListensAgainAtOnceAfterStopping) {
  // The handler ends the connection first, which leaves it in TIME_WAIT on
  // the server's port.
  Start([](TIdContext* context) {
    Echo(context);
    throw std::runtime_error("done");
  });
  {
    const UniqueFd client = ConnectLoopback(fPort);
    ASSERT_TRUE(SendAll(client.get(), "x"));
    EXPECT_EQ(ReadUntilEof(client.get()), Bytes{'x'});
  }
  fServer.SetActive(false);
  EXPECT_FALSE(fServer.Active());

  ASSERT_NO_THROW(fServer.SetActive(true));
  EXPECT_TRUE(fServer.Active());
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), "y"));
  EXPECT_EQ(ReadUntilEof(client.get()), Bytes{'y'});
  fServer.SetActive(false);

  TIdTCPServer next;
  next.DefaultPort = fPort;
  next.OnExecute = Echo;
  EXPECT_NO_THROW(next.SetActive(true));
}

TEST_F(IdTCPServerTest, TurnsAwayClientsBeyondMaxConnections) {
  fServer.MaxConnections = 1;
  Start(Echo);
  auto first = std::make_unique<UniqueFd>(ConnectLoopback(fPort));
  ASSERT_TRUE(SendAll(first->get(), "a"));
  ASSERT_EQ(ReadExactly(first->get(), 1), Bytes{'a'});

  const UniqueFd second = ConnectLoopback(fPort);
  ASSERT_TRUE(second.valid());
  SendAll(second.get(), "b");
  EXPECT_TRUE(ClosedByPeer(second.get()));
  EXPECT_EQ(fProbe.Connections(), 1u) << "a handler ran for the turned-away client";
  EXPECT_EQ(ContextCount(fServer), 1u);

  // The first client is still served, and once it has gone a new one is at
  // once, while its connection thread may still be on its way out.
  ASSERT_TRUE(SendAll(first->get(), "c"));
  EXPECT_EQ(ReadExactly(first->get(), 1), Bytes{'c'});
  first.reset();
  EXPECT_TRUE(Echoes(fPort));
}

// A client that closes and reconnects at once is not turned away by its own
// old connection, and what the two connections sent reaches the handler in
// order. The handler dawdles over each chunk, so the old connection is often
// still being served when the new one arrives.
TEST_F(IdTCPServerTest, ClientThatReconnectsAtOnceIsServedAfterItsOldConnection) {
  fServer.MaxConnections = 1;
  std::mutex lock;
  Bytes received;
  Start([&](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, -1, true);
    std::this_thread::sleep_for(2ms);
    std::lock_guard<std::mutex> guard(lock);
    received.insert(received.end(), chunk.begin(), chunk.end());
  });
  constexpr int kCycles = 60;
  Bytes sent;
  for (int i = 0; i < kCycles; ++i) {
    const UniqueFd client = ConnectLoopback(fPort);
    ASSERT_TRUE(client.valid());
    const Bytes bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 100)};
    ASSERT_TRUE(SendAll(client.get(), bytes));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return received.size() >= sent.size();
  }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(received, sent);
}

TEST_F(IdTCPServerTest, BoundServerRefusesClientsUntilActive) {
  fServer.OnExecute = Echo;
  ASSERT_NO_THROW(fServer.Bind());
  EXPECT_FALSE(fServer.Active());
  errno = 0;
  EXPECT_FALSE(testsupport::ConnectOnce(fPort).valid());
  EXPECT_EQ(errno, ECONNREFUSED);

  ASSERT_NO_THROW(fServer.SetActive(true));
  EXPECT_TRUE(Echoes(fPort));
  fServer.SetActive(false);

  // Bound and given up without ever accepting: the port is free again.
  ASSERT_NO_THROW(fServer.Bind());
  fServer.SetActive(false);
  TIdTCPServer other;
  other.DefaultPort = fPort;
  other.OnExecute = Echo;
  ASSERT_NO_THROW(other.SetActive(true));
  EXPECT_TRUE(Echoes(fPort));
}

TEST_F(IdTCPServerTest, StoppingEndsHandlersBlockedInReadAndJoinsThreads) {
  struct Stop {
    const char* name;
    std::function<void(std::unique_ptr<TIdTCPServer>&)> run;
  };
  const std::vector<Stop> stops = {
      {"SetActive(false)", [](std::unique_ptr<TIdTCPServer>& s) { s->SetActive(false); }},
      {"destructor", [](std::unique_ptr<TIdTCPServer>& s) { s.reset(); }},
  };
  // A sanitizer runtime starts a helper thread with the process's first
  // thread; let that happen before the count is taken.
  std::thread([] {}).join();
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    Probe probe;
    const std::size_t threads = RunningThreads();
    auto server = std::make_unique<TIdTCPServer>();
    server->DefaultPort = fPort;
    server->OnExecute = probe.Around(Echo);
    server->SetActive(true);
    const UniqueFd a = ConnectLoopback(fPort);
    const UniqueFd b = ConnectLoopback(fPort, 5s, testsupport::HasIpv6Loopback() ? IpFamily::kV6 : IpFamily::kV4);
    ASSERT_TRUE(WaitUntil([&] { return probe.inside == 2; }));

    stop.run(server);

    EXPECT_EQ(probe.inside, 0);
    for (const std::string& raised : probe.Raised()) {
      EXPECT_TRUE(raised == "EIdSocketError" || raised == "EIdConnClosedGracefully") << raised;
    }
    EXPECT_EQ(probe.Raised().size(), 2u);
    EXPECT_EQ(RunningThreads(), threads);
    EXPECT_TRUE(ClosedByPeer(a.get()));
    EXPECT_TRUE(ClosedByPeer(b.get()));
    if (server) {
      EXPECT_FALSE(server->Active());
      EXPECT_EQ(ContextCount(*server), 0u);
    }
  }
}

TEST_F(IdTCPServerTest, WritesFromAnotherThreadWhileTheHandlerReads) {
  std::mutex lock;
  TBytes received;
  Start([&](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, -1, true);
    std::lock_guard<std::mutex> guard(lock);
    received.insert(received.end(), chunk.begin(), chunk.end());
  });
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(WaitUntil([&] { return fProbe.inside == 1; }));

  // Two writers at once, with blocks larger than the socket buffers, so that
  // each send waits for the client to read: each block must arrive whole.
  constexpr std::size_t kBlock = 4 * 1024 * 1024;
  constexpr int kBlocksPerWriter = 3;
  auto writer = [&](std::uint8_t fill) {
    const TBytes block(kBlock, fill);
    for (int i = 0; i < kBlocksPerWriter; ++i) {
      auto contexts = fServer.Contexts.LockList();
      ASSERT_FALSE(contexts->empty());
      auto context = contexts->front();
      contexts.UnlockList();
      context->Connection->IOHandler->Write(block);
    }
  };
  std::thread one(writer, std::uint8_t{0x11});
  std::thread two(writer, std::uint8_t{0x22});
  // Let both writers fill the buffers and wait inside their sends.
  std::this_thread::sleep_for(100ms);
  const auto arrived = ReadExactly(client.get(), 2 * kBlocksPerWriter * kBlock, 30s);
  one.join();
  two.join();
  ASSERT_TRUE(arrived.has_value());
  int blocks[2] = {0, 0};
  for (std::size_t at = 0; at < arrived->size(); at += kBlock) {
    const std::uint8_t fill = (*arrived)[at];
    ASSERT_TRUE(fill == 0x11 || fill == 0x22);
    for (std::size_t i = at; i < at + kBlock; ++i) ASSERT_EQ((*arrived)[i], fill) << "blocks interleaved at " << i;
    ++blocks[fill == 0x22];
  }
  EXPECT_EQ(blocks[0], kBlocksPerWriter);
  EXPECT_EQ(blocks[1], kBlocksPerWriter);

  // The read that waited all along still gets the client's bytes.
  ASSERT_TRUE(SendAll(client.get(), "late"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return received == TBytes{'l', 'a', 't', 'e'};
  }));
}

TEST_F(IdTCPServerTest, WriteAfterTheConnectionEndedRaises) {
  std::shared_ptr<TIdContext> kept;
  Start(Echo);
  {
    const UniqueFd client = ConnectLoopback(fPort);
    ASSERT_TRUE(WaitUntil([&] { return ContextCount(fServer) == 1; }));
    kept = fServer.Contexts.LockList()->front();
  }
  ASSERT_TRUE(WaitUntil([&] { return ContextCount(fServer) == 0; }));
  EXPECT_THROW(kept->Connection->IOHandler->Write(TBytes{1, 2, 3}), EIdSocketError);
}

TEST_F(IdTCPServerTest, ExceptionFromHandlerEndsOnlyItsConnection) {
  const std::vector<std::pair<const char*, std::function<void()>>> throws = {
      {"EIdException", [] { throw EIdException("handler failed"); }},
      {"std::exception", [] { throw std::runtime_error("handler failed"); }},
      {"not an exception class", [] { throw 42; }},
  };
  std::atomic<std::size_t> row{0};
  Start([&](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, -1, true);
    if (chunk == TBytes{'!'}) throws[row].second();
    context->Connection->IOHandler->Write(chunk);
  });
  const UniqueFd survivor = ConnectLoopback(fPort);
  for (row = 0; row < throws.size(); ++row) {
    SCOPED_TRACE(throws[row].first);
    const UniqueFd failing = ConnectLoopback(fPort);
    ASSERT_TRUE(SendAll(failing.get(), "!"));
    EXPECT_TRUE(ClosedByPeer(failing.get()));
    ASSERT_TRUE(WaitUntil([&] { return ContextCount(fServer) == 1; }));

    ASSERT_TRUE(SendAll(survivor.get(), "ok"));
    EXPECT_EQ(ReadExactly(survivor.get(), 2), (Bytes{'o', 'k'}));
  }
  EXPECT_TRUE(fServer.Active());
}

TEST_F(IdTCPServerTest, ServesIpv6Loopback) {
  if (!testsupport::HasIpv6Loopback()) GTEST_SKIP() << "no ::1 here";
  Start(Echo);
  EXPECT_TRUE(Echoes(fPort, IpFamily::kV6));
  EXPECT_TRUE(Echoes(fPort, IpFamily::kV4));
}

TEST_F(IdTCPServerTest, PassesEveryByteValueUnchanged) {
  Start(Echo);
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), all));
  EXPECT_EQ(ReadExactly(client.get(), all.size()), all);
}

TEST_F(IdTCPServerTest, WriteTextSendsItsCharactersAndNothingForEmptyText) {
  Start([](TIdContext* context) {
    context->Connection->IOHandler->Write(std::string_view());
    context->Connection->IOHandler->Write(std::string_view("01030A"));
    context->Connection->IOHandler->Write(std::string_view());
    throw EIdException("done");
  });
  const UniqueFd client = ConnectLoopback(fPort);
  EXPECT_EQ(ReadUntilEof(client.get()), (Bytes{'0', '1', '0', '3', '0', 'A'}));
}

// ReadBytes on a stream that arrives in various pieces.
struct FramingCase {
  const char* name;
  std::vector<int> counts;      // per call; the last one repeats
  std::vector<Bytes> sends;     // separate sends by the client, then it closes
  std::vector<Bytes> expected;  // what the calls delivered, in order
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class ReadBytesFraming : public IdTCPServerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(ReadBytesFraming, DeliversWhatTheCountAsks) {
  const FramingCase& c = GetParam();
  std::mutex lock;
  std::vector<Bytes> delivered;
  std::atomic<std::size_t> calls{0};
  Start([&](TIdContext* context) {
    const std::size_t call = calls++;
    const int count = c.counts[std::min(call, c.counts.size() - 1)];
    TBytes block{0xEE};  // append=false must drop it
    context->Connection->IOHandler->ReadBytes(block, count, false);
    std::lock_guard<std::mutex> guard(lock);
    delivered.push_back(block);
  });
  UniqueFd client = ConnectLoopback(fPort);
  const int on = 1;
  setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (std::size_t i = 0; i < c.sends.size(); ++i) {
    // A pause between sends so that the pieces usually arrive apart; the
    // result must be the same when they do not.
    if (i > 0) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(SendAll(client.get(), c.sends[i]));
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return delivered.size() >= c.expected.size();
  }));
  client.reset();

  ASSERT_TRUE(WaitUntil([&] { return !fProbe.Raised().empty(); }));
  EXPECT_EQ(fProbe.Raised(), std::vector<std::string>{"EIdConnClosedGracefully"});
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(delivered, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBytesFraming,
    ::testing::Values(
        FramingCase{
            "TwoMessagesInOneSendAreReadApart", {4}, {{1, 2, 3, 4, 5, 6, 7, 8}}, {{1, 2, 3, 4}, {5, 6, 7, 8}}},
        FramingCase{"SplitMessageIsJoined", {4}, {{1, 2}, {3, 4}}, {{1, 2, 3, 4}}},
        FramingCase{"CloseInsideAMessageRaises", {4}, {{1, 2}}, {}},
        FramingCase{
            "UnlimitedReadTakesKeptBytesWithoutWaiting", {4, -1}, {{1, 2, 3, 4, 5, 6}}, {{1, 2, 3, 4}, {5, 6}}},
        FramingCase{"UnlimitedReadDeliversOneReceive", {-1}, {{'a', 'b', 'c'}}, {{'a', 'b', 'c'}}}),
    [](const ::testing::TestParamInfo<FramingCase>& row) { return std::string(row.param.name); });

TEST_F(IdTCPServerTest, ClientsThatConnectAndVanishLeaveNothingBehind) {
  Start(Echo);
  const std::size_t descriptors = OpenDescriptors();
  const std::size_t threads = RunningThreads();

  auto vanish = [](UniqueFd& client, bool reset) {
    if (reset) {
      const linger abort{1, 0};
      setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    client.reset();
  };
  // Waves that fit the backlog of 15: a client that a full backlog drops
  // would only wait for its own retry, a second later. In each wave some
  // clients vanish before they are accepted, the rest once they are served,
  // with an orderly close or a reset.
  constexpr int kWaves = 200;
  constexpr int kEarly = 5;
  constexpr int kServed = 10;
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int i = 0; i < kEarly; ++i) {
      UniqueFd client = ConnectLoopback(fPort);
      ASSERT_TRUE(client.valid());
      vanish(client, i % 2 == 0);
    }
    std::vector<UniqueFd> served;
    for (int i = 0; i < kServed; ++i) {
      served.push_back(ConnectLoopback(fPort));
      ASSERT_TRUE(SendAll(served.back().get(), "x"));
    }
    for (std::size_t i = 0; i < served.size(); ++i) {
      ASSERT_EQ(ReadExactly(served[i].get(), 1), Bytes{'x'}) << "wave " << wave;
      vanish(served[i], i % 2 == 0);
    }
  }

  EXPECT_TRUE(WaitUntil([&] { return ContextCount(fServer) == 0; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == descriptors && RunningThreads() == threads; }, 30s))
      << OpenDescriptors() << " descriptors (was " << descriptors << "), " << RunningThreads() << " threads (was "
      << threads << ")";
  EXPECT_TRUE(Echoes(fPort));
}

TEST_F(IdTCPServerTest, TurnsClientAwayWhileOutOfDescriptorsAndRecovers) {
  Start(Echo);
  UniqueFd refused(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  struct LimitRestorer {
    rlimit original{};
    LimitRestorer() { getrlimit(RLIMIT_NOFILE, &original); }
    ~LimitRestorer() { setrlimit(RLIMIT_NOFILE, &original); }
  };
  {
    // Fill every free descriptor number below a limit just above the ones in
    // use, so the server's next accept fails with EMFILE.
    const LimitRestorer restorer;
    std::vector<UniqueFd> fillers;
    rlimit tight = restorer.original;
    tight.rlim_cur = OpenDescriptors() + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.emplace_back(fd);
    const int filled = errno;
    ASSERT_EQ(filled, EMFILE);

    ASSERT_EQ(connect(refused.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(ClosedByPeer(refused.get()));
  }
  EXPECT_EQ(fProbe.Connections(), 0u);
  EXPECT_TRUE(Echoes(fPort));
}

}  // namespace

namespace {

// The accepted (server-side) socket in this process of a loopback client
// connected to `serverPort`, found by its peer address; -1 when none.
int AcceptedSocketOf(int client, std::uint16_t serverPort) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET)
      continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (ntohs(local.sin_port) == serverPort && peer.sin_port == mine.sin_port) return fd;
  }
  return -1;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST_F(IdTCPServerTest, AcceptedConnectionsGetTheKeepAliveTimings) {
  fServer.KeepAlive = platform::KeepAlive{7, 3, 4};
  Start(Echo);
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), "a"));
  ASSERT_EQ(ReadExactly(client.get(), 1), Bytes{'a'});
  const int accepted = AcceptedSocketOf(client.get(), fPort);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(IntOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), 7);
  EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPCNT), 4);
}

TEST_F(IdTCPServerTest, NoKeepAliveUnlessAsked) {
  Start(Echo);
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), "a"));
  ASSERT_EQ(ReadExactly(client.get(), 1), Bytes{'a'});
  const int accepted = AcceptedSocketOf(client.get(), fPort);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(IntOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 0);
}

// A client that vanishes without FIN: the first probe after the idle time
// meets a reset, the handler's read fails and the connection's slot is free.
TEST_F(IdTCPServerTest, KeepAliveEndsTheConnectionOfAVanishedClient) {
  fServer.MaxConnections = 1;
  fServer.KeepAlive = platform::KeepAlive{1, 1, 2};
  Start(Echo);
  UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), "a"));
  ASSERT_EQ(ReadExactly(client.get(), 1), Bytes{'a'});
  if (!VanishWithoutFin(client)) GTEST_SKIP() << "TCP_REPAIR needs CAP_NET_ADMIN";
  ASSERT_TRUE(WaitUntil([&] { return ContextCount(fServer) == 0; }, 10s));
  EXPECT_EQ(fProbe.Raised().size(), 1u);
  EXPECT_TRUE(Echoes(fPort));
}

}  // namespace

// A handler's setup and tidy-up bracket each connection: with one slot, a
// client that reconnects at once meets a connection that was tidied up
// after its predecessor, never one that overlaps it, and the greeting that
// OnConnect sends arrives before anything else.
TEST_F(IdTCPServerTest, ConnectAndDisconnectHooksBracketEachConnectionInTurn) {
  fServer.MaxConnections = 1;
  std::mutex lock;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
  };
  fServer.OnConnect = [&](TIdContext* context) {
    note("connect");
    context->Connection->IOHandler->Write(std::string_view("hi"));
  };
  fServer.OnDisconnect = [&](TIdContext*) { note("disconnect"); };
  Start(Echo);
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) {
    const UniqueFd client = ConnectLoopback(fPort);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(SendAll(client.get(), "x"));
    const auto answer = ReadExactly(client.get(), 3);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Bytes{'h', 'i', 'x'}));
  }
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return events.size() == 2 * kCycles;
  }));
  std::lock_guard<std::mutex> guard(lock);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], i % 2 == 0 ? "connect" : "disconnect") << "event " << i;
  }
}

TEST_F(IdTCPServerTest, ConnectHookThatRaisesEndsTheConnectionAndIsTidiedUp) {
  std::atomic<int> disconnects{0};
  fServer.OnConnect = [](TIdContext*) { throw EIdException("refused"); };
  fServer.OnDisconnect = [&](TIdContext*) { ++disconnects; };
  Start(Echo);
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(client.valid());
  const auto rest = ReadUntilEof(client.get());
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }));
  EXPECT_EQ(fProbe.Connections(), 0u);
}

// How a client's stream ended: read until the end, telling the orderly end
// (the peer's FIN) from a reset.
enum class StreamEnd { kEof, kReset, kOther, kStillOpen };

StreamEnd ReadToTheEnd(int fd, Bytes& received, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return StreamEnd::kStillOpen;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      received.insert(received.end(), chunk, chunk + n);
    } else if (n == 0) {
      return StreamEnd::kEof;
    } else {
      return errno == ECONNRESET ? StreamEnd::kReset : StreamEnd::kOther;
    }
  }
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A newcomer takes the one slot from a client that is still there: it is
// served at once with every byte it sent from the start, the old client's
// stream ends in order, and the hook names both.
TEST_F(IdTCPServerTest, TakeOverServesTheNewcomerAndEndsTheOldConnection) {
  fServer.MaxConnections = 1;
  fServer.TakeOver = true;
  std::mutex lock;
  std::vector<std::string> takenOver;
  fServer.OnTakeOver = [&](TIdContext* newcomer, TIdContext* replaced) {
    std::lock_guard<std::mutex> guard(lock);
    takenOver.push_back(newcomer->PeerAddress + " replaces " + replaced->PeerAddress);
  };
  Start(Echo);
  const UniqueFd first = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(first.get(), "a"));
  ASSERT_EQ(ReadExactly(first.get(), 1), Bytes{'a'});

  const UniqueFd second = ConnectLoopback(fPort);
  Bytes payload;
  for (int i = 0; i < 20000; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(SendAll(second.get(), payload));
  EXPECT_EQ(ReadExactly(second.get(), payload.size()), payload);

  Bytes rest;
  EXPECT_EQ(ReadToTheEnd(first.get(), rest), StreamEnd::kEof);
  EXPECT_TRUE(rest.empty());
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(takenOver, std::vector<std::string>{"127.0.0.1:" + std::to_string(LocalPort(second.get())) +
                                                  " replaces 127.0.0.1:" + std::to_string(LocalPort(first.get()))});
  }
  EXPECT_EQ(ContextCount(fServer), 1u);
  EXPECT_EQ(fProbe.Connections(), 2u);
}

// A connection that ends with bytes of its client unread ends for the client
// with everything the server sent and then the end of the stream, never a
// reset (which would throw away what is still on its way): whether the
// handler gives up, the server turns the client away or the server stops.
TEST_F(IdTCPServerTest, ClosingWithClientBytesUnreadEndsTheStreamWithoutReset) {
  struct Case {
    const char* name;
    int maxConnections;
    bool stopServer;
  };
  const Case cases[] = {
      {"handler ends", 0, false},
      {"turned away", 1, false},
      {"server stops", 0, true},
  };
  // More than the client's receive buffer takes while it does not read, so
  // that part of it waits in the server's send queue when it closes.
  const Bytes answer(512 * 1024, 'a');
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> answered{false};
    TIdTCPServer server;
    server.DefaultPort = fPort;
    server.MaxConnections = row.maxConnections;
    // Takes one receive, answers, and ends the connection with the rest of
    // what the client sent unread; or, with the server to stop or a client
    // to turn away, keeps it and waits for more.
    server.OnExecute = [&](TIdContext* context) {
      TBytes some;
      context->Connection->IOHandler->ReadBytes(some, -1, true);
      context->Connection->IOHandler->Write(answer);
      answered = true;
      if (row.stopServer || row.maxConnections == 1) {
        TBytes more;
        context->Connection->IOHandler->ReadBytes(more, 1 << 30, true);
      }
      throw EIdException("done");
    };
    server.SetActive(true);
    UniqueFd holder;
    if (row.maxConnections == 1) {
      holder = ConnectLoopback(fPort);
      ASSERT_TRUE(SendAll(holder.get(), "h"));
      ASSERT_TRUE(ReadExactly(holder.get(), answer.size()));
    }
    const UniqueFd client = ConnectLoopback(fPort);
    ASSERT_TRUE(SendAll(client.get(), Bytes(100000, 'x')));
    if (row.stopServer) {
      ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
      server.SetActive(false);
    } else {
      std::this_thread::sleep_for(100ms);  // the server has closed meanwhile
    }
    Bytes received;
    EXPECT_EQ(ReadToTheEnd(client.get(), received), StreamEnd::kEof);
    EXPECT_EQ(received.size(), row.maxConnections == 1 ? 0u : answer.size());
    server.SetActive(false);
  }
}

// The read before the close is bounded: a client that never ends its side
// and keeps sending does not hold up a stopping server.
TEST_F(IdTCPServerTest, StoppingBesideAClientThatNeverStopsSendingEndsInTime) {
  Start([](TIdContext* context) {
    TBytes chunk;
    context->Connection->IOHandler->ReadBytes(chunk, 1, true);
    // Reads nothing more: what the client sends from now on waits unread.
    while (context->Connection->IOHandler->PeerGone() == false) std::this_thread::sleep_for(5ms);
  });
  const UniqueFd client = ConnectLoopback(fPort);
  ASSERT_TRUE(SendAll(client.get(), "x"));
  ASSERT_TRUE(WaitUntil([&] { return fProbe.inside == 1; }));
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    const Bytes burst(4096, 'y');
    while (sending) {
      if (send(client.get(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  fServer.SetActive(false);
  const auto took = std::chrono::steady_clock::now() - started;
  sending = false;
  sender.join();
  // A generous upper bound: the read before the close is limited to a
  // fraction of a second, and without a limit this would never end.
  EXPECT_LT(took, 5s);
  Bytes received;
  EXPECT_EQ(ReadToTheEnd(client.get(), received), StreamEnd::kEof);
}
