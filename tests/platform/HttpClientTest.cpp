/*
 * Exercises the HTTPS client against a local test server and checks both sides: what the server
 * recorded and what the completion received. Requests go through one helper that turns the
 * asynchronous send into a blocking call and notes which thread completed it. Any status the
 * server answers with counts as a response, while refusals, connection failures, oversized answers
 * and time-outs must come back as error values. The authorization value sent with the requests is
 * also searched for in errors, logs and captured output, where it must not appear.
 */
#include "Platform/Foundation/HttpClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/support/HttpsTestServer.hpp"

namespace http_client_test {

// Goes into the Authorization header of each request built here, and serves as the needle when the
// failure test searches descriptions, log messages and output.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef-zz9";

// The thread flag starts as true, the value the tests reject, so it passes only when the
// completion has really recorded another thread.
struct Sent {
    platform::HttpResult result;
    bool onMainThread = true;
};

/// Sends through the worker queue and waits for the completion.
Sent sendAndWait(platform::HttpClient& client, platform::HttpRequest request) {
    // Lives on this stack frame and is captured by reference, so the function may not return
    // before the completion has run. That is why a wait without result ends the process.
    std::promise<Sent> promise;
    auto future = promise.get_future();
    client.send(std::move(request), [&promise](platform::HttpResult result) {
        promise.set_value(Sent{std::move(result), platform::MainQueue::isMainThread()});
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        std::abort(); // the completion would write to a promise that is gone
    }
    return future.get();
}

// Builds a request with both standard headers. A body of nullopt means none was given, which stays
// distinct from an empty string.
platform::HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
    platform::HttpRequest made;
    made.method = std::move(method);
    made.url = std::move(url);
    made.headers = {{"Authorization", std::string("apikey ") + kSecret}, {"Content-Type", "application/json"}};
    made.body = std::move(body);
    return made;
}

// Shares one server among the tests of the suite. Its record of requests grows across them, so
// tests compare counts before and after a send instead of expecting absolute numbers.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::MainQueue::isMainThread(); // binds this thread as the main thread
        server_ = new kxtest::HttpsTestServer([](const kxtest::RecordedRequest& received) {
            // The path picks the status, and anything unlisted gets 200. The body echoes the path,
            // so /missing answers 404 with {"path":"/missing"}; 204 goes out with an empty body.
            const int status = received.path == "/created" ? 201 : received.path == "/empty" ? 204
                             : received.path == "/missing" ? 404 : 200;
            return kxtest::CannedResponse{status, status == 204 ? "" : "{\"path\":\"" + received.path + "\"}"};
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Options whose CA file is the test server's own. It reads server_, so it can be called only
    // after SetUpTestSuite has run.
    static platform::HttpClient::Options trusting() {
        platform::HttpClient::Options options;
        options.caFile = server_->caFile();
        return options;
    }
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
    static kxtest::HttpsTestServer* server_;
};

kxtest::HttpsTestServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsAnyStatusAsAResponseOnTheWorker) {
    platform::HttpClient client(trusting());
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        long status;
    };
    // The cases include a 404, which must arrive as a status and not as an error, and both a
    // missing and an empty body, which the server records alike as an empty string.
    const std::vector<Case> cases = {
        {"GET", "/members/abc", std::nullopt, 200},
        {"POST", "/created", std::string(R"({"a":1})"), 201},
        {"PATCH", "/empty", std::string(R"({"status":"x"})"), 204},
        {"POST", "/missing", std::string(), 404},
    };
    for (const Case& c : cases) {
        const std::size_t before = server_->requests().size();
        const Sent sent = sendAndWait(client, request(c.method, server_->baseURL() + c.path, c.body));
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(sent.onMainThread);
        ASSERT_FALSE(sent.result.error) << sent.result.error->description();
        EXPECT_EQ(sent.result.statusCode, c.status);
        EXPECT_EQ(sent.result.body, c.status == 204 ? "" : std::string("{\"path\":\"") + c.path + "\"}");
        // A copy of the server's record, kept in a local so that the reference taken from back()
        // stays valid for the checks below.
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), before + 1);
        const kxtest::RecordedRequest& received = requests.back();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.path, c.path);
        EXPECT_EQ(received.body, c.body.value_or(""));
        // Header names are looked up in lower case here, though the request spelled them with
        // capitals.
        EXPECT_EQ(received.headers.at("authorization"), std::string("apikey ") + kSecret);
        EXPECT_EQ(received.headers.at("content-type"), "application/json");
    }
}

TEST_F(HttpClientTest, FailuresAreErrorValuesAndCarryNothingOfTheRequest) {
    platform::LogCapture log;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();

    platform::HttpClient trustingClient(trusting());
    platform::HttpClient systemTrust; // the system's store does not know the test's certificate
    platform::HttpClient::Options small = trusting();
    // The answer to /long-enough is {"path":"/long-enough"}, 23 bytes, well over this limit of 8.
    small.maxResponseBytes = 8;
    platform::HttpClient smallClient(small);

    auto withHeader = request("GET", server_->baseURL() + "/x");
    // Sent as it stands, the CR LF would end this header and start a second one, so the request
    // has to be rejected before it leaves.
    withHeader.headers.emplace_back("X-Injected", "a\r\nHost: elsewhere");
    const std::string closed = "https://127.0.0.1:" + std::to_string(kxtest::HttpsTestServer::closedPort()) + "/x";
    // Pairs each faulty request with its client, the expected error code, and whether the server
    // should record a request at all.
    struct Case {
        const char* what;
        platform::HttpClient* client;
        platform::HttpRequest request;
        std::int64_t code;
        bool reachesServer;
    };
    std::vector<Case> cases;
    // Uses the live server's port, so it is the http scheme that gets refused and not an
    // unreachable address.
    cases.push_back({"plain http", &trustingClient, request("GET", "http://127.0.0.1:" + std::to_string(server_->port()) + "/x"),
                     platform::URLError::unsupportedURL, false});
    cases.push_back({"header with CR LF", &trustingClient, withHeader, platform::URLError::badURL, false});
    cases.push_back({"method with a blank", &trustingClient, request("GET /y", server_->baseURL() + "/x"),
                     platform::URLError::badURL, false});
    cases.push_back({"URL with a blank", &trustingClient, request("GET", server_->baseURL() + "/x y"),
                     platform::URLError::badURL, false});
    cases.push_back({"untrusted certificate", &systemTrust, request("GET", server_->baseURL() + "/x"),
                     platform::URLError::serverCertificateUntrusted, false});
    cases.push_back({"refused connection", &trustingClient, request("GET", closed),
                     platform::URLError::cannotConnectToHost, false});
    cases.push_back({"answer over the limit", &smallClient, request("GET", server_->baseURL() + "/long-enough"),
                     platform::URLError::dataLengthExceedsMaximum, true});
    // Sent while the output is captured, checked afterwards so that failures are seen.
    std::vector<Sent> sent;
    std::vector<std::size_t> reached;
    for (Case& c : cases) {
        const std::size_t before = server_->requests().size();
        sent.push_back(sendAndWait(*c.client, c.request));
        // The growth of the server's record during this one send, 0 or 1 in the expected outcomes.
        reached.push_back(server_->requests().size() - before);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const platform::HttpResult& result = sent[i].result;
        EXPECT_FALSE(sent[i].onMainThread);
        // Only the oversized answer requires a request to get through; the other cases must fail
        // before the server records anything.
        EXPECT_EQ(reached[i], cases[i].reachesServer ? 1u : 0u);
        // Skips the remaining checks for this case, since they dereference the error, and lets the
        // following cases still run.
        if (!result.error) {
            ADD_FAILURE() << "no error; status " << result.statusCode;
            continue;
        }
        EXPECT_EQ(result.error->domain(), platform::kURLErrorDomain);
        EXPECT_EQ(result.error->code(), cases[i].code) << result.error->description();
        // Holds for the oversized answer too: the server replied with 200, yet the result carries
        // no status beside its error.
        EXPECT_EQ(result.statusCode, 0);
        EXPECT_EQ(result.error->description().find(kSecret), std::string::npos);
    }
    EXPECT_EQ(out.find(kSecret), std::string::npos);
    EXPECT_EQ(err.find(kSecret), std::string::npos);
    for (const std::string& message : log.messages()) EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
}

TEST_F(HttpClientTest, ARequestThatOutlastsTheTimeOutFailsAsTimedOut) {
    std::promise<void> release;
    // A shared future can be copied into the handler and waited on by more than one call.
    std::shared_future<void> released = release.get_future().share();
    kxtest::HttpsTestServer slow([released](const kxtest::RecordedRequest&) {
        // Holds the answer back until the test releases it. The limit of 10 seconds lets the
        // handler finish even if no release comes, and is far above the client's time-out of 0.2
        // seconds.
        released.wait_for(std::chrono::seconds(10));
        return kxtest::CannedResponse{200, "{}"};
    });
    platform::HttpClient::Options options;
    options.caFile = slow.caFile();
    options.timeoutSeconds = 0.2;
    platform::HttpClient client(options);
    const Sent sent = sendAndWait(client, request("GET", slow.baseURL() + "/slow"));
    // Comes before the assertion, which returns from the test on failure; the handler is thus
    // released on that path too before the slow server is destroyed.
    release.set_value();
    ASSERT_TRUE(sent.result.error);
    EXPECT_EQ(sent.result.error->code(), platform::URLError::timedOut);
}

} // namespace http_client_test
