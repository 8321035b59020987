#pragma once
// The root screen's side of the about panel: its delegate (MIDI learn, the mailing-list sign-up,
// storing the settings), the sign-up's prompts and alerts, the sign-in pop-up's delegate and the
// app links' about-panel and about-me steps. Held by the root screen; it holds the root weakly,
// and every alert handler and request holds it weakly, so nothing runs once the root is gone.
//
// Threads: main thread; the sign-up's congratulations arrive on the main queue.

#include <QPointer>

#include <memory>

#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"

class ParentController;

class ParentAboutHooks : public AboutViewDelegate,
                         public MailingListPresenter,
                         public AppleSignInDelegate,
                         public AppURLRoot,
                         public std::enable_shared_from_this<ParentAboutHooks> {
public:
    explicit ParentAboutHooks(ParentController& root) : root_(&root) {}

    // AboutViewDelegate. MIDI learn switches the top container to the MIDI-learn page.
    void showMIDILearnPanel(bool fromAboutPage) override;
    void startMailingListSignUp() override;
    void storeAppSettings() override;

    void showSubscriptionCongratulations() override;
    std::shared_ptr<MailingListSignUp> mailingListSignUp() override;

    void showAboutPanelOnTop() override;
    void showAboutMePage() override;

    /// Shows a prompt of the sign-up as an alert over the root screen.
    void present(const MailingListPrompt& prompt, const std::shared_ptr<MailingListSignUp>& signUp);

    /// The client the sign-up sends with (the shared one when null).
    std::shared_ptr<platform::HttpClient> httpClient;

private:
    QPointer<ParentController> root_;
};
