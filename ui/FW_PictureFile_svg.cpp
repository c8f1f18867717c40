/*
 * Backs TQXPicture with a QSvgRenderer. LoadPictureFile returns null when the renderer finds the
 * file invalid, and Draw renders the whole drawing, antialiased, into the target rectangle.
 */
#include "ui/FW_PictureFile.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

class TSvgFile final : public TQXPictureFile {
public:
    explicit TSvgFile(const QString& FileName) : renderer_(FileName) {}
    bool Valid() const { return renderer_.isValid(); }
    QSizeF DefaultSize() const override { return renderer_.defaultSize(); }
    void Draw(QPainter& Painter, const QRectF& Target) override {
        Painter.setRenderHint(QPainter::Antialiasing);
        renderer_.render(&Painter, Target);
    }

private:
    QSvgRenderer renderer_;
};

} // namespace

std::unique_ptr<TQXPictureFile> LoadPictureFile(const QString& FileName) {
    auto file = std::make_unique<TSvgFile>(FileName);
    if (!file->Valid())
        return nullptr;
    return file;
}
