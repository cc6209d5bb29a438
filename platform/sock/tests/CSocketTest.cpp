/*
 * Exercises blocking CSocket calls, and CSocketFile with CArchive on top, against a peer thread
 * that plays the remote end through the socktest helpers. The test thread owns the CSocket and
 * makes the calls, so messages posted to its queue beforehand can only be dispatched from inside a
 * waiting call. The tests use that to check dispatch, cancellation and quit handling. Results and
 * error codes are saved first, then the socket is closed, then the peer is joined, because many
 * peers stay until they see the close.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SockTestLoop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds each wait of a peer, in milliseconds, so a broken test ends with a failure instead of
// hanging in join.
constexpr int kPeerWaitMs = 10000;
constexpr UINT kPing = WM_APP + 1;

// A window whose procedure runs a test's callback for kPing, so that a test
// can tell whether a posted message was dispatched.
class PingWindow {
public:
    explicit PingWindow(std::function<void()> onPing) : onPing_(std::move(onPing)) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &PingWindow::Proc;
        wc.lpszClassName = "SockTestPing";
        RegisterClassA(&wc);  // a second registration fails harmlessly
        // The window lacks WS_VISIBLE, so it never shows, yet it receives posted messages on the
        // thread that created it. Messages sent during creation reach Proc before the user data is
        // set; they go to DefWindowProcA, as only kPing needs the pointer.
        hwnd_ = CreateWindowExA(0, "SockTestPing", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~PingWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kPing) {
            auto* self = reinterpret_cast<PingWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
            if (self)
                self->onPing_();
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    std::function<void()> onPing_;
    HWND hwnd_ = NULL;
};

// A peer that accepts one connection, never sends and waits for the close.
std::thread SilentPeer(socktest::Listener& listener) {
    // The lambda holds the listener by reference, so callers must join the thread before the
    // listener goes out of scope.
    return std::thread([&listener] {
        int fd = listener.Accept(kPeerWaitMs);
        socktest::AwaitClose(fd, kPeerWaitMs);
        socktest::CloseFd(fd);
    });
}

bool ConnectBlocking(CSocket& s, std::uint16_t port) {
    return s.Create() && s.Connect("127.0.0.1", port);
}

void SetReceiveTimeout(CSocket& s, DWORD ms) {
    s.SetSockOpt(SO_RCVTIMEO, &ms, sizeof ms);
}

// Dispatch and reply depend on each other: the peer sends "pong" only after the handler has
// fulfilled the promise. A Receive that blocked without dispatching would get no data, and n would
// not be 4.
TEST(CSocket, ReceiveDispatchesPostedMessagesWhileItWaits) {
    socktest::Listener listener;
    std::promise<void> pinged;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        // The reply only comes once the posted message has been dispatched.
        if (pinged.get_future().wait_for(10s) == std::future_status::ready)
            socktest::SendAll(fd, "pong");
        socktest::AwaitClose(fd, kPeerWaitMs);
        socktest::CloseFd(fd);
    });
    int pings = 0;
    PingWindow window([&] {
        // A promise can be fulfilled once; a second set_value would throw. The counter still rises
        // on a repeated dispatch, so the final check on pings catches it.
        if (pings++ == 0)
            pinged.set_value();
    });
    ASSERT_NE(window.hwnd(), nullptr);
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    SetReceiveTimeout(s, 10000);  // a bound for the test, not part of the case
    ASSERT_TRUE(PostMessageA(window.hwnd(), kPing, 0, 0));
    char buf[16] = {};
    const int n = s.Receive(buf, sizeof buf);
    // Closing comes before the join because the peer sits in AwaitClose; the other way round, join
    // would last until the peer's wait ran out.
    s.Close();
    peer.join();
    ASSERT_EQ(n, 4) << WSAGetLastError();
    EXPECT_EQ(std::string(buf, 4), "pong");
    EXPECT_EQ(pings, 1);
}

TEST(CSocket, CancelBlockingCallFromAHandlerEndsTheWaitWithInterrupted) {
    socktest::Listener listener;
    std::thread peer = SilentPeer(listener);
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    SetReceiveTimeout(s, 10000);
    BOOL blockingSeen = FALSE;
    PingWindow window([&] {
        // This runs nested inside Receive, which is still on the stack, so IsBlocking must report
        // true here and false again once Receive has returned.
        blockingSeen = s.IsBlocking();
        s.CancelBlockingCall();
    });
    ASSERT_TRUE(PostMessageA(window.hwnd(), kPing, 0, 0));
    char buf[16];
    const int n = s.Receive(buf, sizeof buf);
    // The error is read straight after the call, since Close or later socket calls could replace
    // the thread's last error.
    const int error = WSAGetLastError();
    EXPECT_FALSE(s.IsBlocking());
    s.Close();
    peer.join();
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINTR);
    EXPECT_TRUE(blockingSeen);
}

TEST(CSocket, QuitDuringTheWaitCancelsTheCallAndStaysPending) {
    socktest::Listener listener;
    std::thread peer = SilentPeer(listener);
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    SetReceiveTimeout(s, 10000);
    // The quit is pending before Receive starts, so the wait meets it at once. The exit code 7 has
    // to come back as wParam 7 below, which shows that the original quit survived the cancelled
    // call.
    PostQuitMessage(7);
    char buf[16];
    const int n = s.Receive(buf, sizeof buf);
    const int error = WSAGetLastError();
    s.Close();
    peer.join();
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINTR);
    MSG msg{};
    // PM_REMOVE also takes the quit off the queue, so it cannot cancel a wait in a later test on
    // this thread.
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(CSocket, ReceiveTimeoutEndsTheWaitWithTimedOut) {
    socktest::Listener listener;
    std::thread peer = SilentPeer(listener);
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    SetReceiveTimeout(s, 300);
    char buf[16];
    const auto start = Clock::now();
    const int n = s.Receive(buf, sizeof buf);
    const int error = WSAGetLastError();
    const auto elapsed = Clock::now() - start;
    s.Close();
    peer.join();
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(error, WSAETIMEDOUT);
    // With a 300 ms time-out, the lower bound allows 10 ms for timer granularity. The upper bound
    // lies far below the peer's 10 s wait, so the peer's own close cannot be what ended the call.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s);
}

TEST(CSocket, FailedConnectReportsRefusedAndTheSocketCanConnectAgain) {
    socktest::Listener listener;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        socktest::SendAll(fd, "hello");
        socktest::CloseFd(fd);
    });
    CSocket s;
    ASSERT_TRUE(s.Create(0, SOCK_STREAM, NULL));
    EXPECT_FALSE(s.Connect("127.0.0.1", socktest::ClosedPort()));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // No new Create comes in between: the refused attempt must leave the same socket usable.
    ASSERT_TRUE(s.Connect("127.0.0.1", listener.port())) << WSAGetLastError();
    char buf[16];
    std::string got;
    // The five bytes may arrive in several pieces. The loop ends on 0, the peer's close, as well
    // as on SOCKET_ERROR.
    for (int n; (n = s.Receive(buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    s.Close();
    peer.join();
    EXPECT_EQ(got, "hello");
}

TEST(CSocket, SendReturnsOnceEveryByteIsTaken) {
    socktest::Listener listener;
    std::string received;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        received = socktest::RecvAll(fd, kPeerWaitMs);
        socktest::CloseFd(fd);
    });
    // More than the loopback buffers hold, so the call has to wait.
    std::string payload(32 << 20, '\0');
    // Neighbouring bytes differ (7, 38, 69, and so on, wrapping at 256), so a piece that is
    // shifted by a few bytes shows up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 + 7);
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    // A single call must report all 33,554,432 bytes; the test does not loop over partial sends.
    const int n = s.Send(payload.data(), static_cast<int>(payload.size()));
    s.Close();
    peer.join();
    EXPECT_EQ(n, static_cast<int>(payload.size()));
    EXPECT_TRUE(received == payload);
}

// The probe's way of talking: CSocketFile with one storing and one loading
// archive of 4096 bytes.
TEST(CSocketFile, ArchivesWriteTheRequestAndReadUpToTheLimitOrTheClose) {
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
        UINT expected;
    };
    // The first reply has 19 bytes of header and 5 of body, so 24 arrive before the close. The
    // second offers 300 bytes but the buffer takes 128, and Read must return without waiting for a
    // close. The third closes at once and gives 0.
    const Case kCases[] = {
        {"short reply then close", "HTTP/1.0 200 OK\r\n\r\nhello", true, 24},
        {"long reply kept open", std::string(300, 'r'), false, 128},
        {"close without reply", "", true, 0},
    };
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        std::string seen;
        std::thread peer([&] {
            int fd = listener.Accept(kPeerWaitMs);
            seen = socktest::RecvExact(fd, request.size(), kPeerWaitMs);
            socktest::SendAll(fd, c.reply);
            if (!c.closeAfter)
                socktest::AwaitClose(fd, kPeerWaitMs);
            socktest::CloseFd(fd);
        });
        CSocket s;
        ASSERT_TRUE(s.Create(0, SOCK_STREAM, 63, NULL));
        SetReceiveTimeout(s, 10000);
        char reply[128] = {};
        UINT got = 0;
        {
            // Destruction runs in reverse order: both archives go before the file they use, and
            // all three before the socket is closed.
            CSocketFile file(&s);
            CArchive in(&file, CArchive::load, 4096);
            CArchive out(&file, CArchive::store, 4096);
            ASSERT_TRUE(s.Connect("127.0.0.1", listener.port()));
            out.WriteString(request.c_str());
            // Without the flush the 18 request bytes could stay in the archive's buffer while Read
            // waits for a reply and the peer waits for the request.
            out.Flush();
            got = in.Read(reply, sizeof reply);
        }
        s.Close();
        peer.join();
        EXPECT_EQ(seen, request);
        ASSERT_EQ(got, c.expected);
        EXPECT_EQ(std::string(reply, got), c.reply.substr(0, got));
    }
}

TEST(CSocketFile, SocketErrorsAreThrownAsFileExceptionsWithTheSocketNumber) {
    socktest::Listener listener;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        // Taking the four bytes first lets the Write finish, so the reset is met by the Read that
        // follows.
        socktest::RecvExact(fd, 4, kPeerWaitMs);
        socktest::ResetFd(fd);
    });
    CSocket s;
    ASSERT_TRUE(ConnectBlocking(s, listener.port()));
    SetReceiveTimeout(s, 10000);
    CSocketFile file(&s);
    // Stays 0 if nothing is thrown, which makes the comparison with WSAECONNRESET fail.
    LONG osError = 0;
    try {
        file.Write("ping", 4);
        char buf[8];
        file.Read(buf, sizeof buf);
    } catch (CFileException* e) {
        osError = e->m_lOsError;
        // These exceptions are thrown as pointers, and the handler that ends their journey must
        // release them with Delete.
        e->Delete();
    }
    peer.join();
    EXPECT_EQ(osError, WSAECONNRESET);
    bool unsupported = false;
    try {
        file.GetLength();
    } catch (CNotSupportedException* e) {
        unsupported = true;
        e->Delete();
    }
    EXPECT_TRUE(unsupported);
}

}  // namespace
