/*
 * Reads the mailing-list account values from user defaults, judges whether they can be put into a
 * request, and keeps the player's address in the app group's suite. Reading does no checking:
 * absent values become empty strings, which isUsable then refuses.
 */
#include "Kestrix/MailingList/MailingListSettings.hpp"

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Platform/Foundation/Defaults.hpp"

namespace {

constexpr const char* kUserEmailKey = "userEmail";

// The host is placed unescaped into the request URL, so characters such as '/', '?' or '@', which
// would end or change the host part, are refused. Brackets and colons allow IPv6 literals and
// ports.
bool isHostText(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    }
    return true;
}

bool isKeyText(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        // Bytes from 0x80 up are refused whether char is signed (negative, so below ' ') or
        // unsigned (above 0x7f).
        if (c <= ' ' || c >= 0x7f) return false;
    }
    return true;
}

} // namespace

MailingListSettings MailingListSettings::fromDefaults(platform::Defaults& defaults) {
    MailingListSettings settings;
    settings.host = defaults.stringForKey(hostKey).value_or("");
    settings.listID = defaults.stringForKey(listIDKey).value_or("");
    settings.apiKey = defaults.stringForKey(apiKeyKey).value_or("");
    return settings;
}

MailingListSettings MailingListSettings::fromDefaults() { return fromDefaults(platform::Defaults::standard()); }

bool MailingListSettings::isUsable() const { return isHostText(host) && !listID.empty() && isKeyText(apiKey); }

std::optional<std::string> readUserEmailFromAppGroup() {
    const auto suite = platform::Defaults::suite(kAppGroupIdentifier);
    if (!suite) return std::nullopt;
    return suite->stringForKey(kUserEmailKey);
}

bool storeUserEmailInAppGroup(const std::string& email) {
    const auto suite = platform::Defaults::suite(kAppGroupIdentifier);
    if (!suite) return false;
    const bool stored = suite->setString(kUserEmailKey, email);
    // synchronize() stands first so that it runs even when setString failed.
    return suite->synchronize() && stored;
}

std::string mailingListMemberHash(std::string_view email) {
    const auto first = email.find_first_not_of(" \t");
    // Blank input needs its own branch, because substr would throw for a start of npos. Otherwise
    // " Ab\t" gives first 1, last 2 and length 2, hashed as "ab".
    if (first == std::string_view::npos) return md5HexString(kx::unicodeLowercased(""));
    const auto last = email.find_last_not_of(" \t");
    return md5HexString(kx::unicodeLowercased(email.substr(first, last - first + 1)));
}
