// The open and app stand-ins driven directly, the way the command-line tool drives them.

#include "platform/base/LocalSocketAddress.h"
#include "platform/urlhandler/UrlHandlerChannel.h"
#include "standins/app/ReceiptMessages.h"
#include "standins/app/UrlHandlerServer.h"
#include "tests/support/AppStandin.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/Patience.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the opener and the app as real processes and judges them from outside: exit status,
// output streams, published JSON values, and the socket and log files. Tests on the fixture begin
// with a running app, while the plain tests build their own AppStandin because the home, socket or
// log path must be prepared before anything starts. A request goes in as a URL through the opener,
// and its answer is read back from the published receipt, whose requestID ties the two together.
// Where the app may still be working after the opener returns, the tests poll with a deadline.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.start()) << app.errorOutput(); }

    /// Opens `url` and returns the receipt published for `id`.
    json request(const std::string& url, const std::string& id) {
        const auto result = app.open({"-g", url});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const auto receipt = app.published("externalCommandReceipt");
        // The receipt is one slot that the next answer overwrites, so a different requestID means
        // an older answer is still there. The null JSON returned then equals no expected receipt,
        // so the caller's comparison fails too.
        if (!receipt || receipt->value("requestID", "") != id) {
            ADD_FAILURE() << "no receipt for " << id;
            return json();
        }
        return *receipt;
    }
    // Builds the whole object, so comparing with == also rejects a receipt with extra keys.
    // Receipts that carry a "value", as for an acquired lease, therefore have to be checked field
    // by field.
    static json receipt(const std::string& id, bool success, std::string_view message) {
        return json{{"requestID", id}, {"success", success}, {"message", message}};
    }
    // A status that is not published becomes null JSON. Indexing that temporary yields null, which
    // equals neither true nor false, so a missing status fails the expectation instead of ending
    // the test program.
    json status() { return app.published("externalSessionStatus").value_or(json()); }
    /// The app still answers: a show request gets its receipt.
    void expectServing() {
        EXPECT_EQ(request("orvanta://show?request=ALIVE", "ALIVE"),
                  receipt("ALIVE", true, receipt::shown));
    }

    AppStandin app;
};

TEST(OpenStandin, RefusesOtherUsesWithItsUsageLine) {
    AppStandin app;
    // Several entries have the right number of arguments and still must be refused: {"-g", "-a"}
    // is as long as -g URL, but -a is not taken for a URL, and the entry with "" is as long as the
    // full -a form but names no bundle. The last one has a bundle and no URL.
    const std::vector<std::vector<std::string>> uses = {
        {},
        {"orvanta://show?request=A"},
        {"-g"},
        {"-g", "-a"},
        {"-g", "-a", "", "orvanta://show?request=A"},
        {"-g", "-g", "orvanta://show?request=A"},
        {"-x", "orvanta://show?request=A"},
        {"-g", "orvanta://show?request=A", "extra"},
        {"-g", "-a", "/Applications/Orvanta.app"},
    };
    for (const auto& use : uses) {
        const auto result = app.open(use);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "usage: open -g [-a BUNDLE] URL\n");
        EXPECT_EQ(result.status, 1);
    }
}

/// A socket at the app's path that takes connections and never answers, like a hung app.
class HungApp {
public:
    explicit HungApp(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        const sockaddr_un address = localSocketAddress(path);
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        // Listening is enough for the kernel to complete connections into the backlog. As nothing
        // calls accept(), the opener can connect and send its URL, but no answer ever comes back.
        EXPECT_EQ(::listen(listening_, 16), 0);
    }
    ~HungApp() { ::close(listening_); }
    // The object owns its descriptor; a copy would close the same number a second time.
    HungApp(const HungApp&) = delete;
    HungApp& operator=(const HungApp&) = delete;

private:
    int listening_ = -1;
};

TEST(OpenStandin, ReturnsOnceTheUrlIsHandedOverEvenWhenTheAppNeverAnswers) {
    AppStandin app;
    const HungApp hung(app.socketPath());
    // The steady clock cannot jump when the system time is set, which would distort the two bounds
    // checked below.
    const auto started = std::chrono::steady_clock::now();
    const auto result = app.open({"-g", "orvanta://show?request=A"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(took, 250ms) << "the answer is worth a short wait";
    EXPECT_LT(took, 4000ms) << "well short of waiting for an answer that never comes";
}

/// Whether the receipt for `id` is published within five seconds: a freshly started app may
/// answer after the opener's short wait.
bool receiptArrives(const AppStandin& app, const std::string& id) {
    // Gives an empty string while there is no receipt or it is not an object, so polling simply
    // goes on; value() would throw on JSON that is not an object.
    const auto publishedID = [&app] {
        const auto receipt = app.published("externalCommandReceipt");
        return receipt && receipt->is_object() ? receipt->value("requestID", "") : "";
    };
    return eventually([&] { return publishedID() == id; }, 5s);
}

TEST(OpenStandin, StartsTheAppDetachedWhenNoneListens) {
    AppStandin app;
    const auto result = app.open({"-g", "orvanta://start?request=L1&minutes=5"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(receiptArrives(app, "L1"));
    // The request succeeds although the sleep lock cannot be held, so the expected text is what
    // notKeptAwake makes of the plain sentence.
    EXPECT_EQ(app.published("externalCommandReceipt"),
              (json{{"requestID", "L1"},
                    {"success", true},
                    {"message", notKeptAwake("Keep-awake session started for 5 minutes.")}}));
    // The opener launched this app, not start(), so its pid has to come from the published status.
    // It must be positive before getsid() is asked, because getsid(0) would report on the test
    // program itself.
    const pid_t launched = app.publishedPid();
    ASSERT_GT(launched, 0);
    // A session ID equals the pid only for the process that created the session with setsid(), so
    // equality shows the app has left the session of the opener.
    EXPECT_EQ(::getsid(launched), launched) << "the app leads a session of its own";
    const std::string logged = test::fileText(app.logPath()).value_or("");
    EXPECT_NE(logged.find("orvanta-app: listening on " + app.socketPath().string() + "\n"),
              std::string::npos)
        << logged;

    // The next request goes to the app that is running now.
    EXPECT_EQ(app.open({"-g", "orvanta://show?request=L2"}).status, 0);
    // The same pid after a second request shows that the opener found the listening app and did
    // not launch another.
    EXPECT_EQ(app.publishedPid(), launched);
    EXPECT_TRUE(app.stopLaunchedApp());
    // An orderly stop removes the socket file, unlike the kill in the next test.
    EXPECT_FALSE(std::filesystem::exists(app.socketPath()));
}

TEST(OpenStandin, ASocketLeftByACrashedAppCountsAsNobodyListening) {
    AppStandin app;
    ASSERT_TRUE(app.start()) << app.errorOutput();
    const pid_t crashed = app.pid();
    // SIGKILL cannot be caught, so the app gets no chance to remove its socket. The status follows
    // the shell convention: 128 + 9 = 137.
    EXPECT_EQ(app.stopWith(SIGKILL), 128 + SIGKILL);
    // The leftover file is the point of this test: connecting to it is refused, whereas a missing
    // path fails as not found. Without this check the test could pass by merely repeating the case
    // where no app ever ran. lstat() looks at the path itself and follows no link.
    struct stat left {};
    ASSERT_EQ(::lstat(app.socketPath().c_str(), &left), 0) << "a crash leaves the socket file";
    ASSERT_TRUE(S_ISSOCK(left.st_mode));

    const auto result = app.open({"-g", "orvanta://start?request=C1&minutes=5"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(receiptArrives(app, "C1"));
    // Read only after the receipt for C1 has arrived. Before that, the published status could
    // still be the one the killed app left behind.
    const pid_t launched = app.publishedPid();
    EXPECT_GT(launched, 0);
    EXPECT_NE(launched, crashed);
    EXPECT_TRUE(app.stopLaunchedApp());
}

/// Whether anything is waiting to be read from `fifo` (open for reading, without blocking).
bool holdsData(int fifo) {
    char byte = 0;
    return ::read(fifo, &byte, 1) > 0;
}

TEST(OpenStandin, AFifoAtTheLogPathHoldsNothingUpAndGetsNoLog) {
    // Both cases matter because opening a FIFO for writing depends on its reader: with none, a
    // blocking open waits and a non-blocking one fails, while with one the open succeeds and data
    // could be written.
    for (const bool readerWaiting : {false, true}) {
        SCOPED_TRACE(readerWaiting ? "someone reads the FIFO" : "nobody reads the FIFO");
        AppStandin app;
        std::filesystem::create_directories(app.logPath().parent_path());
        ASSERT_EQ(::mkfifo(app.logPath().c_str(), 0600), 0);
        // O_NONBLOCK lets the read end open at once although no writer exists. O_CLOEXEC keeps the
        // descriptor out of the programs started below, where an inherited copy would itself count
        // as a reader.
        const int reader =
            readerWaiting ? ::open(app.logPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

        ProgramOptions options = app.options();
        // Turns an opener that hangs on the FIFO into a timedOut result, so the test fails instead
        // of blocking the whole run.
        options.timeout = 10s;
        const auto result = runProgram(
            libexecPath("open"), {"open", "-g", "orvanta://start?request=F1&minutes=5"}, options);
        EXPECT_FALSE(result.timedOut) << "the opener waited on the FIFO";
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(receiptArrives(app, "F1"));
        struct stat log {};
        ASSERT_EQ(::lstat(app.logPath().c_str(), &log), 0);
        EXPECT_TRUE(S_ISFIFO(log.st_mode)) << "the FIFO is left as it was";
        if (reader >= 0) {
            EXPECT_FALSE(holdsData(reader)) << "a FIFO is no log";
            ::close(reader);
        }
        EXPECT_TRUE(app.stopLaunchedApp());
    }
}

/// The launched app's value of `name`, from its environment as it was started.
std::optional<std::string> environmentValue(pid_t pid, const std::string& name) {
    std::ifstream stream("/proc/" + std::to_string(pid) + "/environ");
    std::string entry;
    while (std::getline(stream, entry, '\0')) {
        // The "=" belongs to the prefix so that a longer variable name starting with the same
        // letters does not match.
        if (entry.starts_with(name + "=")) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

TEST(OpenStandin, TheLaunchedAppGetsTheUsersSessionBus) {
    // What lies at the path "bus" in the runtime folder: a socket of the current user, nothing, a
    // regular file, or a socket handed to another user.
    enum class Bus { socket, none, file, foreignSocket };
    // One start of the app. `given` is the opener's own bus address, where nullopt means unset and
    // "" means set but empty. `derived` says that the app must receive an address made from the
    // runtime folder; otherwise it must receive `given` unchanged, or no address.
    struct Case {
        const char* name;
        std::optional<std::string> given;
        Bus bus;
        bool runtimeDirectorySet;
        bool derived;
    };
    const Case cases[] = {
        {.name = "an address the opener was given is passed on",
         .given = "unix:path=/given",
         .bus = Bus::socket,
         .runtimeDirectorySet = true,
         .derived = false},
        {.name = "no address: the user's bus socket is named",
         .given = std::nullopt,
         .bus = Bus::socket,
         .runtimeDirectorySet = true,
         .derived = true},
        {.name = "an empty address counts as none",
         .given = "",
         .bus = Bus::socket,
         .runtimeDirectorySet = true,
         .derived = true},
        {.name = "no address and no bus socket",
         .given = std::nullopt,
         .bus = Bus::none,
         .runtimeDirectorySet = true,
         .derived = false},
        {.name = "a file that is not a socket",
         .given = std::nullopt,
         .bus = Bus::file,
         .runtimeDirectorySet = true,
         .derived = false},
        {.name = "a socket of another user",
         .given = std::nullopt,
         .bus = Bus::foreignSocket,
         .runtimeDirectorySet = true,
         .derived = false},
        {.name = "no runtime folder",
         .given = std::nullopt,
         .bus = Bus::socket,
         .runtimeDirectorySet = false,
         .derived = false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.bus == Bus::foreignSocket && ::geteuid() != 0) {
            continue; // only root can give a socket to another user
        }
        // A new home for each case, so that the opener finds no running app and has to launch one
        // with this case's environment.
        AppStandin app;
        // Characters that mean something in a bus address must reach it escaped.
        const auto runtime = app.home() / "run time;x=1";
        std::filesystem::create_directory(runtime);
        const auto bus = runtime / "bus";
        if (testCase.bus == Bus::file) {
            std::ofstream(bus).put('x');
        } else if (testCase.bus != Bus::none) {
            const sockaddr_un address = localSocketAddress(bus);
            // bind() creates the socket file and the file outlives the close() below. Nothing
            // listens on it at any time, so these cases turn on the file's type and owner, not on
            // a bus that answers.
            const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                      0);
            ::close(bound);
            if (testCase.bus == Bus::foreignSocket) {
                ASSERT_EQ(::lchown(bus.c_str(), 65534, 65534), 0);
            }
        }
        ProgramOptions options = app.options();
        options.env.erase("DBUS_SESSION_BUS_ADDRESS");
        // The test program's own session may have a bus address, which must not leak into a case
        // that has none. Where the case gives an address, the name is both listed here and set in
        // env, so the test counts on env winning.
        options.unsetEnv.push_back("DBUS_SESSION_BUS_ADDRESS");
        if (testCase.given) {
            options.env["DBUS_SESSION_BUS_ADDRESS"] = *testCase.given;
        }
        // In the case without a runtime folder the bus socket still exists on disk; only the
        // variable that leads to it is missing, so no address may be derived.
        if (testCase.runtimeDirectorySet) {
            options.env["XDG_RUNTIME_DIR"] = runtime.string();
        } else {
            options.env.erase("XDG_RUNTIME_DIR");
            options.unsetEnv.push_back("XDG_RUNTIME_DIR");
        }
        const auto result =
            runProgram(libexecPath("open"), {"open", "-g", "orvanta://show?request=B1"}, options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        ASSERT_TRUE(receiptArrives(app, "B1"));
        std::optional<std::string> expected = testCase.given;
        if (testCase.derived) {
            // Expected escapes for "run time;x=1": the space becomes %20, ";" becomes %3b and "="
            // becomes %3d, in lower-case hex, while slashes stay. The home path is put in as it
            // is, so it must contain no character that needs escaping.
            expected = "unix:path=" + app.home().string() + "/run%20time%3bx%3d1/bus";
        } else if (expected && expected->empty()) {
            expected.reset();
        }
        EXPECT_EQ(environmentValue(app.publishedPid(), "DBUS_SESSION_BUS_ADDRESS"), expected);
        EXPECT_TRUE(app.stopLaunchedApp());
    }
}

TEST(OpenStandin, SaysWhyWhenNoAppCanBeStarted) {
    AppStandin app;
    // A file where the app's folder belongs: the app cannot listen and ends at once.
    std::filesystem::create_directories(app.socketPath().parent_path().parent_path());
    { std::ofstream blocker(app.socketPath().parent_path()); }
    const auto result = app.open({"-g", "orvanta://show?request=A"});
    EXPECT_EQ(result.out, "");
    // The app's early end is noticed and its exit status passed on, together with the log path, so
    // the user learns more than that nothing answered.
    EXPECT_EQ(result.err, "open: Orvanta is not running and could not be started (orvanta-app "
                          "ended with status 1; see " +
                              app.logPath().string() + ").\n");
    EXPECT_EQ(result.status, 1);
}

TEST(OpenStandin, TheAppItStartsHoldsNoDescriptorOfTheOpenersCaller) {
    AppStandin app;
    int ends[2];
    // With O_CLOEXEC the test's own two descriptors do not reach the started programs. The copy
    // deliberately passed as descriptor 3 is then the only one that could end up in the app.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ProgramOptions options = app.options();
    options.descriptor3 = ends[1];
    const auto result = runProgram(libexecPath("open"),
                                   {"open", "-g", "orvanta://start?request=F1&minutes=5"}, options);
    ::close(ends[1]);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_TRUE(receiptArrives(app, "F1"));
    // The app must be known to have started: if none were running, the end of file checked below
    // would prove nothing.
    ASSERT_GT(app.publishedPid(), 0) << "an app was started";
    // The opener has exited and the app runs: nobody holds the write end any more.
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    char byte = 0;
    // A pipe reports end of file (0) only when every write end is closed. If a process still held
    // one, the non-blocking read would give -1 instead.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the app holds the caller's descriptor 3";
    ::close(ends[0]);
    EXPECT_TRUE(app.stopLaunchedApp());
}

TEST_F(StandinTest, PublishesItsStateFromTheStart) {
    // Equality on the whole object also shows what an idle app leaves out: no startedAt, no
    // deadline and no pauseReason.
    EXPECT_EQ(status(), (json{{"processIdentifier", app.pid()},
                              {"active", false},
                              {"preventingSleep", false},
                              {"automatic", false},
                              {"keepDisplayOn", false},
                              {"profile", "custom"},
                              {"reasons", json::array()}}));
    // Before any request the leases are published as an empty list, whereas the receipt is absent
    // altogether.
    EXPECT_EQ(app.published("externalWakeLeases"), json::array());
    EXPECT_FALSE(app.published("externalCommandReceipt"));

    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat(app.socketPath().parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(app.socketPath().c_str(), &socket), 0);
    // The mask drops the file type bits and keeps the permissions. Folder and socket are open to
    // their owner alone, so other ordinary users cannot reach the app through them.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);
}

// The steps share one app and build on each other: the session started first is extended, then
// stopped, and the later refusals need exactly the state the step before them left.
TEST_F(StandinTest, CarriesOutSessionRequests) {
    // The -a form, as the tool sends it from inside a bundle, is handed over the same way.
    const auto handed =
        app.open({"-g", "-a", "/Applications/Orvanta.app",
                  "orvanta://start?request=S1&minutes=030&profile=work&display=on"});
    EXPECT_EQ(handed.status, 0);
    EXPECT_EQ(app.published("externalCommandReceipt"),
              receipt("S1", true, notKeptAwake("Keep-awake session started for 30 minutes.")));
    auto session = status();
    EXPECT_EQ(session["active"], true);
    // No bus is reachable here, so the lock cannot be held and the status says why.
    EXPECT_EQ(session["preventingSleep"], false);
    EXPECT_TRUE(session["pauseReason"].is_string() && !session["pauseReason"].empty()) << session;
    EXPECT_EQ(session["automatic"], false);
    EXPECT_EQ(session["keepDisplayOn"], true);
    EXPECT_EQ(session["profile"], "work");
    ASSERT_TRUE(session["deadline"].is_number() && session["startedAt"].is_number());
    // minutes=030 is read as decimal in spite of its leading zero: 30 * 60 = 1800 seconds. Read as
    // octal it would be 24 minutes, or 1440 seconds.
    EXPECT_DOUBLE_EQ(session["deadline"].get<double>() - session["startedAt"].get<double>(), 1800);
    // Published times count seconds from the start of 2001 in UTC. The constant is the Unix time
    // of that moment, so subtracting it puts the current time on the same scale.
    const double now2001 =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        978307200.0;
    EXPECT_NEAR(session["startedAt"].get<double>(), now2001, 5.0);

    EXPECT_EQ(request("orvanta://extend?request=E1&minutes=15", "E1"),
              receipt("E1", true, notKeptAwake("Keep-awake session extended by 15 minutes.")));
    const auto extended = status();
    // The extension moves the deadline and leaves startedAt alone: 1800 + 15 * 60 = 2700 seconds.
    EXPECT_DOUBLE_EQ(extended["deadline"].get<double>() - extended["startedAt"].get<double>(),
                     2700);

    EXPECT_EQ(request("orvanta://stop?request=P1", "P1"), receipt("P1", true, receipt::stopped));
    EXPECT_EQ(status()["active"], false);
    // With no session, extend is a failure but a second stop still counts as success, since the
    // state it asks for is already reached.
    EXPECT_EQ(request("orvanta://extend?request=E2&minutes=5", "E2"),
              receipt("E2", false, receipt::noSessionToExtend));
    EXPECT_EQ(request("orvanta://stop?request=P2", "P2"),
              receipt("P2", true, receipt::nothingToStop));

    EXPECT_EQ(request("orvanta://toggle?request=T1", "T1"),
              receipt("T1", true, notKeptAwake(std::string(receipt::startedIndefinitely))));
    session = status();
    EXPECT_EQ(session["active"], true);
    // A session started by toggle has no end, so the key is left out rather than published as
    // null. That is also why the following extend is refused: there is no deadline to move.
    EXPECT_FALSE(session.contains("deadline"));
    EXPECT_EQ(request("orvanta://extend?request=E3&minutes=5", "E3"),
              receipt("E3", false, receipt::cannotExtendIndefinite));
    EXPECT_EQ(request("orvanta://toggle?request=T2", "T2"), receipt("T2", true, receipt::stopped));
    EXPECT_EQ(status()["active"], false);
    expectServing();
}

TEST_F(StandinTest, AnswersEveryBadRequestWithAFailureReceiptAndKeepsServing) {
    // Each URL breaks one rule: %G0 is no hex escape, "Work" differs from the accepted "work" only
    // in case, 1441 is one minute more than a day, and "minutes" given twice is refused rather
    // than resolved. Where the text is not a receipt constant, the message names the offending
    // item.
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"http://start?request=B1&minutes=5", std::string(receipt::notOrvantaUrl)},
        {"orvanta://start/x?request=B1", std::string(receipt::malformedUrl)},
        {"orvanta://start?request=B1&minutes=%G0", std::string(receipt::malformedUrl)},
        {"orvanta://frob?request=B1", "Unknown request: frob."},
        {"orvanta://start?request=B1", "Missing item: minutes."},
        {"orvanta://start?request=B1&minutes=1441", std::string(receipt::badMinutesStart)},
        {"orvanta://start?request=B1&minutes=5&profile=Work", std::string(receipt::badProfile)},
        {"orvanta://start?request=B1&minutes=5&display=dim", std::string(receipt::badDisplay)},
        {"orvanta://start?request=B1&minutes=5&minutes=6", "Item given more than once: minutes."},
        {"orvanta://stop?request=B1&now=1", "Unknown item: now."},
        {"orvanta://extend?request=B1&minutes=0", std::string(receipt::badMinutesExtend)},
        {"orvanta://lease-acquire?request=B1&name=&ttl=60", std::string(receipt::badName)},
        {"orvanta://lease-acquire?request=B1&name=x&ttl=30", std::string(receipt::badTtl)},
        {"orvanta://lease-acquire?request=B1&name=x&ttl=60&pid=-4", std::string(receipt::badPid)},
        {"orvanta://lease-release?request=B1&id=NOPE", std::string(receipt::leaseNotFound)},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        // A fresh identifier each time, so that every receipt is known to be new.
        const std::string id = "B" + std::to_string(++round);
        std::string url = testCase.url;
        // "request=B1" is 10 characters long; in the third round it becomes "request=B3". Each URL
        // in the table must contain it, because replace() throws when find() returns npos.
        url.replace(url.find("request=B1"), 10, "request=" + id);
        EXPECT_EQ(request(url, id), receipt(id, false, testCase.message));
    }
    EXPECT_EQ(status()["active"], false) << "no failed request changed the state";
    EXPECT_EQ(app.published("externalWakeLeases"), json::array());
    expectServing();
}

TEST_F(StandinTest, RequestsWithoutAnIdentifierChangeNothingAndGetNoReceipt) {
    // Leaves a receipt with the known identifier ALIVE. If it is still there after each bad URL,
    // no answer was published for that URL.
    expectServing();
    for (const std::string url : {"orvanta://start?minutes=5", "orvanta://start?request=&minutes=5",
                                  "orvanta://start", "not a url at all", ""}) {
        SCOPED_TRACE(url);
        const auto result = app.open({"-g", url});
        // The opener reports success even so: the URL was handed over, and whether it makes sense
        // is for the app to judge.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(app.published("externalCommandReceipt")->value("requestID", ""), "ALIVE");
        EXPECT_EQ(status()["active"], false);
    }
    expectServing();
}

/// A raw client of the URL handler socket, for input that the opener would never send.
int connectRaw(const std::filesystem::path& path) {
    const sockaddr_un address = localSocketAddress(path);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
              0);
    return descriptor;
}

TEST_F(StandinTest, OversizedOrBrokenFramesAreDroppedWithoutHarm) {
    // A frame that announces more than the app takes is closed without an answer.
    int raw = -1;
    // One length is just over the limit and the other is the largest positive signed 32-bit value,
    // which would be ruinous if the app set memory aside before checking it.
    for (const std::uint32_t length : {maximumUrlLength + 1, 0x7fffffffu}) {
        raw = connectRaw(app.socketPath());
        std::string header;
        for (int shift = 0; shift < 32; shift += 8) {
            // The length goes out with its lowest byte first: 0x7fffffff becomes ff ff ff 7f.
            header += static_cast<char>((length >> shift) & 0xff);
        }
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error; otherwise SIGPIPE
        // would end the test program.
        ASSERT_EQ(::send(raw, header.data(), 4, MSG_NOSIGNAL), 4);
        char answer = 0;
        // Blocks until the app acts. A result of 0 means that it closed the connection without
        // sending a single byte.
        EXPECT_EQ(::recv(raw, &answer, 1, 0), 0);
        ::close(raw);
    }

    // Half a frame, then the client goes away; and a client that sends nothing at all.
    raw = connectRaw(app.socketPath());
    // Twelve bytes are less than the whole frame, so the app has to give up when the client
    // leaves. The cut URL would have started a session, which is why the status is checked to be
    // inactive at the end.
    const std::string half = urlFrame("orvanta://start?request=H&minutes=5").substr(0, 12);
    ASSERT_EQ(::send(raw, half.data(), half.size(), MSG_NOSIGNAL), 12);
    ::close(raw);
    // Kept open across the next request to show that a client which sends nothing does not hold up
    // the others.
    const int silent = connectRaw(app.socketPath());

    // The longest URL that fits is still served, while the silent client waits.
    std::string longest = "orvanta://show?request=LONG&pad=";
    // Fills the URL up to exactly maximumUrlLength. The complaint about "pad" shows that the frame
    // was accepted and the URL parsed, since an oversized frame gets no receipt.
    longest += std::string(maximumUrlLength - longest.size(), 'x');
    EXPECT_EQ(request(longest, "LONG"), receipt("LONG", false, "Unknown item: pad."));
    ::close(silent);
    EXPECT_EQ(status()["active"], false);
    expectServing();
}

TEST_F(StandinTest, RequestsQueuedBehindAFullHouseAreServedOnceItsConnectionsEnd) {
    // Clients that send nothing take every place the app reads at once; the requests after them
    // wait in the listening queue.
    std::vector<int> silent;
    for (std::size_t i = 0; i < UrlHandlerServer::maximumConnections; ++i) {
        silent.push_back(connectRaw(app.socketPath()));
    }
    constexpr int queued = 3;
    // Each opener waits a while for an answer that cannot come yet, so they run side by side. The
    // index is captured by value, because the loop changes it while the threads run.
    std::vector<std::thread> openers;
    for (int index = 0; index < queued; ++index) {
        openers.emplace_back([this, index] {
            // The app is busy, so the opener returns without its answer; the URL is the app's.
            app.open({"-g", "orvanta://lease-acquire?request=Q" + std::to_string(index) +
                                "&name=queued&ttl=60"});
        });
    }
    // All openers must have returned before the silent clients are closed. That way the requests
    // have been sent while every place was taken, and they are served from the queue.
    for (auto& opener : openers) {
        opener.join();
    }
    for (const int client : silent) {
        ::close(client);
    }
    eventually(
        [&] {
            return app.published("externalWakeLeases").value_or(json::array()).size() >= queued;
        },
        5s);
    // Exactly three leases: no queued request was lost and none was carried out twice. The check
    // repeats the polled condition so that a timeout shows the count actually reached.
    EXPECT_EQ(app.published("externalWakeLeases").value_or(json::array()).size(),
              static_cast<std::size_t>(queued));
    expectServing();
}

TEST_F(StandinTest, LeasesAreHeldReleasedAndDroppedWhenTheirOwnerEnds) {
    // The child exists only to lend the lease a real pid whose end the test controls. It leaves
    // through _exit() so that it never runs the test framework's own shutdown.
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto acquired =
        request("orvanta://lease-acquire?request=A1&name=nightly%20build&ttl=3600&pid=" +
                    std::to_string(owner),
                "A1");
    // The fields are checked one by one because this receipt also carries the new lease's
    // identifier under "value".
    EXPECT_EQ(acquired["success"], true);
    EXPECT_EQ(acquired["message"], notKeptAwake("Wake lease acquired for 3600 seconds."));
    const std::string ownedId = acquired.value("value", "");
    EXPECT_EQ(ownedId.size(), 36u);
    const auto free = request("orvanta://lease-acquire?request=A2&name=backup&ttl=60", "A2");
    const std::string freeId = free.value("value", "");
    EXPECT_NE(freeId, ownedId);

    auto leases = *app.published("externalWakeLeases");
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0]["id"], ownedId);
    EXPECT_EQ(leases[0]["name"], "nightly build");
    EXPECT_EQ(leases[0]["ownerProcessIdentifier"], owner);
    EXPECT_DOUBLE_EQ(leases[0]["expiresAt"].get<double>() - leases[0]["createdAt"].get<double>(),
                     3600);
    EXPECT_FALSE(leases[1].contains("ownerProcessIdentifier"));
    auto session = status();
    EXPECT_EQ(session["automatic"], true);
    // Leases alone keep a session going: it is marked automatic, and its reasons are the lease
    // names in the order they were acquired.
    EXPECT_EQ(session["reasons"], (json{"nightly build", "backup"}));

    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // The owner has been both killed and reaped by now. Without waitpid() it would remain as a
    // zombie whose pid still exists, and the app could take it for running.
    eventually([&] { return app.published("externalWakeLeases")->size() == 1; }, 5s);
    leases = *app.published("externalWakeLeases");
    ASSERT_EQ(leases.size(), 1u) << "the lease of the ended owner is dropped within a second";
    EXPECT_EQ(leases[0]["id"], freeId);
    // With braces, json{"backup"} is a list of one element and not a plain string.
    EXPECT_EQ(status()["reasons"], json{"backup"});

    // The ended child's pid now serves as an owner that does not exist: the request is refused at
    // once instead of creating a lease that would have to be dropped.
    EXPECT_EQ(
        request("orvanta://lease-acquire?request=A3&name=x&ttl=60&pid=" + std::to_string(owner),
                "A3"),
        receipt("A3", false, receipt::ownerNotRunning));
    EXPECT_EQ(request("orvanta://lease-release?request=R1&id=" + freeId, "R1"),
              receipt("R1", true, receipt::leaseReleased));
    EXPECT_EQ(app.published("externalWakeLeases"), json::array());
    // Releasing the last lease also ends the automatic session, without a stop request.
    EXPECT_EQ(status()["active"], false);
}

TEST_F(StandinTest, AReceiptThatCannotBePublishedIsNotReportedAsAnswered) {
    // A file where the preferences folder belongs: nothing can be written there.
    const auto folder = app.preferencesPath().parent_path();
    // The folder has to go first, since a file cannot be created at a path that is still a folder.
    std::filesystem::remove_all(folder);
    { std::ofstream blocker(folder); }

    const auto result = app.open({"-g", "orvanta://start?request=U1&minutes=5"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "open: Orvanta could not publish its answer.\n");
    EXPECT_EQ(result.status, 1);

    // Once the folder can be written again the state is published without a new request.
    std::filesystem::remove(folder);
    // No request is sent here, so the app must retry by itself, and it must also recreate the
    // folder, because only the blocking file was removed.
    eventually([&] { return app.published("externalSessionStatus").has_value(); }, 5s);
    // The session was started even though the opener reported an error: the failure concerned
    // publishing the answer, not the request itself.
    EXPECT_EQ(status()["active"], true);
    expectServing();
    EXPECT_NE(app.errorOutput().find("orvanta-app: cannot publish the state: "), std::string::npos)
        << app.errorOutput();
}

TEST_F(StandinTest, StopSignalsStopItInOrder) {
    // SIGTERM and SIGHUP count as a normal end with status 0, while SIGINT gives 128 + 2 = 130, as
    // a shell reports an interrupted program.
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, 130}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.signal);
        // Gives each round an active session, so that the inactive status found after the stop is
        // something the app had to write while ending.
        request("orvanta://start?request=S&minutes=5", "S");
        EXPECT_EQ(app.stopWith(testCase.signal), testCase.status);
        EXPECT_FALSE(std::filesystem::exists(app.socketPath()));
        EXPECT_EQ(status()["active"], false) << "a stopped app leaves no session behind";
        EXPECT_EQ(app.published("externalWakeLeases"), json::array());
        // The next round needs a running app again.
        ASSERT_TRUE(app.start()) << app.errorOutput();
    }
}

TEST(AppStandinStart, RefusesAMissingOrRelativeHome) {
    const struct {
        std::optional<std::string> home;
        std::string message;
    } cases[] = {
        {std::nullopt, "HOME is not set; it must be the absolute path of your home folder."},
        {"", "HOME is not set; it must be the absolute path of your home folder."},
        {"home/me",
         "HOME is a relative path (home/me); it must be the absolute path of your home folder."},
    };
    AppStandin app;
    for (const auto& testCase : cases) {
        ProgramOptions options = app.options();
        // A relative home resolves against the working directory. Setting that to the test's home
        // means that anything made for "home/me" would appear at home() / "home", which is where
        // the last check looks.
        options.workingDirectory = app.home().string();
        if (testCase.home) {
            options.env["HOME"] = *testCase.home;
        } else {
            options.env.erase("HOME");
            options.unsetEnv.push_back("HOME");
        }
        const auto result = runProgram(binPath("orvanta-app"), {"orvanta-app"}, options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "orvanta-app: " + testCase.message + "\n");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(app.home() / "home")) << "nothing was made anywhere";
}

TEST(AppStandinStart, WritesEachLineOfItsLogWithOneWrite) {
    // Standard error on a packet socket: each write arrives as one packet. Apps started side by
    // side share one log, and a line written in pieces would mix with theirs.
    int ends[2] = {-1, -1};
    // This socket type keeps message boundaries, so two writes can never be read as one, as they
    // could be from a pipe or a stream socket.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const std::string program = binPath("orvanta-app");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The duplicate on descriptor 2 does not inherit close-on-exec, so it survives execve() while
    // both original ends are closed by it.
    if (child == 0) {
        ::dup2(ends[1], 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // An empty environment leaves HOME unset, which makes the app print one known line and
        // end.
        char* envp[] = {nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 1 is the app's own refusal. A failed execve() would show up as 127.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::vector<std::string> writes;
    std::string packet(4096, '\0');
    // The child has ended, so everything it wrote is already queued. MSG_DONTWAIT and the test for
    // a positive size end the loop at end of file or on an error, without waiting.
    for (ssize_t size = 0;
         (size = ::recv(ends[0], packet.data(), packet.size(), MSG_DONTWAIT)) > 0;) {
        writes.emplace_back(packet.data(), static_cast<std::size_t>(size));
    }
    ::close(ends[0]);
    EXPECT_EQ(writes, std::vector<std::string>{"orvanta-app: HOME is not set; it must be the "
                                               "absolute path of your home folder.\n"});
}

TEST_F(StandinTest, ASecondInstanceIsRefused) {
    ProgramOptions options = app.options();
    const auto second = runProgram(binPath("orvanta-app"), {"orvanta-app"}, options);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "orvanta-app: another instance of the app is already running on " +
                              app.socketPath().string() + ".\n");
    EXPECT_EQ(second.status, 1);
    // The refused instance must leave the first one's socket in place, or the first could no
    // longer be reached.
    expectServing();
}

TEST(AppStandinStart, ReplacesAStaleSocketAndChecksItsFolder) {
    AppStandin app;
    std::filesystem::create_directories(app.socketPath().parent_path());
    // A socket left behind by an app that is gone: bound, never listening.
    const sockaddr_un address = localSocketAddress(app.socketPath());
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    ::chmod(app.socketPath().parent_path().c_str(), 0755);
    ASSERT_TRUE(app.start()) << app.errorOutput();
    struct stat folder {};
    ASSERT_EQ(::stat(app.socketPath().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a folder only we can write to is narrowed";
    const auto result = app.open({"-g", "orvanta://show?request=Q"});
    EXPECT_EQ(result.status, 0);
    // The app is stopped before the folder is spoilt, so the refusals below come from the folder
    // and not from an instance that is already running.
    EXPECT_EQ(app.stop(), 0);

    ::chmod(app.socketPath().parent_path().c_str(), 0777);
    const auto refused = runProgram(binPath("orvanta-app"), {"orvanta-app"}, app.options());
    EXPECT_EQ(refused.err, "orvanta-app: " + app.socketPath().parent_path().string() +
                               " can be written by other users.\n");
    EXPECT_EQ(refused.status, 1);

    ::chmod(app.socketPath().parent_path().c_str(), 0700);
    // Only root can give the folder away. Its mode was put back to 0700 first, so the owner is the
    // only thing left to object to.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(app.socketPath().parent_path().c_str(), 65534, 65534), 0);
        const auto foreign = runProgram(binPath("orvanta-app"), {"orvanta-app"}, app.options());
        EXPECT_EQ(foreign.err, "orvanta-app: " + app.socketPath().parent_path().string() +
                                   " belongs to another user.\n");
        EXPECT_EQ(foreign.status, 1);
    }
}

TEST(AppStandinStart, TellsTheServiceManagerItIsReadyOnceItListens) {
    AppStandin app;
    const auto notifyPath = app.home() / "notify";
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = localSocketAddress(notifyPath);
    ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Limits the wait for the message to five seconds. Without it, an app that never reports would
    // block the test for good.
    const timeval limit{5, 0};
    ::setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ProgramOptions options = app.options();
    options.env["NOTIFY_SOCKET"] = notifyPath.string();
    options.timeout = std::chrono::seconds(10);
    // Written by the thread below, so it may be read only after join().
    ProgramResult result;
    // runProgram returns only when the app ends, so it runs in a thread while the test waits for
    // the message.
    std::thread running(
        [&] { result = runProgram(binPath("orvanta-app"), {"orvanta-app"}, options); });
    char message[64] = {};
    const ssize_t size = ::recv(manager, message, sizeof(message) - 1, 0);
    // A receive that timed out returns -1 and is turned into an empty string, which fails the
    // comparison instead of being used as a huge length.
    EXPECT_EQ(std::string(message, size > 0 ? static_cast<std::size_t>(size) : 0), "READY=1");
    EXPECT_TRUE(app.accepting()) << "ready means the socket takes connections";
    // Without a pid the app is left to the run's own time limit.
    const pid_t started = app.publishedPid();
    // The app's status, and with it the pid, has to be published by the time it says that it is
    // ready.
    EXPECT_GT(started, 0);
    // kill() with 0 would signal the test's whole process group, and with a negative number other
    // groups of processes.
    if (started > 0) {
        ::kill(started, SIGTERM);
    }
    running.join();
    ::close(manager);
    EXPECT_EQ(result.status, 0);
}

TEST(AppStandinStart, CommandLine) {
    AppStandin app;
    const auto help = runProgram(binPath("orvanta-app"), {"orvanta-app", "--help"}, app.options());
    // Help that was asked for goes to standard output with status 0; the same line as a complaint
    // goes to standard error with status 1.
    EXPECT_EQ(help.out, "usage: orvanta-app\n");
    EXPECT_EQ(help.status, 0);
    const auto wrong = runProgram(binPath("orvanta-app"), {"orvanta-app", "now"}, app.options());
    EXPECT_EQ(wrong.err, "usage: orvanta-app\n");
    EXPECT_EQ(wrong.status, 1);
}

TEST_F(StandinTest, ALeaseWhoseRequesterEndedWithoutReadingTheReceiptIsGivenBack) {
    // orvantactl reads its receipt and says so: its lease is its own to release.
    const auto kept = app.orvantactl({"lease", "acquire", "--name", "kept"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    // The identifier is the first 36 characters of the output; whatever follows it is cut off.
    const std::string keptId = kept.out.substr(0, 36);
    // A shell is the opener's parent, so the requester, and ends without ever reading the
    // receipt, as a tool does that gave up waiting: nobody learnt the lease's identifier.
    const auto shell = runProgram("/bin/sh",
                                  {"sh", "-c", "\"$0\" -g \"$1\"; exit 0", libexecPath("open"),
                                   "orvanta://lease-acquire?request=GAVE-UP&name=unread&ttl=3600"},
                                  app.options());
    // The script's closing "exit 0" also keeps the shell alive while the opener runs. If the
    // opener were the last command, a shell could replace itself with it, and the requester would
    // be the test program instead.
    ASSERT_EQ(shell.status, 0) << shell.err;
    eventually(
        [&] {
            const auto leases = app.published("externalWakeLeases").value_or(json::array());
            // The count alone would not do: the lease that remains must be the one whose requester
            // read its receipt.
            return leases.size() == 1 && leases[0]["id"] == keptId;
        },
        5s);
    const auto leases = app.published("externalWakeLeases").value_or(json::array());
    ASSERT_EQ(leases.size(), 1u) << leases.dump();
    EXPECT_EQ(leases[0]["name"], "kept");
    EXPECT_EQ(status()["reasons"], json{"kept"});
    EXPECT_NE(app.errorOutput().find("its requester ended without reading the receipt"),
              std::string::npos)
        << app.errorOutput();
}

} // namespace
} // namespace orvanta::test
