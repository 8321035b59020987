#pragma once
// The system's sharing, document picking, link opening, mail and review prompts, each with a Qt
// implementation and a recording fake for tests (install one with the slot's `install`).

#include <functional>
#include <string>
#include <vector>

#include "Platform/UI/ServiceSlot.hpp"

class QWidget;

namespace platform {

/// Opens links (web pages, mailto:) with the desktop's handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// False when the link is malformed or no handler took it.
    virtual bool open(const std::string& url) = 0;
};

/// Offers files to the user (the share sheet): on the desktop, a save dialog that copies them.
class ShareService {
public:
    virtual ~ShareService() = default;
    /// `completion` gets whether the user shared (false when cancelled or the copy failed).
    virtual void share(const std::vector<std::string>& paths, QWidget* parent, std::function<void(bool)> completion) = 0;
};

/// Lets the user choose files to open.
class DocumentPicker {
public:
    virtual ~DocumentPicker() = default;
    /// `filter` is a name filter such as "MIDI maps (*.json)"; `completion` gets the chosen
    /// paths (empty when cancelled).
    virtual void pick(const std::string& filter, bool multiple, QWidget* parent,
                      std::function<void(const std::vector<std::string>&)> completion) = 0;
};

struct MailMessage {
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
};

/// Starts a mail to the user's mail program.
class MailComposer {
public:
    virtual ~MailComposer() = default;
    virtual bool canSendMail() const = 0;
    virtual bool compose(const MailMessage& message) = 0;
};

/// Asks the user for a review (the desktop has no store prompt: logged).
class ReviewRequester {
public:
    virtual ~ReviewRequester() = default;
    virtual void requestReview() = 0;
};

class QtUrlOpener : public UrlOpener {
public:
    bool open(const std::string& url) override;
};
/// A save dialog (one file) or a folder dialog (several), a window of its own over the window
/// that shows `parent`, never a modal one; a file chosen as its own copy is kept as it is.
class QtShareService : public ShareService {
public:
    static constexpr const char* kDialogName = "saveCopyDialog";
    void share(const std::vector<std::string>& paths, QWidget* parent, std::function<void(bool)> completion) override;
};
/// An open dialog, a window of its own over the window that shows `parent`, never a modal one.
class QtDocumentPicker : public DocumentPicker {
public:
    static constexpr const char* kDialogName = "pickFilesDialog";
    void pick(const std::string& filter, bool multiple, QWidget* parent,
              std::function<void(const std::vector<std::string>&)> completion) override;
};
/// A mailto: link through the current UrlOpener.
class QtMailComposer : public MailComposer {
public:
    bool canSendMail() const override { return true; }
    bool compose(const MailMessage& message) override;
    static std::string mailtoUrl(const MailMessage& message);
};
class QtReviewRequester : public ReviewRequester {
public:
    void requestReview() override;
};

using UrlOpeners = ServiceSlot<UrlOpener, QtUrlOpener>;

/// Opens `url` through the current UrlOpener; when nothing takes it (no browser, no handler of
/// the scheme, a malformed link), an alert over `over`'s window says so and shows the address, selectable for
/// copying. True when it opened.
bool openUrlOrTell(const std::string& url, QWidget* over);
using ShareServices = ServiceSlot<ShareService, QtShareService>;
using DocumentPickers = ServiceSlot<DocumentPicker, QtDocumentPicker>;
using MailComposers = ServiceSlot<MailComposer, QtMailComposer>;
using ReviewRequesters = ServiceSlot<ReviewRequester, QtReviewRequester>;

/// Fakes: record every request; answers are given by the test.
class RecordingUrlOpener : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return result;
    }
    std::vector<std::string> opened;
    bool result = true;
};
class RecordingShareService : public ShareService {
public:
    void share(const std::vector<std::string>& paths, QWidget*, std::function<void(bool)> completion) override {
        shared.push_back(paths);
        pending = std::move(completion);
    }
    std::vector<std::vector<std::string>> shared;
    std::function<void(bool)> pending;
};
class RecordingDocumentPicker : public DocumentPicker {
public:
    void pick(const std::string& filter, bool multiple, QWidget*,
              std::function<void(const std::vector<std::string>&)> completion) override {
        filters.push_back(filter);
        lastMultiple = multiple;
        pending = std::move(completion);
    }
    std::vector<std::string> filters;
    bool lastMultiple = false;
    std::function<void(const std::vector<std::string>&)> pending;
};
class RecordingMailComposer : public MailComposer {
public:
    bool canSendMail() const override { return available; }
    bool compose(const MailMessage& message) override {
        messages.push_back(message);
        return available;
    }
    std::vector<MailMessage> messages;
    bool available = true;
};
class RecordingReviewRequester : public ReviewRequester {
public:
    void requestReview() override { ++requests; }
    int requests = 0;
};

} // namespace platform
