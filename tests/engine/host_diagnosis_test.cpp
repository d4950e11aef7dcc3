// The diagnosis against real sockets on loopback, on a private main context
// that the test iterates itself: one verdict per failure, none after the
// diagnosis is gone.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/gst_handles.h"
#include "engine/runtime/host_diagnosis.h"
#include "engine/runtime/main_context.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Self-signed for 127.0.0.1, made with openssl req -x509 -newkey ec: no store
// trusts it.
constexpr const char* kUntrustedPem = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIULRSSAr4dgEve6f/tnDE83r9xlDMwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIwNzA3MDYzMVoYDzIxMjYxMTEz
MDcwNjMxWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARQN3c6SZ6beCjDny1Z+dSz1xDoOhvOdobhq4qBpS1Q+uPvqTeO/Gri
SboEiNIsanYOYTdPR8ix0E3E8cjLK7uLo2QwYjAdBgNVHQ4EFgQU4IGs9rJAmdED
7XupQEPPikuW+bcwHwYDVR0jBBgwFoAU4IGs9rJAmdED7XupQEPPikuW+bcwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IQCVB2CVd7A2/09nFrX4O8f/FxFxhft+z3ytBm7aemzvJwIgKz6Rok1WN0zELa++
CVF4N37w1AG4+B8QqBD3B4zDibI=
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgErfuxPm82JINun2j
4JY0TicUSYgR6s6JG7/Lmb3ThPmhRANCAARQN3c6SZ6beCjDny1Z+dSz1xDoOhvO
dobhq4qBpS1Q+uPvqTeO/GriSboEiNIsanYOYTdPR8ix0E3E8cjLK7uL
-----END PRIVATE KEY-----
)";

constexpr auto kAfterDeadline = 200ms;

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

bool iterateUntil(GMainContext* context, const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        if (!g_main_context_iteration(context, FALSE)) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return done();
}

// A loopback port that is listened on: the kernel completes every connection
// whether or not it is accepted.
class Listener {
  public:
    Listener() : listener_(g_socket_listener_new()) {
        const GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        const GObjectPtr<GSocketAddress> wanted(g_inet_socket_address_new(loopback.get(), 0));
        GSocketAddress* effective = nullptr;
        GError* rawError = nullptr;
        g_socket_listener_add_address(listener_.get(), wanted.get(), G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &rawError);
        const ErrorPtr error(rawError);
        const GObjectPtr<GSocketAddress> bound(effective);
        if (error) {
            ADD_FAILURE() << "cannot listen on loopback: " << error->message;
            return;
        }
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    }
    ~Listener() {
        g_cancellable_cancel(cancellable_.get());
        g_socket_listener_close(listener_.get());
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }

    // Answers the next connection with a TLS server handshake, started on
    // the thread-default context.
    void serveTls(GTlsCertificate* certificate) {
        certificate_.reset(G_TLS_CERTIFICATE(g_object_ref(certificate)));
        g_socket_listener_accept_async(listener_.get(), cancellable_.get(), onAccepted, this);
    }

  private:
    static void onAccepted(GObject* source, GAsyncResult* result, gpointer data) {
        GError* rawError = nullptr;
        const GObjectPtr<GSocketConnection> connection(
            g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, &rawError));
        const ErrorPtr error(rawError);
        if (!connection) {
            return;  // cancelled: the listener may be gone
        }
        auto* self = static_cast<Listener*>(data);
        GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection.get()),
                                                     self->certificate_.get(), nullptr);
        ASSERT_NE(tls, nullptr);
        self->served_.emplace_back(tls);
        g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT,
                                         self->cancellable_.get(), nullptr, nullptr);
    }

    GObjectPtr<GSocketListener> listener_;
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    GObjectPtr<GTlsCertificate> certificate_;
    std::vector<GObjectPtr<GIOStream>> served_;
    int port_ = 0;
};

int closedPort() {
    const Listener released;
    return released.port();
}

// A plain port that accepts, one that shakes hands with an untrusted
// certificate, and one nobody listens on.
struct Hosts {
    Listener plain;
    Listener tls;
    int closed = closedPort();

    std::string url(const char* scheme, int port) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/stream";
    }
};

class HostDiagnosisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GError* rawError = nullptr;
        const GObjectPtr<GTlsCertificate> certificate(
            g_tls_certificate_new_from_pem(kUntrustedPem, -1, &rawError));
        const ErrorPtr error(rawError);
        ASSERT_TRUE(certificate) << "no TLS backend (glib-networking): " << error->message;
        g_main_context_push_thread_default(raw_.get());
        hosts_.tls.serveTls(certificate.get());
        g_main_context_pop_thread_default(raw_.get());
    }

    std::unique_ptr<HostDiagnosis> diagnose(const std::string& uri, int timeoutMs) {
        return std::make_unique<HostDiagnosis>(uri, timeoutMs, context_, [this](Failure failure) {
            verdicts_.push_back(std::move(failure));
        });
    }

    bool iterateUntilVerdict(Clock::duration limit) {
        return iterateUntil(
            raw_.get(), [this] { return !verdicts_.empty(); }, limit);
    }
    void iterateFor(Clock::duration duration) {
        iterateUntil(
            raw_.get(), [] { return false; }, duration);
    }

    std::unique_ptr<GMainContext, ContextUnref> raw_{g_main_context_new()};
    MainContext context_{raw_.get()};
    Hosts hosts_;
    std::vector<Failure> verdicts_;
};

struct DiagnosisCase {
    const char* name;
    std::function<std::string(const Hosts&)> uri;
    int timeoutMs;
    Failure expected;
};

void PrintTo(const DiagnosisCase& row, std::ostream* out) { *out << row.name; }

class HostDiagnosisTable : public HostDiagnosisTest,
                           public ::testing::WithParamInterface<DiagnosisCase> {};

TEST_P(HostDiagnosisTable, DeliversOneVerdictOnTheContext) {
    const DiagnosisCase& row = GetParam();
    const auto started = Clock::now();
    const auto diagnosis = diagnose(row.uri(hosts_), row.timeoutMs);
    EXPECT_TRUE(verdicts_.empty()) << "the verdict ran inside the constructor";

    const std::chrono::milliseconds deadline(row.timeoutMs);
    ASSERT_TRUE(iterateUntilVerdict(deadline + kAfterDeadline));
    if (row.expected.kind == FailureKind::HostNotFound &&
        verdicts_.front().kind == FailureKind::TimedOut) {
        GTEST_SKIP() << "the system resolver did not answer within " << row.timeoutMs << " ms";
    }
    EXPECT_EQ(verdicts_.front(), row.expected);
    // Past the deadline, which must have died with the verdict.
    iterateFor(started + deadline + kAfterDeadline - Clock::now());
    EXPECT_EQ(verdicts_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, HostDiagnosisTable,
    ::testing::Values(DiagnosisCase{"NotAUri",
                                    [](const Hosts&) { return "not a uri"; },
                                    300,
                                    {FailureKind::UnsupportedAddress, 0, {}}},
                      DiagnosisCase{
                          "UnknownHost",
                          [](const Hosts&) { return "http://velmora-diagnosis.invalid/stream"; },
                          2000,
                          {FailureKind::HostNotFound, 0, "velmora-diagnosis.invalid"}},
                      DiagnosisCase{"RefusedPort",
                                    [](const Hosts& h) { return h.url("http", h.closed); },
                                    500,
                                    {FailureKind::ConnectionRefused, 0, {}}},
                      DiagnosisCase{"UntrustedCertificate",
                                    [](const Hosts& h) { return h.url("https", h.tls.port()); },
                                    2000,
                                    {FailureKind::TlsFailure, 0, {}}},
                      DiagnosisCase{"HostAnswersPlainConnection",
                                    [](const Hosts& h) { return h.url("http", h.plain.port()); },
                                    500,
                                    {FailureKind::ConnectionLost, 0, {}}},
                      DiagnosisCase{"HandshakeNeverAnswered",
                                    [](const Hosts& h) { return h.url("https", h.plain.port()); },
                                    300,
                                    {FailureKind::TimedOut, 0, {}}}),
    [](const ::testing::TestParamInfo<DiagnosisCase>& info) { return info.param.name; });

TEST_F(HostDiagnosisTest, DestroyedBeforeItsVerdictStaysSilent) {
    constexpr int kTimeoutMs = 300;
    const std::string silentTls = hosts_.url("https", hosts_.plain.port());
    const std::string untrusted = hosts_.url("https", hosts_.tls.port());
    for (const auto& [uri, ranFor] :
         {std::pair{silentTls, 0ms}, std::pair{silentTls, 20ms}, std::pair{silentTls, 150ms},
          std::pair{untrusted, 0ms},
          std::pair{std::string("http://velmora-diagnosis.invalid/"), 0ms}}) {
        SCOPED_TRACE(uri + " destroyed after " + std::to_string(ranFor.count()) + " ms");
        auto diagnosis = diagnose(uri, kTimeoutMs);
        iterateFor(ranFor);
        ASSERT_TRUE(verdicts_.empty());
        diagnosis.reset();
        // The cancelled calls come back, and the deadline passes.
        iterateFor(std::chrono::milliseconds(kTimeoutMs) + kAfterDeadline);
        EXPECT_TRUE(verdicts_.empty());
    }
}

TEST_F(HostDiagnosisTest, TheVerdictMayDestroyTheDiagnosis) {
    std::unique_ptr<HostDiagnosis> diagnosis;
    diagnosis = std::make_unique<HostDiagnosis>(hosts_.url("http", hosts_.closed), 300, context_,
                                                [&](Failure failure) {
                                                    verdicts_.push_back(std::move(failure));
                                                    diagnosis.reset();
                                                });
    ASSERT_TRUE(iterateUntilVerdict(1s));
    iterateFor(300ms + kAfterDeadline);
    EXPECT_EQ(verdicts_.size(), 1u);
    EXPECT_EQ(diagnosis, nullptr);
}

}  // namespace
}  // namespace velmora::engine
