/*
 * Runs an HTTPS server on a background thread and lets the test thread inspect what it received.
 * The constructor writes the certificate file, sets up the routes, binds a port, starts the thread
 * and returns once the loop runs. Each routed request goes through State::answer, which records
 * it, wakes waiting callers and then asks the handler for the response. Handler and request list
 * are shared between the threads under one mutex. The destructor stops the loop, joins the thread
 * and removes the file.
 */
#include "HttpsTestServer.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kxtest {
namespace {

// Holds the same certificate twice, as the object the server is given and as the PEM text written
// for clients. The raw pointers have no destructor here and live as long as the process.
struct KeyAndCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pem;
};

// Certificate is passed as both issuer and subject, as fits a self-signed one. The "hash" value is
// computed from its public key, so the key must be set before this is called.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("HttpsTestServer: certificate extension refused");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

/// A P-256 key and a certificate for IP 127.0.0.1 signed by that key, valid for a day; made once.
const KeyAndCertificate& selfSigned() {
    // Initialization of a local static is thread-safe and happens once; if the lambda throws, the
    // next call tries again.
    static const KeyAndCertificate made = [] {
        KeyAndCertificate result;
        result.key = EVP_EC_gen("P-256");
        if (result.key == nullptr) throw std::runtime_error("HttpsTestServer: no key");
        X509* certificate = X509_new();
        // The version field counts from zero: 2 means X.509 v3, the version that allows
        // extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
        // behind.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, result.key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
        addExtension(certificate, NID_subject_key_identifier, "hash");
        // Clients that connect to an IP address match it against this entry, so it must agree with
        // the address the server binds.
        addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
        // Signing comes last because the signature covers every field and extension set above; a
        // later change would invalidate it.
        if (X509_sign(certificate, result.key, EVP_sha256()) == 0) throw std::runtime_error("HttpsTestServer: sign");
        result.certificate = certificate;
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO
        // is freed.
        result.pem.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return result;
    }();
    return made;
}

std::string lowerCased(std::string text) {
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // would be undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Lives on the heap, so the routes and the thread can hold a plain pointer to it. The mutex guards
// handler and requests; port and caFile are set before the thread starts and only read afterwards.
struct HttpsTestServer::State {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = 0;
    std::string caFile;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    Handler handler;
    std::vector<RecordedRequest> requests;

    void answer(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
        // When a header is repeated, the last value read replaces the earlier ones.
        for (const auto& [name, value] : request.headers) recorded.headers[lowerCased(name)] = value;
        Handler current;
        {
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            // The handler is copied under the lock but called outside it, so it may itself call
            // requests() or setHandler() without deadlock. As the request is recorded first, a
            // waiting test can wake before the response is sent.
            current = handler;
        }
        arrived.notify_all();
        // An empty handler yields the default answer, status 200 without a body.
        const CannedResponse canned = current ? current(recorded) : CannedResponse{};
        response.status = canned.status;
        if (!canned.body.empty()) response.set_content(canned.body, "application/json");
    }
};

HttpsTestServer::HttpsTestServer(Handler handler) : state_(std::make_unique<State>()) {
    const KeyAndCertificate& identity = selfSigned();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/kx-https-ca-XXXXXX";
    // Replaces the six X characters in place, so pattern holds the real file name from here on.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("HttpsTestServer: cannot write " + pattern);
    const bool written = ::write(fd, identity.pem.data(), identity.pem.size()) == static_cast<ssize_t>(identity.pem.size());
    ::close(fd);
    state_->caFile = pattern;
    // The destructor does not run for a constructor that throws: a failure takes the file away.
    const auto fail = [this](const std::string& why) {
        std::remove(state_->caFile.c_str());
        throw std::runtime_error("HttpsTestServer: " + why);
    };
    if (!written) fail("cannot write " + pattern);

    state_->handler = std::move(handler);
    state_->server = std::make_unique<httplib::SSLServer>(identity.certificate, identity.key);
    if (!state_->server->is_valid()) fail("TLS set-up failed");
    // One connection at a time: the library's workers share state that ThreadSanitizer, not
    // seeing inside the uninstrumented library, reports as racing.
    state_->server->new_task_queue = [] { return new httplib::ThreadPool(1); };
    State* state = state_.get();
    const auto route = [state](const httplib::Request& request, httplib::Response& response) {
        state->answer(request, response);
    };
    state_->server->Get(".*", route);
    state_->server->Post(".*", route);
    state_->server->Patch(".*", route);
    state_->server->Put(".*", route);
    state_->server->Delete(".*", route);
    // Binding before the thread starts makes the port known here, and clients can be given it as
    // soon as the constructor returns.
    state_->port = state_->server->bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) fail("cannot bind");
    state_->thread = std::thread([state] {
        state->server->listen_after_bind();
        state->listenEnded.store(true);
    });
    // Connections wait in the listening socket's backlog meanwhile; stop() needs the loop running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!state_->server->is_running()) {
        // The flag catches a loop that returned without being seen running, which would otherwise
        // cost the full 20 seconds.
        if (state_->listenEnded.load() || std::chrono::steady_clock::now() > deadline) {
            state_->server->stop();
            // Joined before fail throws, since destroying a joinable std::thread ends the program.
            state_->thread.join();
            fail("the listening loop did not start");
        }
        std::this_thread::yield();
    }
}

HttpsTestServer::~HttpsTestServer() {
    state_->server->stop();
    // The thread and its routes use State through a plain pointer, so they must be finished before
    // state_ is destroyed.
    if (state_->thread.joinable()) state_->thread.join();
    std::remove(state_->caFile.c_str());
}

int HttpsTestServer::port() const { return state_->port; }

std::string HttpsTestServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::string HttpsTestServer::baseURL() const { return "https://" + hostAndPort(); }

const std::string& HttpsTestServer::caFile() const { return state_->caFile; }

void HttpsTestServer::setHandler(Handler handler) {
    // A request that has already copied the old handler still finishes with it; later ones get the
    // new one.
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool HttpsTestServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->mutex);
    // The predicate looks at the list's present size, so arrivals before the call count and those
    // removed by clearRequests() do not. A count of 0 returns true at once.
    return state_->arrived.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->requests.size() >= count; });
}

void HttpsTestServer::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

int HttpsTestServer::closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("HttpsTestServer: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then writes back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("HttpsTestServer: cannot bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace kxtest
