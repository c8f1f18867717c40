#include "ui/FW_PictureFile.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <utility>

namespace {

// The image is made several times larger than it is ever shown, and scaled
// down to the screen's pixels with an averaging filter, so it stays sharp at
// every screen scale up to that factor.
class TImageFile final : public TQXPictureFile {
public:
    explicit TImageFile(QImage Image) : image_(std::move(Image)) {}
    QSizeF DefaultSize() const override { return image_.size(); }
    void Draw(QPainter& Painter, const QRectF& Target) override {
        const qreal ratio = Painter.device() ? Painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (Target.size() * ratio).toSize();
        if (pixels.isEmpty())
            return;
        if (scaled_.size() != pixels || scaled_.devicePixelRatio() != ratio) {
            scaled_ = image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_.setDevicePixelRatio(ratio);
        }
        Painter.drawImage(Target.topLeft(), scaled_);
    }

private:
    QImage image_;
    QImage scaled_;
};

} // namespace

std::unique_ptr<TQXPictureFile> LoadPictureFile(const QString& FileName) {
    QImage image(FileName);
    if (image.isNull())
        return nullptr;
    return std::make_unique<TImageFile>(std::move(image));
}
