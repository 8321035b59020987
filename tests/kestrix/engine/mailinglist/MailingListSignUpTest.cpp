/*
 * Runs real sign-ups against a local HTTPS server and compares the requests sent, the console
 * text, the stored address and the presenter's calls with what each situation should give. One
 * server lives for the whole suite, while each test gets a new client, presenter and set of
 * folders. A test chooses the server's replies with answer(), starts a run, and then waits with
 * settle() or the drain helpers before it checks results, because requests and their completions
 * run on the client's worker. Congratulations arrive through the main queue, which the test thread
 * has to run itself.
 */
#include "Kestrix/MailingList/MailingListSignUp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/HttpClient.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/support/HttpsTestServer.hpp"
#include "tests/support/TempFolders.hpp"

namespace mailing_list_sign_up_test {

// md5 of "foo@bar.com" and of "unknown" (md5sum).
constexpr const char* kFooHash = "f3ada405ce890b6f8204094deb12d8a8";
constexpr const char* kUnknownHash = "ad921d60486366258809553a3db49a4a";
constexpr const char* kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0-zz17";
// The slash and the space are deliberate: the expected target holds them as %2F and %20, so an ID
// pasted unescaped into the path would fail the comparisons.
constexpr const char* kListID = "a1/b c";
constexpr const char* kListTarget = "/3.0/lists/a1%2Fb%20c";

// One reply for each kind of request a run can make. The defaults describe an address not yet on
// the list: the 404 look-up leads to an add, and 204 is the tag reply that counts as success. A
// test overrides just the replies that steer it elsewhere.
struct Answers {
    kxtest::CannedResponse unsubscribe{200, R"({"status":"unsubscribed"})"};
    kxtest::CannedResponse lookUp{404, R"({"status":404,"title":"Resource Not Found"})"};
    kxtest::CannedResponse add{200, R"({"status":"subscribed"})"};
    kxtest::CannedResponse update{200, R"({"status":"subscribed"})"};
    kxtest::CannedResponse tag{204, ""};
};

// Counts the congratulations and remembers whether one of them ever ran off the main thread; the
// flag is not cleared again.
class Presenter : public MailingListPresenter {
public:
    void showSubscriptionCongratulations() override {
        ++shown;
        if (!platform::MainQueue::isMainThread()) offMain = true;
    }
    int shown = 0;
    bool offMain = false;
};

class MailingListSignUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::MainQueue::isMainThread(); // binds this thread as the main thread
        // Starts with an empty handler; SetUp installs the default answers before each test sends
        // anything.
        server_ = new kxtest::HttpsTestServer({});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server_->clearRequests();
        answer(Answers{});
        platform::HttpClient::Options options;
        options.caFile = server_->caFile();
        client_ = std::make_shared<platform::HttpClient>(options);
        presenter_ = std::make_shared<Presenter>();
    }

    static void answer(Answers answers) {
        // The handler captures its own copy of the answers, so the caller's object may go away
        // while the server keeps replying.
        server_->setHandler([answers](const kxtest::RecordedRequest& request) {
            const std::string& path = request.path;
            if (request.method == "GET") return answers.lookUp;
            if (request.method == "PATCH") {
                // Two different steps use PATCH, and the body tells them apart. The search has to
                // be for the longer word, since "unsubscribed" also contains "subscribed".
                return request.body.find("unsubscribed") != std::string::npos ? answers.unsubscribe : answers.update;
            }
            // The length check comes first because size() - 5 would wrap around on a shorter path.
            if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/tags") == 0) return answers.tag;
            return answers.add;
        });
    }

    MailingListSettings settings(std::string host = {}) const {
        // An empty host selects the fixture's server, so a test that needs a really empty host
        // builds its settings by hand.
        return {host.empty() ? server_->hostAndPort() : host, kListID, kKey};
    }
    std::shared_ptr<MailingListSignUp> signUp(MailingListSettings values) {
        return MailingListSignUp::make(std::move(values), client_, presenter_);
    }

    /// Waits until the client's queue has run everything queued so far (its requests and their
    /// completions, which queue the next ones first).
    void drain() {
        std::promise<void> done;
        platform::HttpRequest sentinel;
        // This request fails without reaching the server, so it marks a place in the client's
        // queue without adding to the recorded requests.
        sentinel.url = "not a URL";
        client_->send(sentinel, [&done](platform::HttpResult) { done.set_value(); });
        // The callback refers to the local promise. Leaving the function after a timeout would let
        // a late completion write to a dead object, so the process is aborted.
        if (done.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    }
    /// Waits for `count` requests, then for their completions and the main queue's work.
    void settle(std::size_t count) {
        EXPECT_TRUE(server_->waitForRequests(count));
        // Completions must finish before the main queue is run, since they are what posts the
        // congratulations to it.
        drainAll();
        platform::MainQueue::runPending();
    }
    /// A run's completions queue at most four requests one after the other.
    void drainAll() {
        // A drain gets past one link of the chain: the first request's completion queues the
        // second behind the sentinel, so the next drain is needed for that one. Four requests take
        // four drains, and the fifth is a spare.
        for (int i = 0; i < 5; ++i) drain();
    }

    // Declared before the client, so it is destroyed after it.
    kxtest::ScopedFolders folders_;
    std::shared_ptr<platform::HttpClient> client_;
    std::shared_ptr<Presenter> presenter_;
    static kxtest::HttpsTestServer* server_;
};

kxtest::HttpsTestServer* MailingListSignUpTest::server_ = nullptr;

// A request without a body ends in a space, which is why the expected GET line ends in one too.
std::string request(const kxtest::RecordedRequest& r) { return r.method + " " + r.target + " " + r.body; }

TEST_F(MailingListSignUpTest, FirstSignUpUnsubscribesUnknownLooksUpAddsAndTagsUnderTheTrimmedLowerCaseHash) {
    const kxtest::ConsoleLines console;
    auto sign = signUp(settings());
    const MailingListPrompt first = sign->startMailingListSignUp();
    ASSERT_EQ(first.kind, MailingListPrompt::Kind::emailEntry);
    EXPECT_FALSE(sign->submitEmailEntry(first, std::string(" Foo@Bar.com")));
    settle(4);
    const std::string out = console.text();

    const std::string base = kListTarget;
    const std::vector<std::string> expected = {
        "PATCH " + base + "/members/" + kUnknownHash + " {\"status\":\"unsubscribed\"}",
        "GET " + base + "/members/" + kFooHash + " ",
        "POST " + base + "/members {\"email_address\":\" Foo@Bar.com\",\"status\":\"subscribed\"}",
        "POST " + base + "/members/" + kFooHash + "/tags {\"tags\":[{\"name\":\"Kestrix\",\"status\":\"active\"}]}",
    };
    const auto requests = server_->requests();
    // A fatal check, because the loop below indexes the recorded requests by the expected count.
    ASSERT_EQ(requests.size(), expected.size()) << out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(request(requests[i]), expected[i]);
        EXPECT_EQ(requests[i].headers.at("authorization"), std::string("apikey ") + kKey);
        // "apikey " is 7 characters and the key 37, which makes 44.
        EXPECT_EQ(requests[i].headers.at("authorization").size(), 44u);
        EXPECT_EQ(requests[i].headers.at("content-type"), "application/json");
    }
    EXPECT_EQ(readUserEmailFromAppGroup(), " Foo@Bar.com");
    // Reads the suite directly as well, which fixes the key name the address is stored under, not
    // just the round trip through the reader.
    EXPECT_EQ(platform::Defaults::suite(kAppGroupIdentifier)->stringForKey("userEmail"), " Foo@Bar.com");
    EXPECT_EQ(presenter_->shown, 1);
    EXPECT_FALSE(presenter_->offMain);
    for (const char* line : {"User needs to sign in\n", "Old email unsubscribed successfully\n",
                             "User added to MailChimp list.\n", "Tag added to MailChimp member.\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
    EXPECT_EQ(out.find("already exists"), std::string::npos);
}

TEST_F(MailingListSignUpTest, ExistingMembersFailedAnswersAndHostileValuesFollowTheirBranch) {
    const std::string hash = std::string("/members/") + kFooHash;
    struct Case {
        const char* what;
        Answers answers;
        std::string email;
        std::vector<std::string> methodsAndPaths; // after the unsubscribe
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        bool stored;
        int congratulations;
        // Drops the test's presenter reference after the sign-up is made and before the change
        // starts. The run is then expected to stop after the unsubscribe and store nothing.
        bool releasePresenter = false;
    };
    Answers addRefused;
    addRefused.add = {400, R"({"status":400})"};
    Answers unsubscribedMember;
    unsubscribedMember.lookUp = {200, R"({"status":"unsubscribed","id":"x"})"};
    Answers subscribedMember;
    subscribedMember.lookUp = {200, R"({"status":"subscribed"})"};
    Answers tagAnswered200;
    tagAnswered200.tag = {200, R"({"note":"tagged"})"};
    Answers unsubscribeRefused;
    unsubscribeRefused.unsubscribe = {404, "{}"};
    Answers notJson;
    // The body contains the word "status" but does not parse, so the run is expected to treat the
    // member as absent and add it.
    notJson.lookUp = {200, "<html>status</html>"};
    Answers hugeLookUp;
    // The padding is 2 << 20 = 2,097,152 characters. The text does say "subscribed", yet the
    // expected branch is the add, because an answer over the limit counts as a failed look-up.
    hugeLookUp.lookUp = {200, "{\"status\":\"subscribed\",\"pad\":\"" + std::string(std::size_t{2} << 20, 'x') + "\"}"};
    // Starts from the subscribed member because the status update is requested only when the
    // look-up finds one.
    Answers updateRefused = subscribedMember;
    updateRefused.update = {500, ""};

    // Congratulations are expected only after a successful add; updating an existing member stores
    // the address silently. A refused unsubscribe does not stop the run, and a failed tag undoes
    // neither the stored address nor the congratulations.
    const std::vector<Case> cases = {
        {"add refused", addRefused, "foo@bar.com", {"GET " + hash, "POST /members"},
         {"Failed to add user to MailChimp list."}, {"User added"}, false, 0},
        {"unsubscribed member", unsubscribedMember, "foo@bar.com", {"GET " + hash, "PATCH " + hash, "POST " + hash + "/tags"},
         {"Mailchimp member status updated successfully.", "Tag added to MailChimp member."}, {"already exists"}, true, 0},
        {"subscribed member", subscribedMember, "FOO@bar.com\t", {"GET " + hash, "PATCH " + hash, "POST " + hash + "/tags"},
         {"User already exists in MailChimp list."}, {}, true, 0},
        {"status update refused", updateRefused, "foo@bar.com", {"GET " + hash, "PATCH " + hash},
         {"Failed to update Mailchimp member status."}, {}, false, 0},
        {"tag answered 200", tagAnswered200, "foo@bar.com", {"GET " + hash, "POST /members", "POST " + hash + "/tags"},
         {"Failed to add tag to MailChimp member. HTTP status code: 200", "Response data: {\"note\":\"tagged\"}"},
         {"Tag added"}, true, 1},
        {"unsubscribe refused", unsubscribeRefused, "foo@bar.com", {"GET " + hash, "POST /members", "POST " + hash + "/tags"},
         {"HTTP status code: 404", "Failed to unsubscribed old email from the Mailchimp list"}, {}, true, 1},
        {"look-up answer not JSON", notJson, "foo@bar.com", {"GET " + hash, "POST /members", "POST " + hash + "/tags"},
         {"User added to MailChimp list."}, {}, true, 1},
        {"look-up answer over the client's limit", hugeLookUp, "foo@bar.com",
         {"GET " + hash, "POST /members", "POST " + hash + "/tags"}, {"Error making MailChimp API request: "}, {}, true, 1},
        {"address that is not UTF-8", Answers{}, "\xff@bar.com", {"GET /members/*"},
         {"Error serializing JSON: "}, {"User added"}, false, 0},
        {"presenter gone after submit", Answers{}, "foo@bar.com", {}, {"Old email unsubscribed successfully"}, {}, false,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New folders for each case, so an address stored by an earlier case cannot satisfy or
        // spoil the stored check.
        kxtest::ScopedFolders folders;
        server_->clearRequests();
        answer(c.answers);
        // Replaced before signUp(), which hands the current presenter to the new run.
        presenter_ = std::make_shared<Presenter>();
        auto sign = signUp(settings());
        if (c.releasePresenter) presenter_.reset();
        const kxtest::ConsoleLines console;
        sign->changeMailingListEmail("unknown", c.email);
        // The extra one is the unsubscribe that starts each run. The wait covers the expected
        // requests, and the draining after it gives surplus ones time to show up in the size
        // check.
        settle(1 + c.methodsAndPaths.size());
        const std::string out = console.text();

        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), 1 + c.methodsAndPaths.size()) << out;
        EXPECT_EQ(requests[0].method + " " + requests[0].target,
                  std::string("PATCH ") + kListTarget + "/members/" + kUnknownHash);
        for (std::size_t i = 0; i < c.methodsAndPaths.size(); ++i) {
            // "METHOD /path" under the list; a trailing '*' matches any rest.
            std::string wanted = c.methodsAndPaths[i];
            // Puts the list's path after the method: "GET /members/x" has its space at 3, so the
            // insertion at 4 gives "GET /3.0/lists/a1%2Fb%20c/members/x".
            wanted.insert(wanted.find(' ') + 1, kListTarget);
            const std::string sent = requests[i + 1].method + " " + requests[i + 1].target;
            if (wanted.back() == '*') {
                wanted.pop_back();
                // rfind from position 0 can match only at the start, which makes this a prefix
                // test.
                EXPECT_EQ(sent.rfind(wanted, 0), 0u) << sent;
            } else {
                EXPECT_EQ(sent, wanted);
            }
        }
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
        for (const std::string& line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << line << " in\n" << out;
        EXPECT_EQ(readUserEmailFromAppGroup().has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(readUserEmailFromAppGroup(), c.email);
        }
        if (presenter_) {
            EXPECT_EQ(presenter_->shown, c.congratulations);
        }
    }
}

TEST_F(MailingListSignUpTest, RefusedConnectionLooksUpAsAbsentOnTheWorker) {
    const kxtest::ConsoleLines console;
    auto sign = signUp(settings("127.0.0.1:" + std::to_string(kxtest::HttpsTestServer::closedPort())));
    std::promise<std::tuple<bool, std::optional<std::string>, bool>> answered;
    sign->lookUpMailingListMember("foo@bar.com", [&answered](bool exists, std::optional<std::string> status) {
        answered.set_value({exists, status, platform::MainQueue::isMainThread()});
    });
    auto future = answered.get_future();
    const bool ready = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const std::string out = console.text();
    // Must be fatal: get() on an unanswered future would block without a limit.
    ASSERT_TRUE(ready);
    const auto [exists, status, onMain] = future.get();
    EXPECT_FALSE(exists);
    EXPECT_FALSE(status);
    EXPECT_FALSE(onMain);
    // Position 0 means that the error is the first thing printed, with nothing before it.
    EXPECT_EQ(out.rfind("Error making MailChimp API request: ", 0), 0u) << out;
}

TEST_F(MailingListSignUpTest, SettingsComeFromTheStandardDefaultsAndAreEmptyWithoutThem) {
    const MailingListSettings none = MailingListSettings::fromDefaults();
    // The joined text is empty only if all three parts are, so one comparison covers them.
    EXPECT_EQ(none.host + none.listID + none.apiKey, "");
    EXPECT_FALSE(none.isUsable());
    platform::Defaults& defaults = platform::Defaults::standard();
    defaults.setString("MailingListHost", "dc9.api.example.net");
    defaults.setString("MailingListID", "l1");
    defaults.setString("MailingListAPIKey", kKey);
    const MailingListSettings set = MailingListSettings::fromDefaults();
    EXPECT_EQ(set.host, "dc9.api.example.net");
    EXPECT_EQ(set.listID, "l1");
    EXPECT_EQ(set.apiKey, kKey);
    EXPECT_TRUE(set.isUsable());
}

TEST_F(MailingListSignUpTest, UnusableSettingsSendNothingAndPrintOneLine) {
    // Three entries lack one part each. The others are malformed: a host carrying a path and
    // query, a host with a scheme, and a key whose line break would begin another header.
    const std::vector<MailingListSettings> unusable = {
        {server_->hostAndPort(), kListID, ""},
        {"", kListID, kKey},
        {server_->hostAndPort(), "", kKey},
        {"evil.example/steal?x=", kListID, kKey},
        {"http://" + server_->hostAndPort(), kListID, kKey},
        {server_->hostAndPort(), kListID, std::string(kKey) + "\r\nX-Injected: 1"},
    };
    for (const MailingListSettings& values : unusable) {
        SCOPED_TRACE(values.host + " | " + values.listID);
        kxtest::ConsoleLines console;
        auto sign = signUp(values);
        sign->changeMailingListEmail("unknown", "foo@bar.com");
        const std::string afterChange = console.text();
        // Cleared between the two calls so that each is held to its own single line.
        console.clear();
        bool completed = false;
        sign->lookUpMailingListMember("foo@bar.com", [&completed](bool, std::optional<std::string>) { completed = true; });
        const std::string afterLookUp = console.text();
        // Gives a wrongly queued request time to reach the server before the final check that
        // nothing was sent.
        drain();
        for (const std::string& out : {afterChange, afterLookUp}) {
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_NE(out.find("not configured"), std::string::npos) << out;
        }
        EXPECT_FALSE(completed);
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(MailingListSignUpTest, AKeyThatOccursInItsOwnMaskIsMaskedOnceAndThePrintEnds) {
    kxtest::ConsoleLines console;
    // The empty host makes the sign-up print its "not configured" line, which serves as the
    // unmasked text to compare with.
    signUp({"", kListID, kKey})->changeMailingListEmail("unknown", "foo@bar.com");
    const std::string plain = console.text();
    // Each of these keys is part of "<redacted>" itself. A replacement that searched its own
    // output again would find the key inside the mask and never finish.
    for (const std::string key : {"e", "red", "d"}) {
        SCOPED_TRACE(key);
        console.clear();
        signUp({"", kListID, key})->changeMailingListEmail("unknown", "foo@bar.com");
        const std::string out = console.text();
        std::size_t occurrences = 0;
        // Steps by the key's length, so matches do not overlap, just as successive replacements
        // would not.
        for (std::size_t at = plain.find(key); at != std::string::npos; at = plain.find(key, at + key.size())) {
            ++occurrences;
        }
        std::size_t masks = 0;
        for (std::size_t at = out.find("<redacted>"); at != std::string::npos; at = out.find("<redacted>", at + 1)) {
            ++masks;
        }
        // Without an occurrence in the plain text the comparisons below would prove nothing.
        ASSERT_GT(occurrences, 0u);
        EXPECT_EQ(masks, occurrences) << out;
        // The mask has 10 characters, so each replaced "red" lengthens the text by 7 and each "e"
        // by 9. Any other size means that something besides the key changed.
        EXPECT_EQ(out.size(), plain.size() + occurrences * (std::string("<redacted>").size() - key.size())) << out;
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(MailingListSignUpTest, TheKeyReachesNoLogConsoleOrErrorTextEvenWhenTheServerEchoesIt) {
    platform::LogCapture log;
    const kxtest::ConsoleLines console;
    ::testing::internal::CaptureStderr();
    Answers echo;
    // The tag step prints the body of a failed reply, so a server that repeats the key there tests
    // the masking of received text.
    echo.tag = {400, std::string(R"({"detail":"bad key apikey )") + kKey + "\"}"};
    answer(echo);
    signUp(settings())->changeMailingListEmail("unknown", "foo@bar.com");
    settle(4);
    auto refused = signUp(settings("127.0.0.1:" + std::to_string(kxtest::HttpsTestServer::closedPort())));
    refused->changeMailingListEmail("unknown", "foo@bar.com");
    // Nothing reaches the server on a refused connection, so there is no request count to wait for
    // and draining the client's queue has to do.
    drainAll();
    const std::string out = console.text();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // These two checks show that both error texts were really printed; otherwise the searches for
    // the key would pass on empty output.
    EXPECT_NE(out.find("Response data: "), std::string::npos) << out;
    EXPECT_NE(out.find("Error unsubscribing email from Mailchimp list: "), std::string::npos) << out;
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    EXPECT_EQ(err.find(kKey), std::string::npos) << err;
    for (const std::string& message : log.messages()) EXPECT_EQ(message.find(kKey), std::string::npos) << message;
}

TEST_F(MailingListSignUpTest, PromptsFollowTheStoredAddressAndTheSignInAndAnEmptyEntryIsInvalid) {
    using Kind = MailingListPrompt::Kind;
    auto sign = signUp(settings());

    kxtest::ConsoleLines console;
    EXPECT_EQ(sign->startMailingListSignUp(),
              (MailingListPrompt{Kind::emailEntry, "Your Email", "Enter your best email address", "unknown"}));
    EXPECT_EQ(console.text(), "User needs to sign in\n");

    // With the flag set and no address stored, the prompt's wording changes and the console line
    // disappears.
    platform::Defaults::standard().setBool("hasCompletedAuthentication", true);
    console.clear();
    EXPECT_EQ(sign->startMailingListSignUp(),
              (MailingListPrompt{Kind::emailEntry, "Your Email", "Enter your new email address", "unknown"}));
    EXPECT_EQ(console.text(), "");

    // A stored address takes precedence over the sign-in flag, which is still set here, and leads
    // to the question whether to change it.
    ASSERT_TRUE(storeUserEmailInAppGroup("me@here.org"));
    const MailingListPrompt change = sign->startMailingListSignUp();
    EXPECT_EQ(change, (MailingListPrompt{Kind::changePrompt, "Thanks!",
                                         "Your current email is me@here.org \nDo you want to change it?", "me@here.org"}));
    // The old address travels inside the prompt, so the later submit knows which member to
    // unsubscribe.
    const MailingListPrompt entry = MailingListSignUp::changeEmailEntry(change.oldEmail);
    EXPECT_EQ(entry, (MailingListPrompt{Kind::emailEntry, "Change Email", "Enter your new email address", "me@here.org"}));

    const MailingListPrompt invalid{Kind::invalidEmail, "Error", "Please enter a valid email address", ""};
    EXPECT_EQ(sign->submitEmailEntry(entry, std::string()), invalid);
    EXPECT_EQ(sign->submitEmailEntry(entry, std::nullopt), invalid);
    // Without a presenter, submitEmailEntry returns no prompt and sends nothing, not even the
    // unsubscribe that a direct changeMailingListEmail call still makes.
    presenter_.reset();
    EXPECT_FALSE(sign->submitEmailEntry(entry, std::string("new@here.org")));
    drain();
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(MailingListSignUp::subscriptionCongratulations().title, "Congratulations! \xF0\x9F\x8E\x89");
}

} // namespace mailing_list_sign_up_test
