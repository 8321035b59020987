#pragma once
// A loopback HTTPS server for tests of the HTTP client and its users: serves on 127.0.0.1 at an
// ephemeral port with a self-signed certificate made in code for that address (one per
// process), records every request and answers each with what the test's handler returns.
//
// The certificate is written as a PEM file for the client's CA option; it is the only thing a
// client needs to trust the server.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

struct RecordedRequest {
    std::string method;
    /// Decoded.
    std::string path;
    /// The request line's target as sent (percent-encoding kept).
    std::string target;
    /// Header names lower-cased.
    std::map<std::string, std::string> headers;
    std::string body;
};

struct CannedResponse {
    int status = 200;
    std::string body;
};

class HttpsTestServer {
public:
    /// Runs on the server's threads.
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    /// Starts serving; throws std::runtime_error when it cannot.
    explicit HttpsTestServer(Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const;
    /// "127.0.0.1:<port>"
    std::string hostAndPort() const;
    /// "https://127.0.0.1:<port>"
    std::string baseURL() const;
    /// The PEM file of the server's certificate.
    const std::string& caFile() const;

    void setHandler(Handler handler);
    /// Every request answered so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    /// Waits until `count` requests have arrived (at most `timeoutSeconds`); whether they did.
    bool waitForRequests(std::size_t count, double timeoutSeconds = 20.0) const;
    void clearRequests();

    /// A port on 127.0.0.1 where nothing listens (bound, then closed).
    static int closedPort();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kxtest
