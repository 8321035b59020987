#pragma once
// The mailing-list service's account settings, the player's stored address ("userEmail" in the
// app group's user defaults) and the member hash that names an address in the list.
//
// Threads: any thread but the render thread.

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Defaults;
}

/// The user-defaults suite shared with the plug-in.
inline constexpr const char* kAppGroupIdentifier = "group." TW_DOMAIN_PREFIX;

/// Where requests go and how they are authorised. Nothing is built in: each value is read from
/// the standard user defaults (defaults.json) under its key, and empty when absent.
struct MailingListSettings {
    static constexpr const char* hostKey = "MailingListHost";
    static constexpr const char* listIDKey = "MailingListID";
    static constexpr const char* apiKeyKey = "MailingListAPIKey";

    /// The service's host name (with its data-centre code), optionally ":port"; no scheme or path.
    std::string host;
    /// The list's identifier; URL-encoded into request paths.
    std::string listID;
    /// Sent only in the Authorization header; never printed or logged.
    std::string apiKey;

    static MailingListSettings fromDefaults(platform::Defaults& defaults);
    /// From the standard suite.
    static MailingListSettings fromDefaults();

    /// True when all three are set and usable: a host of letters, digits, '.', '-', ':', '[' or
    /// ']' only; a key of printable ASCII without blanks.
    bool isUsable() const;
};

/// The address stored under "userEmail" in the app group's user defaults, or nothing.
std::optional<std::string> readUserEmailFromAppGroup();
/// Stores the address under "userEmail" in the app group's user defaults and synchronises the
/// suite; false when the suite cannot be opened or written.
bool storeUserEmailInAppGroup(const std::string& email);

/// The list's name for an address: the MD5 hex of its UTF-8 bytes, lower-cased (Unicode) after
/// trimming spaces and tabs from both ends.
std::string mailingListMemberHash(std::string_view email);
