/*
 * Splits a link into scheme, host and query and turns the three known hosts into work on the main
 * queue. openURL logs the link, checks its length and has AppURLParts::split take it apart; split
 * leans on the app_url helpers for percent escapes and for the scheme's characters. The root
 * screen is looked up once the scheme and the presence of a host have passed, and the queued
 * closures share ownership of it. The handler's own fields are read but not changed, so one link
 * leaves nothing behind for the next.
 */
#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/SystemServices.hpp"

namespace app_url {

// -1 marks a character that is no hex digit, so callers test for a negative value before joining
// digits; 'B' gives 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded text; nothing for a bad escape.
std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: for "%4" the size is 2 and i + 2 is 2, so it is
        // refused before text[i + 2] could read past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, 'A'. The result can be any byte value, control bytes
        // included, so decoded text is not bound to printable ASCII as the link is.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The casts to unsigned char matter: isalpha and isalnum are undefined for negative values other
// than EOF, which a plain char may hold.
bool isSchemeText(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The link as one log line: at most kLoggedLimit bytes of printable text.
std::string loggedText(std::string_view url) {
    std::string line;
    const std::size_t shown = std::min(url.size(), AppURLHandler::kLoggedLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        // openURL logs before split has checked the bytes, so a line break in the link is turned
        // into '?' here and cannot start a second log line.
        const auto c = static_cast<unsigned char>(url[i]);
        line += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (shown < url.size()) line += "... (" + std::to_string(url.size()) + " bytes)";
    return line;
}

} // namespace app_url

std::optional<AppURLParts> AppURLParts::split(std::string_view url) {
    // A blank (0x20) is refused as well, even inside the fragment that is dropped further down.
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !app_url::isSchemeText(url.substr(0, colon))) return std::nullopt;
    AppURLParts parts;
    parts.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes first, so a '?' behind '#' starts no query: "x:a#b?c" has none.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view queryText;
    bool hasQuery = false;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        queryText = rest.substr(question + 1);
        rest = rest.substr(0, question);
        hasQuery = true;
    }
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        authority = authority.substr(0, authority.find('/'));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        // A colon starts the port when no ']' follows it, which spares the colons of a bracketed
        // address: "[::1]:80" loses ":80", "[::1]" stays whole.
        if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
            authority = authority.substr(0, port);
        }
        auto host = app_url::decoded(authority);
        if (!host) return std::nullopt;
        parts.host = std::move(*host);
    } else if (!app_url::decoded(rest)) {
        return std::nullopt;
    }
    if (hasQuery) {
        std::vector<QueryItem> items;
        std::size_t start = 0;
        // The test is <= so that the empty piece behind a last '&' counts: "a&" gives the items
        // "a" and "", and an empty query gives one item with an empty name.
        while (start <= queryText.size()) {
            const std::size_t end = std::min(queryText.find('&', start), queryText.size());
            const std::string_view item = queryText.substr(start, end - start);
            const std::size_t equals = item.find('=');
            // Without '=' equals is npos and the whole item is the name. Cutting before decoding
            // keeps "%26" and "%3D" inside names and values.
            auto name = app_url::decoded(item.substr(0, equals));
            if (!name) return std::nullopt;
            QueryItem entry{std::move(*name), std::nullopt};
            if (equals != std::string_view::npos) {
                auto value = app_url::decoded(item.substr(equals + 1));
                if (!value) return std::nullopt;
                entry.value = std::move(*value);
            }
            items.push_back(std::move(entry));
            start = end + 1;
        }
        parts.query = std::move(items);
    }
    return parts;
}

bool AppURLHandler::isWholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // text[0] exists because digits was not empty. from_chars then checks the range:
    // 9223372036854775808 is all digits but does not fit and gives false.
    const std::string_view parsed = text[0] == '-' ? text : digits; // from_chars takes no '+'
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    return error == std::errc{} && end == parsed.data() + parsed.size();
}

std::string AppURLHandler::makerWebAddressSetting() {
    auto address = platform::Defaults::standard().stringForKey("makerWebAddress");
    return address && !address->empty() ? *address : std::string(kDefaultMakerWebAddress);
}

bool AppURLHandler::openURL(std::string_view url) {
    deboogPrint(app_url::loggedText(url));
    if (url.size() > kURLLimit) return false;
    const auto parts = AppURLParts::split(url);
    if (!parts || parts->scheme != kScheme || !parts->host) return false;
    const std::shared_ptr<AppURLRoot> root = findRoot_ ? findRoot_() : nullptr;
    if (root == nullptr) return true;

    const std::string& host = *parts->host;
    const auto main = platform::DispatchQueue::main();
    if (host == "item") {
        if (!parts->query) return true;
        for (const auto& item : *parts->query) {
            if (item.name != "id") continue;
            if (item.value && isWholeNumber(*item.value)) main->async([root] { root->showAboutPanelOnTop(); });
            // The first "id" decides: "id=x&id=5" is taken but shows nothing.
            break;
        }
        return true;
    }
    if (host == "moreapps") {
        // The address is copied, so the closure does not depend on this handler still existing
        // when it runs.
        main->async([root, address = makerWebAddress_] {
            const auto page = AppURLParts::split(address);
            if (!page || (page->scheme != "http" && page->scheme != "https") || !page->host || page->host->empty()) return;
            platform::openUrlOrTell(address, nullptr);
            root->showAboutPanelOnTop();
        });
        return true;
    }
    if (host == "aboutme") {
        main->async([root] {
            root->showAboutPanelOnTop();
            root->showAboutMePage();
        });
        return true;
    }
    return false;
}
