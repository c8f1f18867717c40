#pragma once
#include <QSizeF>
#include <memory>

class QPainter;
class QRectF;
class QString;

// A picture file as the toolkit can read it: a vector file where Qt has its
// SVG module, else a raster image made from it at several times the size
// it is shown at (the Windows build when Qt SVG cannot be built).
class TQXPictureFile {
public:
    virtual ~TQXPictureFile() = default;
    // Only its proportions matter: the picture is drawn at the size it is
    // shown at.
    virtual QSizeF DefaultSize() const = 0;
    virtual void Draw(QPainter& Painter, const QRectF& Target) = 0;
};

// Null when the file cannot be read as a picture.
std::unique_ptr<TQXPictureFile> LoadPictureFile(const QString& FileName);
