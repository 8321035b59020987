/*
 * Runs two complete sign-ups in parallel against one local HTTPS server and checks where their
 * results arrive. Each run has its own client and presenter, while both write the same stored
 * address. The main thread has to pump its queue for the congratulations to be delivered. The
 * stored address is read only after both clients have finished their last completion.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/HttpClient.hpp"
#include "tests/support/HttpsTestServer.hpp"
#include "tests/support/TempFolders.hpp"

namespace mailing_list_concurrency_test {

class CountingPresenter : public MailingListPresenter {
public:
    void showSubscriptionCongratulations() override {
        ++shown;
        offMain = offMain || !platform::MainQueue::isMainThread();
    }
    // Plain fields are enough because both the call and the test's reads are expected on the main
    // thread; offMain records a call that breaks this.
    int shown = 0;
    bool offMain = false;
};

// Two sign-ups at once, each on its own client's worker, while the main thread pumps the
// congratulations and reads the stored address: the steps hand over through the queues only.
TEST(MailingListConcurrencyTest, TwoRunsOnTheirWorkersAndTheMainThreadShareNoUnguardedState) {
    platform::MainQueue::isMainThread(); // binds this thread as the main thread
    kxtest::ScopedFolders folders;
    kxtest::HttpsTestServer server([](const kxtest::RecordedRequest& request) {
        // A 404 sends the run down the add branch.
        if (request.method == "GET") return kxtest::CannedResponse{404, R"({"status":404})"};
        // Adding and tagging are both POSTs, so the path's ending tells them apart. The size test
        // keeps the subtraction from wrapping on a short path.
        if (request.path.size() > 5 && request.path.substr(request.path.size() - 5) == "/tags") return kxtest::CannedResponse{204, ""};
        return kxtest::CannedResponse{200, R"({"status":"subscribed"})"};
    });
    platform::HttpClient::Options options;
    options.caFile = server.caFile();
    const MailingListSettings settings{server.hostAndPort(), "list1", "00112233445566778899aabbccddeeff-zz17"};
    auto firstPresenter = std::make_shared<CountingPresenter>();
    auto secondPresenter = std::make_shared<CountingPresenter>();
    const auto firstClient = std::make_shared<platform::HttpClient>(options);
    const auto secondClient = std::make_shared<platform::HttpClient>(options);
    auto first = MailingListSignUp::make(settings, firstClient, firstPresenter);
    auto second = MailingListSignUp::make(settings, secondClient, secondPresenter);

    const MailingListPrompt entry = first->startMailingListSignUp();
    EXPECT_FALSE(first->submitEmailEntry(entry, std::string("one@example.org")));
    EXPECT_FALSE(second->submitEmailEntry(entry, std::string("two@example.org")));
    const bool both = platform::MainQueue::runUntil(
        [&] { return firstPresenter->shown == 1 && secondPresenter->shown == 1; }, 20.0);
    // Each run sends four requests: unsubscribe, look-up, add and tag, so two runs make 8.
    EXPECT_TRUE(server.waitForRequests(8));
    for (const auto& client : {firstClient, secondClient}) { // the tag requests' completions
        std::promise<void> done;
        client->send(platform::HttpRequest{}, [&done](platform::HttpResult) { done.set_value(); });
        // Returning on a timeout would destroy the promise while the callback still refers to it,
        // so the process ends instead.
        if (done.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    }

    EXPECT_TRUE(both);
    EXPECT_FALSE(firstPresenter->offMain);
    EXPECT_FALSE(secondPresenter->offMain);
    // Both runs store under the same key and either may finish last, so both addresses are
    // accepted.
    const std::optional<std::string> stored = readUserEmailFromAppGroup();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == "one@example.org" || *stored == "two@example.org") << *stored;
}

} // namespace mailing_list_concurrency_test
