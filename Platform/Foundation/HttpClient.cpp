/*
 * Performs https requests with libcurl, one at a time on a serial queue. send() copies what it
 * needs into a queued task, which calls perform() and then the completion on the queue's thread.
 * perform() checks the request text before creating a handle, collects the body under a size
 * limit, and reports failures as errors of the URL domain instead of throwing them.
 */
#include "Platform/Foundation/HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

#include "Platform/Foundation/DispatchQueue.hpp"

namespace platform {
namespace {

void initialiseCurl() {
    // Global setup has to come before the first handle. Both the constructor and perform() call
    // this, since perform() needs no client object.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(std::int64_t code, std::string description) {
    return Error(kURLErrorDomain, code, UserInfo{{kLocalizedDescriptionKey, std::move(description)}});
}

HttpResult failure(std::int64_t code, std::string description) {
    HttpResult result;
    result.error = urlError(code, std::move(description));
    return result;
}

/// libcurl's fixed text for the code (it never holds anything of the request), under a code of
/// the URL domain.
Error transportError(CURLcode code) {
    // Only the body's collector fails a write: the answer went over the limit.
    if (code == CURLE_WRITE_ERROR)
        return urlError(URLError::dataLengthExceedsMaximum, "The response is larger than the client accepts.");
    std::int64_t urlCode = URLError::unknown;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: urlCode = URLError::unsupportedURL; break;
    case CURLE_URL_MALFORMAT: urlCode = URLError::badURL; break;
    case CURLE_COULDNT_RESOLVE_HOST: urlCode = URLError::cannotFindHost; break;
    case CURLE_COULDNT_CONNECT: urlCode = URLError::cannotConnectToHost; break;
    case CURLE_OPERATION_TIMEDOUT: urlCode = URLError::timedOut; break;
    case CURLE_PEER_FAILED_VERIFICATION: urlCode = URLError::serverCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: urlCode = URLError::secureConnectionFailed; break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: urlCode = URLError::networkConnectionLost; break;
    case CURLE_WEIRD_SERVER_REPLY: urlCode = URLError::badServerResponse; break;
    default: break;
    }
    return urlError(urlCode, curl_easy_strerror(code));
}

bool hasHttpsScheme(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// Accepts the characters HTTP allows in methods and header names. Spaces, colons and line breaks
// fail, so a name cannot spill into the rest of its line.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isHeaderValue(std::string_view text) {
    // A line break would start another header, and a NUL would cut the line short at c_str(). The
    // explicit length 3 keeps the NUL in the searched set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isURLText(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed, so without the cast a byte such as 0xC3 would compare as
        // negative. An empty text passes here and is refused by the scheme check.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return false;
    }
    return true;
}

struct Download {
    std::string* body;
    std::size_t limit;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t bytes = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, a chunk of 2 fits and a chunk of 3 stops the transfer.
    if (bytes > download->limit - download->body->size()) return 0; // fails with CURLE_WRITE_ERROR
    download->body->append(data, bytes);
    return bytes;
}

// Frees the header list and the handle on every return path of perform(); the list must stay alive
// until the transfer is over.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

} // namespace

HttpClient::HttpClient(Options options)
    : options_(std::move(options)), queue_(DispatchQueue::makeSerial(TW_DOMAIN_PREFIX ".http")) {
    initialiseCurl();
}

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::shared() {
    // Never deleted, so no static destructor has to wait for the queue's worker at exit.
    static const auto* client = new std::shared_ptr<HttpClient>(std::make_shared<HttpClient>());
    return *client;
}

void HttpClient::send(HttpRequest request, Completion completion) {
    // The task captures copies and not the client itself. A slow completion delays the next
    // request, since both use the same worker.
    queue_->async([options = options_, request = std::move(request), completion = std::move(completion)] {
        HttpResult result = perform(options, request);
        if (completion) completion(std::move(result));
    });
}

HttpResult HttpClient::perform(const Options& options, const HttpRequest& request) {
    initialiseCurl();
    if (!isURLText(request.url)) return failure(URLError::badURL, "The URL is not valid.");
    if (!hasHttpsScheme(request.url)) return failure(URLError::unsupportedURL, "Only https URLs are supported.");
    if (!isToken(request.method)) return failure(URLError::badURL, "The request method is not valid.");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isHeaderValue(value)) return failure(URLError::badURL, "A request header is not valid.");
    }

    EasyHandle easy;
    if (easy.handle == nullptr) return failure(URLError::unknown, "No transfer handle.");
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // On failure the append returns null and leaves the old list intact, so the result is
        // checked before it replaces easy.headers; otherwise the old list would leak.
        curl_slist* grown = curl_slist_append(easy.headers, line.c_str());
        if (grown == nullptr) return failure(URLError::unknown, "Out of memory.");
        easy.headers = grown;
    }

    HttpResult result;
    Download download{&result.body, options.maxResponseBytes};
    const double timeout = options.timeoutSeconds;
    // 2.5 seconds gives 2500; zero, negative, NaN and infinite values give 60000. The cap of one
    // day, 86400000 ms, fits a 32-bit long.
    const long timeoutMs =
        std::isfinite(timeout) && timeout > 0.0 ? static_cast<long>(std::min(timeout, 86400.0) * 1000.0) : 60000L;

    CURL* const h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is not followed: a 302 comes back to the caller as an ordinary result with that
    // status.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host; VERIFYPEER alone
    // checks only the chain.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
        // Clears the default certificate directory so that it does not add roots beside the given
        // file.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // Keeps libcurl from using signals for timeouts, which does not suit transfers on worker
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as "no timeout", so 0.0004 seconds, truncated to 0, is raised to 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(timeoutMs, 1L));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // POST needs no override because setting the post fields selects it; a GET with a body or
        // a PUT sends its own method name.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body || request.method == "POST") {
            const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
            // The explicit size lets the body contain NUL bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // libcurl does not copy this buffer, so request.body must outlive the transfer. An
            // empty body passes "" because a null pointer would make libcurl ask a read callback
            // for data.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        }
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A fresh result drops any part of the body received before the failure.
        HttpResult failed;
        failed.error = transportError(code);
        return failed;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP status such as 404 is not a transport failure: it is returned with its body, and no
    // error is set here.
    result.statusCode = status;
    return result;
}

} // namespace platform
