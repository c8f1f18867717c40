#include "ui/FW_Picture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

TQXPicture::TQXPicture(QWidget* Owner) : QWidget(Owner) {
    setAttribute(Qt::WA_TranslucentBackground);
}

TQXPicture::~TQXPicture() = default;

bool TQXPicture::LoadFile(const QString& FileName) {
    auto renderer = std::make_unique<QSvgRenderer>(FileName);
    renderer_ = renderer->isValid() ? std::move(renderer) : nullptr;
    update();
    return renderer_ != nullptr;
}

bool TQXPicture::Loaded() const {
    return renderer_ != nullptr;
}

void TQXPicture::paintEvent(QPaintEvent*) {
    if (!renderer_)
        return;
    QSizeF size = renderer_->defaultSize();
    if (size.isEmpty())
        size = QSizeF(width(), height());
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&painter, target);
}

void TQXPicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
}
