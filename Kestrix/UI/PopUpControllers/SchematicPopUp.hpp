#pragma once
// The schematic pop-up: the instrument's signal chain, drawn by code as the picture "schematic",
// in a scroll view that always bounces vertically, with the walking character.

#include <QSize>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class ImageView;
class QScrollArea;

class SchematicPopUp : public platform::Screen {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 480;
    static constexpr const char* kSchematicImage = "schematic";
    static constexpr QSize kSchematicSize{340, 616};
    /// Extra scroll room below the picture.
    static constexpr int kBottomInset = 24;

    /// Pictures come from `lookup` (the asset store when empty).
    explicit SchematicPopUp(QWidget* parent = nullptr, ImageLookup lookup = {});

    AnimatedImageView* runImage = nullptr;
    QScrollArea* scrollView = nullptr;
    FramedView* moreView = nullptr;
    ImageView* schematicImage = nullptr;
    /// The scroll view bounces vertically even when its content fits.
    bool alwaysBounceVertical = false;

    /// The size of the scroll view's content.
    QSize contentSize() const;
    void closePressed();

    /// Registers the schematic with the asset store (once).
    static void registerPicture();

protected:
    void viewDidLoad() override;

private:
    ImageLookup lookup_;
};
