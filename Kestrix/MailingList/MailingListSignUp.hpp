#pragma once
// The mailing-list sign-up without its alerts: the prompt the sign-up opens with, the Submit of
// the e-mail entry, and the requests to the list's members resource (look-up, add, status
// update, tag) that add or resubscribe an address, tag it with the product's name and store it
// as "userEmail".
//
// Every outcome of the service or the network is only written to the console log, failures as
// errors. With settings that are not usable nothing is sent: each entry logs one line and stops.
//
// Threads: `startMailingListSignUp`, `changeEmailEntry` and `submitEmailEntry` on the main
// thread. Requests complete on the HTTP client's worker queue, where the next request and the
// storing of the address start; only the presenter's congratulations run on the main queue.
// A run holds the sign-up strongly from request to request and the presenter weakly.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Kestrix/MailingList/MailingListSettings.hpp"

#include "Platform/Foundation/HttpClient.hpp"
#include "Platform/Foundation/Log.hpp"

/// What the screens show, as data.
struct MailingListPrompt {
    enum class Kind {
        /// "Thanks!": the stored address, asking whether to change it.
        changePrompt,
        /// An address to type; Submit goes to `submitEmailEntry` with this prompt.
        emailEntry,
        /// "Error": the entry was empty.
        invalidEmail,
        /// The success alert after an add.
        congratulations,
    };
    Kind kind;
    std::string title;
    std::string message;
    /// The address replaced by the entry ("unknown" when none is stored), or the stored address
    /// of the change prompt; empty otherwise.
    std::string oldEmail;

    friend bool operator==(const MailingListPrompt&, const MailingListPrompt&) = default;
};

/// The screen side: shows the success alert.
class MailingListPresenter {
public:
    virtual ~MailingListPresenter() = default;
    /// On the main queue, at most once per run, after an address was added.
    virtual void showSubscriptionCongratulations() = 0;
};

class MailingListSignUp : public std::enable_shared_from_this<MailingListSignUp> {
public:
    using LookUpCompletion = std::function<void(bool exists, std::optional<std::string> status)>;

    static constexpr const char* kUnknownEmail = "unknown";
    static constexpr const char* kTag = "Kestrix";

    static std::shared_ptr<MailingListSignUp> make(MailingListSettings settings,
                                                   std::shared_ptr<platform::HttpClient> client,
                                                   std::weak_ptr<MailingListPresenter> presenter);

    /// The first prompt: the change prompt when an address is stored, else the e-mail entry
    /// (its message chosen by the standard default "hasCompletedAuthentication"; without it,
    /// "User needs to sign in" is printed).
    MailingListPrompt startMailingListSignUp() const;
    /// The entry the change prompt's "Yes" opens.
    static MailingListPrompt changeEmailEntry(const std::string& currentEmail);
    /// Submit of an e-mail entry: an empty or missing text gives the invalid-address prompt;
    /// otherwise `changeMailingListEmail(entry.oldEmail, text)` starts and nothing is returned.
    std::optional<MailingListPrompt> submitEmailEntry(const MailingListPrompt& entry, const std::optional<std::string>& text);
    static MailingListPrompt subscriptionCongratulations();

    /// Unsubscribes the old address (also "unknown"), then, whatever came of it and while the
    /// presenter lives, looks the new one up and subscribes it.
    void changeMailingListEmail(const std::string& from, const std::string& to);
    /// `completion` receives (true, status) when the answer is a JSON object with a text
    /// "status", else (false, none); it runs on the worker queue. Not called when nothing is sent.
    void lookUpMailingListMember(const std::string& email, LookUpCompletion completion);
    /// The add (when the member does not exist) or the status update to "subscribed".
    void subscribeMailingListMember(bool exists, const std::optional<std::string>& status, const std::string& email);
    /// On 200: tags the member and stores the address.
    void updateMailingListMemberStatus(const std::string& email, const std::string& status);
    /// Only 204 counts as success.
    void tagMailingListMember(const std::string& email, const std::string& tag);

private:
    MailingListSignUp(MailingListSettings settings, std::shared_ptr<platform::HttpClient> client,
                      std::weak_ptr<MailingListPresenter> presenter);

    /// Sends one request under the list's path; the completion runs on the worker queue.
    void send(const char* method, const std::string& memberPath, std::optional<std::string> body,
              std::function<void(const platform::HttpResult&)> completion);
    /// Logs one line and returns false when the settings are not usable.
    bool checkSettings() const;
    /// Writes the line to the console log with every occurrence of the API key masked.
    void print(const std::string& line, platform::LogType type = platform::LogType::Debug) const;

    const MailingListSettings settings_;
    const std::shared_ptr<platform::HttpClient> client_;
    const std::weak_ptr<MailingListPresenter> presenter_;
};
