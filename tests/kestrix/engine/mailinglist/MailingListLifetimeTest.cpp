// A sign-up whose caller lets go of it and of its HTTP client at once: the run carries itself
// from request to request, and the client's last reference goes on its own worker.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/HttpClient.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/support/HttpsTestServer.hpp"
#include "tests/support/TempFolders.hpp"

namespace mailing_list_lifetime_test {

class Presenter : public MailingListPresenter {
public:
    void showSubscriptionCongratulations() override { ++shown; }
    int shown = 0;
};

TEST(MailingListLifetimeTest, ARunOutlivesTheCallersReferencesToTheSignUpAndTheClient) {
    platform::MainQueue::isMainThread(); // binds this thread as the main thread
    kxtest::ScopedFolders folders;
    kxtest::HttpsTestServer server([](const kxtest::RecordedRequest& request) {
        if (request.method == "GET") return kxtest::CannedResponse{404, R"({"status":404})"};
        if (request.path.ends_with("/tags")) return kxtest::CannedResponse{204, ""};
        return kxtest::CannedResponse{200, R"({"status":"subscribed"})"};
    });
    platform::HttpClient::Options options;
    options.caFile = server.caFile();
    auto presenter = std::make_shared<Presenter>();
    std::weak_ptr<platform::HttpClient> client;
    std::weak_ptr<MailingListSignUp> signUp;

    const kxtest::ConsoleLines console;
    {
        auto owned = std::make_shared<platform::HttpClient>(options);
        client = owned;
        auto run = MailingListSignUp::make({server.hostAndPort(), "list1", "00112233445566778899aabbccddeeff-zz17"},
                                           std::move(owned), presenter);
        signUp = run;
        run->changeMailingListEmail("unknown", "kept@example.org");
    }
    const bool congratulated = platform::MainQueue::runUntil([&] { return presenter->shown == 1; }, 20.0);
    const bool allSent = server.waitForRequests(4);
    // The tag's completion drops the run's last reference, and with it the client, on the worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!client.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const bool released = client.expired() && signUp.expired();
    const std::string out = console.text();

    EXPECT_TRUE(congratulated) << out;
    EXPECT_TRUE(allSent) << out;
    EXPECT_TRUE(released);
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(readUserEmailFromAppGroup(), "kept@example.org");
    EXPECT_EQ(presenter->shown, 1);
}

} // namespace mailing_list_lifetime_test
