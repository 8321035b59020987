// The app's own links: what is taken, what is refused, what reaches the root screen and when.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/SystemServices.hpp"

namespace {

// Checks which links AppURLHandler takes and what it then asks of the root screen, using a root
// that notes its calls and an opener that notes the addresses it is given. openURL answers at once
// whether a link is taken; the effect comes as a task on the main queue, which the tests run by
// hand. They therefore look at the answer first, then run the queue, then compare the recorded
// calls. The handler gets the root through a function, so a test can withdraw it or supply none.
class RecordingURLRoot : public AppURLRoot {
public:
    void showAboutPanelOnTop() override { calls.push_back("about"); }
    void showAboutMePage() override { calls.push_back("aboutMe"); }
    std::vector<std::string> calls;
};

// `taken` is only openURL's answer: a link with a known host but an unusable id is taken and still
// leaves `calls` empty.
struct URLLinkCase {
    std::string url;
    bool taken;
    std::vector<std::string> calls;
};

class AppURLHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::runPending(); }

    std::shared_ptr<RecordingURLRoot> root = std::make_shared<RecordingURLRoot>();
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope{opener};
    // The lambda captures the fixture, not the root, so the handler owns no reference that would
    // keep the root alive.
    AppURLHandler handler{[this] { return root; }, "https://maker.example/apps"};
};

TEST_F(AppURLHandlerTest, EachLinkIsTakenOrRefusedAndActsOnlyOnTheNextTurnOfTheMainQueue) {
    // An id must fit a signed 64-bit integer, so -9223372036854775808 acts and 9223372036854775808
    // does not. Percent escapes are decoded first: 4%32 becomes 42. Scheme and host must match in
    // upper and lower case.
    const std::vector<URLLinkCase> cases = {
        {"myappzindle://item?id=42", true, {"about"}},
        {"myappzindle://item?id=abc", true, {}},
        {"myappzindle://item?id=", true, {}},
        {"myappzindle://item?id", true, {}},
        {"myappzindle://item", true, {}},
        {"myappzindle://item?", true, {}},
        {"myappzindle://item?name=x&id=7", true, {"about"}},
        {"myappzindle://item?id=x&id=7", true, {}}, // only the first "id" is judged
        {"myappzindle://item?id=-9223372036854775808", true, {"about"}},
        {"myappzindle://item?id=+9223372036854775807", true, {"about"}},
        {"myappzindle://item?id=9223372036854775808", true, {}}, // past 64 bits
        {"myappzindle://item?id=-9223372036854775809", true, {}},
        {"myappzindle://item?id=99999999999999999999999999999999", true, {}},
        {"myappzindle://item?id=+-5", true, {}},
        {"myappzindle://item?id=4%32", true, {"about"}},
        {"myappzindle://item?id=1.5", true, {}},
        {"myappzindle://aboutme", true, {"about", "aboutMe"}},
        {"myappzindle://moreapps", true, {"about"}},
        {"myappzindle://AboutMe", false, {}},
        {"myappzindle://ITEM?id=42", false, {}},
        {"myappzindle://elsewhere", false, {}},
        {"myappzindle:item?id=42", false, {}}, // no host
        {"MyAppZindle://item?id=42", false, {}},
        {"https://item?id=42", false, {}},
        {"myappzindle://item?id=%zz", false, {}}, // cannot be split
        {"myappzindle://item?id=4 2", false, {}},
        {"", false, {}},
        {"item?id=42", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        root->calls.clear();
        EXPECT_EQ(handler.openURL(c.url), c.taken);
        EXPECT_TRUE(root->calls.empty()) << "acted before openURL returned";
        platform::MainQueue::runPending();
        EXPECT_EQ(root->calls, c.calls);
    }
    // Checked once after the loop: of all these links only moreapps may have opened an address.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://maker.example/apps"});
}

TEST_F(AppURLHandlerTest, WithoutARootScreenEveryLinkOfTheSchemeIsTakenAndIgnored) {
    AppURLHandler rootless{[] { return std::shared_ptr<AppURLRoot>(); }, "https://maker.example/"};
    for (const char* url : {"myappzindle://item?id=42", "myappzindle://elsewhere", "myappzindle://moreapps"}) {
        SCOPED_TRACE(url);
        // Without a root the host is not judged, so "elsewhere" is taken here though the fixture's
        // handler refuses it.
        EXPECT_TRUE(rootless.openURL(url));
        // runPending returns how many tasks ran; zero proves that nothing was queued, not just
        // that nothing was seen.
        EXPECT_EQ(platform::MainQueue::runPending(), 0u);
    }
    EXPECT_FALSE(rootless.openURL("other://item?id=42"));
    EXPECT_TRUE(opener->opened.empty());
}

TEST_F(AppURLHandlerTest, TheRootScreenIsHeldUntilTheActionRan) {
    std::weak_ptr<RecordingURLRoot> watched = root;
    EXPECT_TRUE(handler.openURL("myappzindle://aboutme"));
    // Drops the fixture's reference, so from here the queued task is the only owner.
    root.reset();
    ASSERT_FALSE(watched.expired()) << "the queued action holds the root";
    platform::MainQueue::runPending();
    EXPECT_TRUE(watched.expired());
}

TEST_F(AppURLHandlerTest, MoreAppsWithoutAUsableWebAddressDoesNothingAtAll) {
    for (const char* address : {"", "not a link", "file:///etc/passwd", "javascript:alert(1)", "https://"}) {
        SCOPED_TRACE(address);
        AppURLHandler badAddress{[this] { return root; }, address};
        EXPECT_TRUE(badAddress.openURL("myappzindle://moreapps"));
        platform::MainQueue::runPending();
        // Not even the about panel is shown, as it is for moreapps with a usable address.
        EXPECT_TRUE(root->calls.empty());
        EXPECT_TRUE(opener->opened.empty());
    }
}

TEST_F(AppURLHandlerTest, AHugeLinkIsRefusedUnread) {
    std::string huge = "myappzindle://item?id=42&pad=";
    huge.append(std::size_t{1} << 20, 'a');
    EXPECT_FALSE(handler.openURL(huge));
    std::string hugeNumber = "myappzindle://item?id=";
    // Fills the link to exactly kURLLimit characters, the longest that is still read.
    hugeNumber.append(AppURLHandler::kURLLimit - hugeNumber.size(), '7');
    EXPECT_TRUE(handler.openURL(hugeNumber)) << "at the limit the link is read";
    EXPECT_EQ(platform::MainQueue::runPending(), 0u) << "a number of thousands of digits is no id";
    EXPECT_TRUE(root->calls.empty());
}

} // namespace
