#pragma once
// HTTPS requests over libcurl, run one at a time on the client's own serial worker queue.
//
// Only https:// URLs are sent, always with the peer's certificate and host name verified
// (against the system's trust store, or only the CA file of the options). Failures come back as
// values: a transport failure as a platform::Error of the URL domain, any answer from the server
// (whatever its status code) as a response. Nothing of a request (headers, body, URL) is logged
// or copied into an error's text.
//
// Threads: `send` may be called from any thread but the render thread; the completion runs on
// the worker queue, never on the main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Error.hpp"

namespace platform {

class DispatchQueue;

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

/// The URL domain's codes the client reports.
namespace URLError {
inline constexpr std::int64_t unknown = -1;
inline constexpr std::int64_t badURL = -1000;
inline constexpr std::int64_t timedOut = -1001;
inline constexpr std::int64_t unsupportedURL = -1002;
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t networkConnectionLost = -1005;
inline constexpr std::int64_t badServerResponse = -1011;
inline constexpr std::int64_t dataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t secureConnectionFailed = -1200;
inline constexpr std::int64_t serverCertificateUntrusted = -1202;
} // namespace URLError

struct HttpRequest {
    /// A token such as "GET", "POST", "PATCH".
    std::string method = "GET";
    /// An https:// URL.
    std::string url;
    /// Name and value; neither may hold CR, LF or NUL, names no ':'.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Sent as the request's body when present (also when empty).
    std::optional<std::string> body;
};

struct HttpResult {
    /// A transport failure (nothing, or no whole answer, came back); then statusCode is 0.
    std::optional<Error> error;
    /// The answer's status code.
    long statusCode = 0;
    std::string body;
};

class HttpClient {
public:
    using Completion = std::function<void(HttpResult)>;

    struct Options {
        /// Time-out of a whole request, connection included.
        double timeoutSeconds = 60.0;
        /// A PEM file of the only certificates trusted; empty: the system's trust store.
        std::string caFile;
        /// Larger answers fail with URLError::dataLengthExceedsMaximum.
        std::size_t maxResponseBytes = std::size_t{1} << 20;
    };

    explicit HttpClient(Options options);
    HttpClient() : HttpClient(Options{}) {}
    /// Drains: requests already queued still run and complete before it returns (or after it,
    /// when the last reference goes on the worker itself; queued work never touches the client).
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// The process's client with the default options; made on first use.
    static std::shared_ptr<HttpClient> shared();

    const Options& options() const { return options_; }

    /// Returns at once; the request runs on the worker queue, behind those sent before it, and
    /// `completion` (may be empty) receives its result there.
    void send(HttpRequest request, Completion completion);

    /// Runs the request on the calling thread and returns its result.
    HttpResult perform(const HttpRequest& request) const { return perform(options_, request); }
    static HttpResult perform(const Options& options, const HttpRequest& request);

private:
    const Options options_;
    const std::shared_ptr<DispatchQueue> queue_;
};

} // namespace platform
