#pragma once
#include <QWidget>
#include <functional>
#include <memory>

class TQXPictureFile;

// A picture drawn from a vector file at the size it is shown, so it stays
// sharp at any screen scale. It keeps the file's proportions and sits
// centred in its rectangle; the background shows through.
class TQXPicture : public QWidget {
    Q_OBJECT
public:
    explicit TQXPicture(QWidget* Owner = nullptr);
    ~TQXPicture() override;

    // False when the file cannot be read as a picture; nothing is drawn then.
    bool LoadFile(const QString& FileName);
    bool Loaded() const;

    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<TQXPictureFile> file_;
};
