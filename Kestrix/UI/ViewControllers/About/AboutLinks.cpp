/*
 * Looks up the about pages' addresses and checks their text before a web page is opened. address()
 * reads the setting or its default, open() hands that text to openWebLink(), and isWebLink(),
 * isLink() and AppURLParts::split() together decide whether it goes any further. Nothing is cached
 * here, so a changed setting counts from the next call.
 */
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"

#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/SystemServices.hpp"

namespace aboutlinks {

namespace {
const platform::Log& aboutLinkLog() {
    static const platform::Log log("Kestrix", "AboutLinks");
    return log;
}
} // namespace

std::string address(const Link& link) {
    // A setting stored as empty text still wins over the default; isLink() then rejects it, so
    // open() only logs.
    auto stored = platform::Defaults::standard().stringForKey(link.key);
    return stored ? *stored : std::string(link.fallback);
}

std::string appItemLink() { return "myappzindle://item?id=" + address(kStoreItemIdentifier); }

bool isLink(std::string_view text) {
    if (text.empty() || text.size() > AppURLHandler::kURLLimit) return false;
    // Characters a link never carries unencoded (RFC 3986).
    if (text.find_first_of(" \"<>\\^`{|}") != std::string_view::npos) return false;
    return AppURLParts::split(text).has_value();
}

bool isWebLink(std::string_view text) {
    if (!isLink(text)) return false;
    const auto parts = AppURLParts::split(text);
    // isLink() has already seen split() succeed on this text, so parts holds a value; host is
    // optional and is tested before it is read.
    return (parts->scheme == "http" || parts->scheme == "https") && parts->host && !parts->host->empty();
}

bool isMailAddress(std::string_view text) {
    if (text.empty() || text.size() > 254) return false;
    const std::size_t at = text.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
        // In a mailto link '?' starts the header fields, '&' separates them and '%' starts an
        // escape.
        if (c == '"' || c == '\'' || c == '<' || c == '>' || c == ',' || c == '\\' || c == '?' || c == '&' ||
            c == '%' || c == ';')
            return false;
        if (c == '@' && i != at) return false;
    }
    return true;
}

bool openWebLink(std::string_view text, QWidget* over) {
    if (!isWebLink(text)) {
        aboutLinkLog().write(platform::LogType::Info, "Link not opened: not a web address");
        return false;
    }
    platform::openUrlOrTell(std::string(text), over);
    return true;
}

} // namespace aboutlinks
