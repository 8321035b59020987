#pragma once
// The addresses the about panel, its about-me page and the info pop-up open. Each is a setting
// (the standard user defaults under its key) with a default; only web links (http, https with a
// host) and a plain contact address are ever handed to the desktop.
//
// Threads: main thread.

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace aboutlinks {

struct Link {
    const char* key;
    const char* fallback;
};

inline constexpr Link kProductPage{"appWebsiteAddress", "https://kestrix.io/kestrix/"};
inline constexpr Link kFrameworkPage{"tonewrightWebsiteAddress", "https://kestrix.io/tonewright/"};
/// The same key the app's "moreapps" link reads.
inline constexpr Link kMakerPage{"makerWebAddress", "https://kestrix.io/"};
inline constexpr Link kMoreAppsPage{"moreAppsAddress", "https://kestrix.io/apps/"};
inline constexpr Link kContactAddress{"contactEmailAddress", "hello@kestrix.io"};
inline constexpr Link kAboutMeLinkPage{"aboutMeLinkAddress", "https://kestrix.io/sounds/"};
inline constexpr Link kAboutMeInstagram{"aboutMeInstagramAddress", "https://www.instagram.com/kestrix.sounds/"};
inline constexpr Link kAboutMeTwitter{"aboutMeTwitterAddress", "https://twitter.com/kestrixsounds"};
inline constexpr Link kAboutMeYouTube{"aboutMeYouTubeAddress", "https://www.youtube.com/@kestrixsounds"};
inline constexpr Link kAboutMeTikTok{"aboutMeTikTokAddress", "https://www.tiktok.com/@kestrixsounds"};
/// The standalone app's store item identifier, which its "item" link carries.
inline constexpr Link kStoreItemIdentifier{"storeItemIdentifier", "1493762048"};

/// The standalone app's pages, opened from the plug-in through the app's link scheme.
inline constexpr const char* kAppMoreAppsLink = "myappzindle://moreapps";
inline constexpr const char* kAppAboutMeLink = "myappzindle://aboutme";
/// "myappzindle://item?id=" followed by the store item identifier setting.
std::string appItemLink();

/// The setting's text when it is set (also when empty), else the fallback.
std::string address(const Link& link);

/// A link with a scheme, of printable ASCII without the characters a link never carries
/// unencoded, at most 8 KiB long.
bool isLink(std::string_view text);
/// A link with the http or https scheme and a host.
bool isWebLink(std::string_view text);
/// A plain mail address: local part and domain of printable ASCII without blanks, quotes,
/// angle brackets, commas or further '@', at most 254 characters.
bool isMailAddress(std::string_view text);

/// Opens the link through the current UrlOpener when it is a web link (an alert over `over`'s
/// window tells when nothing opened it) and returns true; false (nothing tried) for any other text.
bool openWebLink(std::string_view text, QWidget* over);
inline bool open(const Link& link, QWidget* over) { return openWebLink(address(link), over); }

} // namespace aboutlinks
