// The program's pictures as the window draws them: every one is built in,
// readable and drawn into its rectangle at the screen's scale, whichever
// form the build embeds them in (vector files, or images made from them).
#include <QColor>
#include <QImage>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include "ui/FW_Picture.h"

namespace {

// The share of pixels in the picture that are not transparent.
double Covered(TQXPicture& Picture, qreal Scale) {
    QImage canvas((Picture.size() * Scale), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(Scale);
    canvas.fill(Qt::transparent);
    Picture.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    int painted = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            painted += qAlpha(canvas.pixel(x, y)) > 0;
    return double(painted) / (canvas.width() * canvas.height());
}

TEST(Picture, EveryBuiltInPictureIsDrawnAtEveryScale) {
    for (const char* name : {"product", "logo", "logo-tall", "icon"}) {
        SCOPED_TRACE(name);
        TQXPicture picture;
        picture.resize(83, 48);
        ASSERT_TRUE(picture.LoadFile(QStringLiteral(":/pictures/%1.svg").arg(name)));
        EXPECT_TRUE(picture.Loaded());
        for (const qreal scale : {1.0, 2.0}) {
            // Drawn, and not as a blank or filled box.
            const double covered = Covered(picture, scale);
            EXPECT_GT(covered, 0.05) << scale;
            EXPECT_LT(covered, 0.98) << scale;
        }
    }
}

TEST(Picture, AFileThatIsNoPictureDrawsNothing) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("not a picture");
    file.close();
    TQXPicture picture;
    picture.resize(40, 40);
    EXPECT_FALSE(picture.LoadFile(file.fileName()));
    EXPECT_FALSE(picture.Loaded());
    EXPECT_FALSE(picture.LoadFile(QStringLiteral(":/pictures/missing.svg")));
    EXPECT_EQ(Covered(picture, 1.0), 0.0);
}

} // namespace
