/*
 * Gives `collectSubviews` a plain function for each control type, so callers can search a view
 * tree without including the control headers; the template's `dynamic_cast` needs the complete
 * types included here. The collectors append to `into` without clearing it, so results from
 * several roots can be gathered in one vector. Reorder handles are found by a dynamic property on
 * the widget instead of by type.
 */
#include "Kestrix/UI/Controls/Collectors.hpp"

#include <QLabel>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"

namespace {

constexpr const char* reorderControlProperty = "kxReorderControl";

} // namespace

void collectMIDIKnobs(QWidget* root, std::vector<MIDIKnob*>& into) { collectSubviews(root, into); }
void collectToggleSwitches(QWidget* root, std::vector<ToggleSwitchPirrow*>& into) { collectSubviews(root, into); }
void collectTitleLabels(QWidget* root, std::vector<TitleLabel*>& into) { collectSubviews(root, into); }
void collectLabels(QWidget* root, std::vector<QLabel*>& into) { collectSubviews(root, into); }
void collectSeqToggleSwitches(QWidget* root, std::vector<SeqToggleSwitch*>& into) { collectSubviews(root, into); }
void collectTopNavButtons(QWidget* root, std::vector<TopNavButton*>& into) { collectSubviews(root, into); }
void collectUrlButtons(QWidget* root, std::vector<UrlButton*>& into) { collectSubviews(root, into); }

void markAsReorderControl(QWidget& handle) { handle.setProperty(reorderControlProperty, true); }

ImageView* findReorderControl(QWidget* cell) {
    if (cell == nullptr) return nullptr;
    for (QObject* child : cell->children()) {
        // Children can also be layouts or other plain objects, which are passed over here and
        // below.
        if (!child->isWidgetType() || !child->property(reorderControlProperty).toBool()) continue;
        for (QObject* grandchild : child->children()) {
            if (grandchild->isWidgetType()) return dynamic_cast<ImageView*>(grandchild);
        }
        // The first marked child settles the result; later marked ones are not tried.
        return nullptr;
    }
    return nullptr;
}
