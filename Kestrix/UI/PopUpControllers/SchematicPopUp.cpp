/*
 * Paints a signal-flow diagram in code and shows it in a scrolling panel with a title, an animated
 * character and a close button. The constructor registers the painting function with the asset
 * store, so the picture can be fetched by name when the view loads; a lookup function, if one was
 * given, is asked instead of the store. The diagram is laid out from the top down, with most
 * horizontal positions taken from the centre or the right edge and the vertical ones from fixed
 * starting values and running sums.
 */
#include "Kestrix/UI/PopUpControllers/SchematicPopUp.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <utility>
#include <vector>

#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/Fonts.hpp"

namespace schematic_popup {

const QColor kText(0xdd, 0xdd, 0xdd);
const QColor kLine(0x9a, 0xa8, 0xb6);
// The fills group the boxes by role: kSource for note inputs, generators and the output, kStage
// for layer mix to tremolo, kEffect for bit crusher to limiter, kModulator for the LFOs and the
// mod wheel.
const QColor kSource(0x3f, 0x5a, 0x73);
const QColor kStage(0x3a, 0x3a, 0x3e);
const QColor kEffect(0x4a, 0x3c, 0x42);
const QColor kModulator(0x3d, 0x55, 0x45);

void box(QPainter& p, const QRectF& r, const QColor& fill, const QString& text) {
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    p.fillPath(shape, fill);
    p.setPen(QPen(kLine, 1));
    // drawPath also fills with the painter's current brush. No brush is set in this drawing code,
    // so only the outline is added; setting one beforehand would paint over the fill.
    p.drawPath(shape);
    p.setPen(kText);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void arrow(QPainter& p, QPointF from, QPointF to) {
    p.setPen(QPen(kLine, 1.5));
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Equal end points have no direction, and the division below would be by zero.
    if (length <= 0) return;
    const QPointF u = d / length;
    // n is u turned by a right angle, which gives a head 7 long and 8 wide. From (0, 0) to (0,
    // 10), u is (0, 1) and n is (-1, 0), so the head's corners are (0, 10), (-4, 3) and (4, 3).
    const QPointF n(-u.y(), u.x());
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(to - u * 7 + n * 4);
    head.lineTo(to - u * 7 - n * 4);
    head.closeSubpath();
    p.fillPath(head, kLine);
}

/// The chain from the note sources to the output, top to bottom.
void drawSchematic(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
    const double w = size.width();
    const double cx = w / 2;

    // Notes in: keys, MIDI, pads; the arpeggiator and sequencer replace held keys.
    const QRectF keys(cx - 120, 8, 240, 26);
    box(p, keys, kSource, QStringLiteral("Keys · MIDI in → Arpeggiator / Sequencer"));

    // Three note generators.
    const double top = 58;
    // The outer boxes keep 10 from the edges and the noise box sits in the centre. They stay apart
    // only if cx - 40 is at least 130, that is, for a width of 340 or more.
    const QRectF layer1(10, top, 120, 52), noise(cx - 40, top + 8, 80, 36), layer2(w - 130, top, 120, 52);
    box(p, layer1, kSource, QStringLiteral("Layer 1\nsampler · osc · PWM"));
    box(p, noise, kSource, QStringLiteral("Noise"));
    box(p, layer2, kSource, QStringLiteral("Layer 2\nsampler · osc · PWM"));
    arrow(p, {cx - 60, keys.bottom()}, {layer1.center().x(), layer1.top()});
    arrow(p, {cx, keys.bottom()}, {cx, noise.top()});
    arrow(p, {cx + 60, keys.bottom()}, {layer2.center().x(), layer2.top()});

    // The serial stages of the bank and the effect chain.
    const std::vector<std::pair<QString, QColor>> stages = {
        {QStringLiteral("Layer mix"), kStage},      {QStringLiteral("Unison"), kStage},
        {QStringLiteral("Filters"), kStage},        {QStringLiteral("Ring modulator"), kStage},
        {QStringLiteral("Tremolo"), kStage},        {QStringLiteral("Bit crusher"), kEffect},
        {QStringLiteral("Distortion"), kEffect},    {QStringLiteral("Auto-pan"), kEffect},
        {QStringLiteral("Chorus"), kEffect},        {QStringLiteral("Flanger"), kEffect},
        {QStringLiteral("Delay"), kEffect},
    };
    const double stageW = 150, stageH = 26, gap = 12;
    double y = 142;
    // Same rectangle as the loop's first box, worked out early so that the three generator arrows
    // can end on its top edge.
    const QRectF first(cx - stageW / 2, y, stageW, stageH);
    arrow(p, {layer1.center().x(), layer1.bottom()}, {first.left() + 20, first.top()});
    arrow(p, {cx, noise.bottom()}, {cx, first.top()});
    arrow(p, {layer2.center().x(), layer2.bottom()}, {first.right() - 20, first.top()});
    QRectF previous;
    for (const auto& [title, colour] : stages) {
        const QRectF r(cx - stageW / 2, y, stageW, stageH);
        // previous is null on the first pass, since that box already has its three incoming
        // arrows.
        if (!previous.isNull()) arrow(p, {cx, previous.bottom()}, {cx, r.top()});
        box(p, r, colour, title);
        previous = r;
        // Each stage takes 26 + 12 = 38. The eleven stages start at 142, 180 and so on to 522,
        // which leaves y at 560. From there the limiter starts at 606 and the output box ends at
        // 670, so a further stage needs 38 more in the picture's height.
        y += stageH + gap;
    }

    // The delay feeds the limiter directly and through the reverb.
    const QRectF reverb(w - 130, y + 4, 110, stageH);
    box(p, reverb, kEffect, QStringLiteral("Reverb"));
    arrow(p, {previous.right(), previous.center().y()}, {reverb.center().x(), reverb.top()});
    const QRectF limiter(cx - stageW / 2, y + stageH + gap + 8, stageW, stageH);
    box(p, limiter, kEffect, QStringLiteral("Limiter"));
    arrow(p, {cx, previous.bottom()}, {cx, limiter.top()});
    arrow(p, {reverb.center().x(), reverb.bottom()}, {limiter.right(), limiter.center().y()});
    const QRectF output(cx - 50, limiter.bottom() + gap, 100, stageH);
    box(p, output, kSource, QStringLiteral("Output"));
    arrow(p, {cx, limiter.bottom()}, {cx, output.top()});

    // Three LFOs and the mod wheel modulate chosen parameters along the chain.
    const QRectF lfos(10, 220, 70, 84);
    box(p, lfos, kModulator, QStringLiteral("LFO 1\nLFO 2\nLFO 3"));
    const QRectF wheel(10, 320, 70, 40);
    box(p, wheel, kModulator, QStringLiteral("Mod wheel"));
    p.setPen(QPen(kModulator.lighter(160), 1.2, Qt::DashLine));
    // The modulator boxes have fixed heights and do not follow the stages. The line at y = 262
    // meets the ring modulator (256 to 282) and the one at y = 340 the bit crusher (332 to 358);
    // moving the stages changes where they end.
    p.drawLine(QPointF(lfos.right(), lfos.center().y()), QPointF(cx - stageW / 2, lfos.center().y()));
    p.drawLine(QPointF(wheel.right(), wheel.center().y()), QPointF(cx - stageW / 2, wheel.center().y()));
}

} // namespace schematic_popup

void SchematicPopUp::registerPicture() {
    if (platform::AssetStore::contains(kSchematicImage)) return;
    platform::AssetStore::registerImage(kSchematicImage, kSchematicSize, schematic_popup::drawSchematic);
}

SchematicPopUp::SchematicPopUp(QWidget* parent, ImageLookup lookup) : platform::Screen(parent), lookup_(std::move(lookup)) {
    registerPicture();
    resize(kWidth, kHeight);
}

void SchematicPopUp::viewDidLoad() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    moreView = new FramedView(this);
    moreView->setBorder(Qt::black, 3, 16);
    outer->addWidget(moreView);

    auto* column = new QVBoxLayout(moreView);
    column->setContentsMargins(14, 10, 14, 14);
    auto* top = new QHBoxLayout();
    character::registerPictures();
    runImage = new AnimatedImageView(moreView, lookup_);
    runImage->setFixedSize(48, 48);
    runImage->setAnimation(AnimatedImage::named("foxWalk_", 12, 1.1));
    top->addWidget(runImage);
    auto* title = new QLabel(QStringLiteral("SIGNAL FLOW"), moreView);
    title->setFont(platform::uiFont("AvenirNext-Regular", 16));
    title->setStyleSheet(QStringLiteral("color: #bbbbbb;"));
    top->addWidget(title);
    top->addStretch();
    auto* close = popUpCloseButton(QStringLiteral("Close"), moreView);
    QObject::connect(close, &QPushButton::clicked, this, [this] { closePressed(); });
    top->addWidget(close);
    column->addLayout(top);

    scrollView = new QScrollArea(moreView);
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: #77777c; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // Without a horizontal bar the picture has to fit the panel's width.
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scrollView);

    auto* content = new QWidget();
    schematicImage = new ImageView(content);
    // A lookup that finds nothing gives an empty image. The geometry below comes from
    // kSchematicSize and not from the image, so the scroll range stays the same.
    const QImage picture = lookup_ ? lookup_(kSchematicImage).value_or(QImage())
                                   : platform::AssetStore::image(kSchematicImage, devicePixelRatioF());
    schematicImage->setImage(picture);
    schematicImage->setGeometry(QRect(QPoint(0, 0), kSchematicSize));
    // The content is the picture's bounds plus room below it.
    content->resize(schematicImage->width(), schematicImage->height() + kBottomInset);
    // The scroll area takes ownership of the content, which has no parent until now. It keeps the
    // widget's own size by default, so the resize above sets how far the view scrolls.
    scrollView->setWidget(content);
    scrollView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    alwaysBounceVertical = true;
}

QSize SchematicPopUp::contentSize() const {
    // Before the view has loaded there is no scroll view, and the result is an invalid QSize of -1
    // by -1, not 0 by 0.
    return scrollView != nullptr && scrollView->widget() != nullptr ? scrollView->widget()->size() : QSize();
}

void SchematicPopUp::closePressed() { dismiss(); }
