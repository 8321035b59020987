#pragma once

#include <QImage>
#include <QWidget>

/// A picture in a view, aspect-filled into its bounds, at an opacity; transparent to touches.
class ImageView : public QWidget {
public:
    explicit ImageView(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    /// Redraws only when the picture differs.
    void setImage(const QImage& image);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double alpha_ = 1;
};
