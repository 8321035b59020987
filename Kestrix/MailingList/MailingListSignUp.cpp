/*
 * Moves a player's mailing-list subscription from an old address to a new one through a chain of
 * HTTP requests, and supplies the prompts around it. A submitted entry unsubscribes the old
 * address, looks the new one up, then either adds it or updates its status; success leads to a tag
 * request and to storing the address. Each step starts the next from its completion, which holds a
 * shared pointer to the object so that it outlives the request. The steps check the settings
 * before sending, and console lines go through one function that masks the API key.
 */
#include "Kestrix/MailingList/MailingListSignUp.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"

namespace {

constexpr const char* kHasCompletedAuthenticationKey = "hasCompletedAuthentication";
constexpr const char* kRequestFailed = "Error making MailChimp API request: ";
constexpr const char* kUnsubscribeFailed = "Failed to unsubscribed old email from the Mailchimp list";

/// Every byte but the unreserved ones (RFC 3986) as %XX.
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // The unsigned byte matters for the table lookups below: a negative char shifted right
        // would index before the table. The byte 0x2F ('/') picks entries 2 and 15 and becomes
        // "%2F".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

/// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool isUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // These bounds apply to the second byte only; later ones are always 0x80 to 0xBF. Certain
        // lead bytes narrow them: ED A0 80 would encode the surrogate U+D800, and is refused
        // because A0 lies above the 9F allowed after ED.
        unsigned int low = 0x80;
        unsigned int high = 0xbf;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so
        // they fall to the final else, as do stray continuation bytes.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end, such
        // as E2 82 with two of its three bytes, is refused without reading past the text.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
        }
        i += length;
    }
    return true;
}

} // namespace

// The object has to be owned by a shared_ptr, because the request methods call shared_from_this,
// which throws when there is no such owner.
std::shared_ptr<MailingListSignUp> MailingListSignUp::make(MailingListSettings settings,
                                                           std::shared_ptr<platform::HttpClient> client,
                                                           std::weak_ptr<MailingListPresenter> presenter) {
    return std::shared_ptr<MailingListSignUp>(
        new MailingListSignUp(std::move(settings), std::move(client), std::move(presenter)));
}

// A null client selects the process-wide shared one, so client_ does not depend on the caller
// supplying it.
MailingListSignUp::MailingListSignUp(MailingListSettings settings, std::shared_ptr<platform::HttpClient> client,
                                     std::weak_ptr<MailingListPresenter> presenter)
    : settings_(std::move(settings)),
      client_(client ? std::move(client) : platform::HttpClient::shared()),
      presenter_(std::move(presenter)) {}

// A stored address takes precedence over the authentication flag. The last field of the prompt is
// the old address, which submitEmailEntry later passes on as the one to unsubscribe; with nothing
// stored it is kUnknownEmail.
MailingListPrompt MailingListSignUp::startMailingListSignUp() const {
    if (const std::optional<std::string> stored = readUserEmailFromAppGroup()) {
        return {MailingListPrompt::Kind::changePrompt, "Thanks!",
                "Your current email is " + *stored + " \nDo you want to change it?", *stored};
    }
    if (platform::Defaults::standard().boolForKey(kHasCompletedAuthenticationKey)) {
        return {MailingListPrompt::Kind::emailEntry, "Your Email", "Enter your new email address", kUnknownEmail};
    }
    print("User needs to sign in");
    return {MailingListPrompt::Kind::emailEntry, "Your Email", "Enter your best email address", kUnknownEmail};
}

MailingListPrompt MailingListSignUp::changeEmailEntry(const std::string& currentEmail) {
    return {MailingListPrompt::Kind::emailEntry, "Change Email", "Enter your new email address", currentEmail};
}

// A returned prompt means the entry was refused and nothing was sent. Nothing is returned both
// when the change has been started and when the presenter is already gone, in which case no
// request is made.
std::optional<MailingListPrompt> MailingListSignUp::submitEmailEntry(const MailingListPrompt& entry,
                                                                     const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return MailingListPrompt{MailingListPrompt::Kind::invalidEmail, "Error", "Please enter a valid email address", ""};
    }
    if (presenter_.expired()) return std::nullopt;
    changeMailingListEmail(entry.oldEmail, *text);
    return std::nullopt;
}

MailingListPrompt MailingListSignUp::subscriptionCongratulations() {
    return {MailingListPrompt::Kind::congratulations, "Congratulations! \U0001F389",
            "Stay tuned for exclusive emails from Tonewright: New apps, Free sounds, and more. You're part of the "
            "team now!",
            ""};
}

// The unsubscribe comes first, but its outcome only decides what is printed: the look-up follows
// after a transport error or another status code too, so an old address the list does not know
// does not block the new one.
void MailingListSignUp::changeMailingListEmail(const std::string& from, const std::string& to) {
    if (!checkSettings()) return;
    const auto self = shared_from_this();
    auto next = [self, to] {
        // The presenter is tested again when the first answer arrives; if it has gone by then, the
        // chain ends here and the new address is not looked up or subscribed.
        if (self->presenter_.expired()) return;
        self->lookUpMailingListMember(to, [self, to](bool exists, std::optional<std::string> status) {
            self->subscribeMailingListMember(exists, status, to);
        });
    };
    send("PATCH", "/members/" + mailingListMemberHash(from), nlohmann::json{{"status", "unsubscribed"}}.dump(),
         [self, next](const platform::HttpResult& result) {
             bool unsubscribed = false;
             if (result.error) {
                 self->print("Error unsubscribing email from Mailchimp list: " + result.error->localizedDescription(),
                             platform::LogType::Error);
             } else if (result.statusCode == 200) {
                 unsubscribed = true;
             } else {
                 self->print("HTTP status code: " + std::to_string(result.statusCode));
             }
             self->print(unsubscribed ? "Old email unsubscribed successfully" : kUnsubscribeFailed);
             next();
         });
}

// The completion is not called at all when the settings are unusable. A transport error does call
// it, as "not a member", which makes changeMailingListEmail go on to try adding the address.
void MailingListSignUp::lookUpMailingListMember(const std::string& email, LookUpCompletion completion) {
    if (!checkSettings()) return;
    const auto self = shared_from_this();
    send("GET", "/members/" + mailingListMemberHash(email), std::nullopt,
         [self, completion = std::move(completion)](const platform::HttpResult& result) {
             if (result.error) {
                 self->print(kRequestFailed + result.error->localizedDescription(), platform::LogType::Error);
                 if (completion) completion(false, std::nullopt);
                 return;
             }
             // With exceptions turned off, a malformed body yields a discarded value that is not
             // an object, so it ends as "no status" instead of throwing inside the completion.
             const nlohmann::json answer = nlohmann::json::parse(result.body, nullptr, false);
             std::optional<std::string> status;
             if (answer.is_object()) {
                 const auto found = answer.find("status");
                 // Membership is decided by a textual "status", not by the HTTP code. A body with
                 // "status": "subscribed" means a member, while one with the number 404 there
                 // counts as none.
                 if (found != answer.end() && found->is_string()) status = found->get<std::string>();
             }
             // A moved-from optional still holds a value, so has_value() gives the same answer in
             // whichever order the arguments are evaluated.
             if (completion) completion(status.has_value(), std::move(status));
         });
}

// An existing member is updated even when already subscribed, where the status alone would need no
// change, because the update's success is also what tags the member and stores the address. The
// congratulations are shown only on the path that adds a new member.
void MailingListSignUp::subscribeMailingListMember(bool exists, const std::optional<std::string>& status,
                                                   const std::string& email) {
    if (!checkSettings()) return;
    if (exists) {
        if (!status || *status != "unsubscribed") print("User already exists in MailChimp list.");
        updateMailingListMemberStatus(email, "subscribed");
        return;
    }
    std::string body;
    // dump() throws when a string is not valid UTF-8, and the address is whatever text was
    // entered. Catching it here ends the sign-up with a console line.
    try {
        body = nlohmann::json{{"email_address", email}, {"status", "subscribed"}}.dump();
    } catch (const std::exception& error) {
        print(std::string("Error serializing JSON: ") + error.what(), platform::LogType::Error);
        return;
    }
    const auto self = shared_from_this();
    send("POST", "/members", std::move(body), [self, email](const platform::HttpResult& result) {
        if (result.error) {
            self->print(kRequestFailed + result.error->localizedDescription(), platform::LogType::Error);
            return;
        }
        if (result.statusCode != 200) {
            self->print("Failed to add user to MailChimp list.", platform::LogType::Error);
            return;
        }
        self->print("User added to MailChimp list.");
        self->tagMailingListMember(email, kTag);
        // Stored only after the service has accepted the address, and regardless of how the tag
        // request turns out. From then on startMailingListSignUp offers to change it.
        storeUserEmailInAppGroup(email);
        // The presenter is called on the main queue, whichever thread runs the completion. The
        // block holds only a weak pointer and locks it when it runs, so a screen closed in the
        // meantime is neither kept alive nor called.
        platform::DispatchQueue::main()->async([presenter = self->presenter_] {
            if (const auto alive = presenter.lock()) alive->showSubscriptionCongratulations();
        });
    });
}

void MailingListSignUp::updateMailingListMemberStatus(const std::string& email, const std::string& status) {
    if (!checkSettings()) return;
    std::string body;
    try {
        body = nlohmann::json{{"status", status}}.dump();
    } catch (const std::exception& error) {
        print(std::string("Error serializing JSON: ") + error.what(), platform::LogType::Error);
        return;
    }
    const auto self = shared_from_this();
    send("PATCH", "/members/" + mailingListMemberHash(email), std::move(body),
         [self, email](const platform::HttpResult& result) {
             if (result.error) {
                 self->print(kRequestFailed + result.error->localizedDescription(), platform::LogType::Error);
                 return;
             }
             if (result.statusCode != 200) {
                 self->print("Failed to update Mailchimp member status.", platform::LogType::Error);
                 return;
             }
             self->print("Mailchimp member status updated successfully.");
             self->tagMailingListMember(email, kTag);
             // This replaces the stored address in the same way as the adding path does, so both
             // ways of subscribing leave the new one for the next change.
             storeUserEmailInAppGroup(email);
         });
}

void MailingListSignUp::tagMailingListMember(const std::string& email, const std::string& tag) {
    if (!checkSettings()) return;
    std::string body;
    try {
        // The nested braces build one object inside an array; for a tag "x" the body is
        // {"tags":[{"name":"x","status":"active"}]}.
        body = nlohmann::json{{"tags", nlohmann::json::array({{{"name", tag}, {"status", "active"}}})}}.dump();
    } catch (const std::exception& error) {
        print(std::string("Error serializing JSON: ") + error.what(), platform::LogType::Error);
        return;
    }
    const auto self = shared_from_this();
    send("POST", "/members/" + mailingListMemberHash(email) + "/tags", std::move(body),
         [self](const platform::HttpResult& result) {
             if (result.error) {
                 self->print(kRequestFailed + result.error->localizedDescription(), platform::LogType::Error);
                 return;
             }
             // A result with neither an error nor a status code ends without a console line.
             // Below, only 204 counts as success, unlike the 200 the other requests expect.
             if (result.statusCode == 0) return;
             if (result.statusCode == 204) {
                 self->print("Tag added to MailChimp member.");
                 return;
             }
             self->print("Failed to add tag to MailChimp member. HTTP status code: " + std::to_string(result.statusCode),
                         platform::LogType::Error);
             // The body is printed only when it is valid text, so binary data does not reach the
             // console.
             if (isUTF8(result.body)) self->print("Response data: " + result.body);
         });
}

// Callers must have passed checkSettings first, because the host and key are inserted as they are.
// The list identifier may hold any bytes and is encoded here, while memberPath is not: it is built
// from fixed text and a hexadecimal hash.
void MailingListSignUp::send(const char* method, const std::string& memberPath, std::optional<std::string> body,
                             std::function<void(const platform::HttpResult&)> completion) {
    platform::HttpRequest request;
    request.method = method;
    request.url = "https://" + settings_.host + "/3.0/lists/" + percentEncoded(settings_.listID) + memberPath;
    request.headers = {{"Authorization", "apikey " + settings_.apiKey}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    client_->send(std::move(request), std::move(completion));
}

// The line names the keys to set and leaves out their values. It goes out at the default level,
// not as an error, since having no configuration is an ordinary state.
bool MailingListSignUp::checkSettings() const {
    if (settings_.isUsable()) return true;
    print(std::string("Mailing list not configured: nothing sent (set ") + MailingListSettings::hostKey + ", " +
          MailingListSettings::listIDKey + " and " + MailingListSettings::apiKeyKey + " in the user defaults)",
          platform::LogType::Default);
    return false;
}

void MailingListSignUp::print(const std::string& line, platform::LogType type) const {
    static constexpr std::string_view mask = "<redacted>";
    std::string text = line;
    // An empty key would match at every position, so it is left out. For the key "k1" in "x k1 y"
    // the match is at 2, the text becomes "x <redacted> y", and the search resumes at 2 + 10 = 12.
    // Error texts and response bodies pass through here too, so a key repeated in them is masked
    // as well.
    if (!settings_.apiKey.empty()) {
        // Searches on after each mask: a key found inside the mask itself must not be masked again.
        for (std::size_t at = text.find(settings_.apiKey); at != std::string::npos;
             at = text.find(settings_.apiKey, at + mask.size())) {
            text.replace(at, settings_.apiKey.size(), mask);
        }
    }
    consolePrint(text, type);
}
