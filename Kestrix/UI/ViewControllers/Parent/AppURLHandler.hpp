#pragma once
// The app's own links, "myappzindle://<host>[?<query>]", as the plug-in and the desktop's link
// handler hand them over (`kestrix <url>`, or a second start passing its link on):
//
//   item?id=<whole number>  the about panel on top (the number is not used)
//   moreapps                the maker's web site, then the about panel on top
//   aboutme                 the about panel on top, then its about-me page
//
// openURL answers whether the link was taken: another scheme, a link that cannot be split, no
// host or another host is refused; while there is no root screen every link of the scheme is
// taken and ignored, as is an "item" link without a usable "id". The action runs later on the
// main queue, holding the root screen, so openURL returns before the panels change. The scheme
// and host are compared exactly (no case folding). A link longer than kURLLimit is refused
// unread. Threads: main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The root screen as the links reach it.
class AppURLRoot {
public:
    virtual ~AppURLRoot() = default;
    /// Switches to the about panel, on top.
    virtual void showAboutPanelOnTop() = 0;
    /// Puts the about panel's about-me page over it (the about panel made when needed).
    virtual void showAboutMePage() = 0;
};

/// A link split into its parts without resolving it; texts are percent-decoded.
struct AppURLParts {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value; // none for an item without '='
    };
    std::string scheme;
    std::optional<std::string> host; // none without "//"
    std::optional<std::vector<QueryItem>> query; // none without '?'

    /// Nothing when the text is not a link: a byte outside printable ASCII, a bad percent escape,
    /// no scheme.
    static std::optional<AppURLParts> split(std::string_view url);
};

class AppURLHandler {
public:
    static constexpr std::string_view kScheme = "myappzindle";
    static constexpr std::size_t kURLLimit = 8 * 1024;
    /// The longest part of a link written to the log.
    static constexpr std::size_t kLoggedLimit = 256;

    using RootFinder = std::function<std::shared_ptr<AppURLRoot>()>;

    /// `findRoot` gives the root screen, or null while there is none; `makerWebAddress` is the
    /// page "moreapps" opens (an http or https link; with anything else that link does nothing).
    AppURLHandler(RootFinder findRoot, std::string makerWebAddress)
        : findRoot_(std::move(findRoot)), makerWebAddress_(std::move(makerWebAddress)) {}

    bool openURL(std::string_view url);

    /// The maker's web address: the user default "makerWebAddress" when it is set, else
    /// kDefaultMakerWebAddress.
    static std::string makerWebAddressSetting();
    static constexpr std::string_view kDefaultMakerWebAddress = "https://kestrix.io/";

    /// True for a whole decimal number, optionally signed, within 64 signed bits.
    static bool isWholeNumber(std::string_view text);

private:
    RootFinder findRoot_;
    std::string makerWebAddress_;
};
