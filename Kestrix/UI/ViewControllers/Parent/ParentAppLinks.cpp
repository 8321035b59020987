#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

void ParentController::showAboutPanelOnTop() { switchToPanel(ChildView::aboutView, true); }

// The about panel is a placeholder without an about-me page: it is made (and shown) only.
void ParentController::showAboutMePage() { panel(ChildView::aboutView); }
