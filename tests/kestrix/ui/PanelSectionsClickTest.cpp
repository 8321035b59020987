// A click at a control's or button's centre reaches it in every panel, in the app and in the
// plug-in: the panels built from sections (main, effects) lay each section's frame over the
// controls made before it, and other panels lay labels, plots and frames near theirs.

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Kestrix/UI/Controls/ParameterController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"

namespace panel_sections_click_test {

class SectionPanels : public kxtest::PanelConductorSuite {
protected:
    /// Every control of a shown `Panel` of `variant` is what a click at its centre reaches.
    template <class Panel>
    static void expectClicksReachEveryControl(ScreenVariant variant) {
        auto panel = std::make_unique<Panel>();
        panel->setScreenVariant(variant);
        panel->setConductor(env->conductor);
        panel->resize(ParentController::kDesignWidth, ParentController::kPanelHeight);
        panel->loadViewIfNeeded();
        panel->show();
        kxtest::ConductorEnvironment::pump();
        // The parameter controls and every button shown.
        std::vector<QWidget*> controls;
        for (ParameterController* control : panel->controls()) {
            auto* widget = dynamic_cast<QWidget*>(control);
            ASSERT_NE(widget, nullptr);
            controls.push_back(widget);
        }
        for (QAbstractButton* button : panel->template findChildren<QAbstractButton*>())
            if (button->isVisibleTo(panel.get()) && std::find(controls.begin(), controls.end(), button) == controls.end())
                controls.push_back(button);
        ASSERT_FALSE(controls.empty());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            QWidget* control = controls[i];
            const QPoint centre = control->mapTo(panel.get(), control->rect().center());
            QWidget* reached = panel->childAt(centre);
            EXPECT_TRUE(reached == control || control->isAncestorOf(reached))
                << typeid(Panel).name() << " control " << i << " (" << typeid(*control).name() << ") at " << centre.x()
                << "," << centre.y() << ": a click reaches " << (reached ? typeid(*reached).name() : "nothing");
        }
    }
};

TEST_F(SectionPanels, AClickAtAControlsCentreReachesTheControl) {
    for (ScreenVariant variant : {ScreenVariant::app, ScreenVariant::plugIn}) {
        SCOPED_TRACE(variant == ScreenVariant::app ? "app" : "plug-in");
        expectClicksReachEveryControl<MainController>(variant);
        expectClicksReachEveryControl<FXController>(variant);
        expectClicksReachEveryControl<MoreController>(variant);
        expectClicksReachEveryControl<LFOController>(variant);
        expectClicksReachEveryControl<SeqController>(variant);
        expectClicksReachEveryControl<HackController>(variant);
        expectClicksReachEveryControl<PadController>(variant);
        expectClicksReachEveryControl<AboutController>(variant);
    }
}

} // namespace panel_sections_click_test
