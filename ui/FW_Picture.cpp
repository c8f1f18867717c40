/*
 * Shows a picture loaded through LoadPictureFile, scaled to fit the widget with its proportions
 * kept and centred in it. A left-button release inside the widget calls OnClick.
 */
#include "ui/FW_Picture.h"

#include "ui/FW_PictureFile.h"

#include <QMouseEvent>
#include <QPainter>

TQXPicture::TQXPicture(QWidget* Owner) : QWidget(Owner) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// Defined here, where TQXPictureFile is complete, because the unique_ptr member needs the full
// type to delete it.
TQXPicture::~TQXPicture() = default;

bool TQXPicture::LoadFile(const QString& FileName) {
    file_ = LoadPictureFile(FileName);
    update();
    return file_ != nullptr;
}

bool TQXPicture::Loaded() const {
    return file_ != nullptr;
}

void TQXPicture::paintEvent(QPaintEvent*) {
    if (!file_)
        return;
    QSizeF size = file_->DefaultSize();
    if (size.isEmpty())
        size = QSizeF(width(), height());
    // A 100×50 default size in a 300×300 widget scales to 300×150, placed at y 75.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    QPainter painter(this);
    file_->Draw(painter, target);
}

void TQXPicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
}
