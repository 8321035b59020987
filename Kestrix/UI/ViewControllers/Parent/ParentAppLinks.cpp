/*
 * Shows the about panel or its about-me page straight from the root screen, as ParentAboutHooks
 * does.
 */
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

void ParentController::showAboutPanelOnTop() { switchToPanel(ChildView::aboutView, true); }

void ParentController::showAboutMePage() {
    if (auto* about = dynamic_cast<AboutController*>(panel(ChildView::aboutView))) about->showAboutMe();
}
