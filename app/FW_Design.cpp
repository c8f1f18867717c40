/*
 * Builds the shared look of the dialogs: fonts taken from the application font, themed window
 * backgrounds, plain and markup labels placed at fixed design positions, the white button panel
 * with a top border, accessible names for pictures, centring, and the text of hex IDs. Plain
 * labels resize to their text through adjustSize, so a caller sets text through SetLabelText
 * before it reads a label's width for layout. Markup labels get their fonts when made; SetWebLinks
 * gives an address to every link the label counts at the time of the call.
 */
#include "app/FW_Design.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include "support/FW_Bytes.h"
#include "support/FW_Language.h"
#include "ui/FW_Accessible.h"
#include "ui/FW_Contrast.h"
#include "ui/FW_Label.h"
#include "ui/FW_Panel.h"
#include "ui/FW_QtColor.h"
#include "ui/FW_QtText.h"

QFont DesignFont(bool Bold, int PointSize) {
    QFont font = QApplication::font();
    font.setPointSize(PointSize);
    font.setBold(Bold);
    return font;
}

void SetBackground(QWidget* Widget, TColor Color) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::Window, ToQColor(Themed(Color, QPalette::Window)));
    Widget->setPalette(palette);
    Widget->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* Parent, int X, int Y, bool Bold) {
    auto* label = new QLabel(Parent);
    label->setFont(DesignFont(Bold));
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->move(X, Y);
    return label;
}

void SetLabelText(QLabel* Label, const QString& Text) {
    Label->setText(Text);
    Label->adjustSize();
}

void SetFittedLabelText(QLabel* Label, const QString& Text, const QFont& Designed, int MaxWidth) {
    QFont font = Designed;
    Label->setFont(font);
    SetLabelText(Label, Text);
    // Shrinks by quarter points until the label fits MaxWidth, stopping at 6 points even if it is
    // still too wide; for example, a 9-point face tries 8.75, then 8.5, and so on.
    for (qreal size = font.pointSizeF() - 0.25; Label->width() > MaxWidth && size >= 6;
         size -= 0.25) {
        font.setPointSizeF(size);
        Label->setFont(font);
        Label->adjustSize();
    }
}

TQXLabel* MakeMarkupLabel(QWidget* Parent, int X, int Y, int Width, TColor LinkColor) {
    auto* label = new TQXLabel(Parent);
    label->move(X, Y);
    // A width of 0 lets the label's width follow its text; a positive width stays fixed, and only
    // the height follows the text.
    label->SetAutoSizeWidth(Width == 0);
    label->SetAutoSizeHeight(true);
    if (Width > 0)
        label->resize(Width, label->height());
    SetMarkupFonts(label, DesignFont(), LinkColor);
    return label;
}

void SetMarkupFonts(TQXLabel* Label, const QFont& Face, TColor LinkColor) {
    Label->SetFont({Face, 0x000000});
    Label->SetLinkFontNormal({Face, LinkColor});
    QFont underlined = Face;
    underlined.setUnderline(true);
    Label->SetLinkFontHover({underlined, LinkBlue});
}

void SetWebLinks(TQXLabel* Label, const std::string& Address) {
    // Links are numbered from 1 to LinkCount, and each one opens the same Address.
    for (int32_t link = 1; link <= Label->LinkCount(); ++link)
        Label->SetLinkPurpose(link, {QtText(Address), QtText(LangText(ltOpenWebPage))});
}

void NamePicture(QWidget* Picture, const QString& Name) {
    SetAccessibleRole(Picture, QAccessible::Graphic);
    Picture->setAccessibleName(Name);
}

void CentreDialog(QWidget* Dialog, QWidget* Owner) {
    const QScreen* screen = Dialog->screen();
    // Centres the dialog on the owner's frame, or else on the screen's free area; with neither,
    // the rectangle is invalid and the dialog stays where it is.
    const QRect area =
        Owner ? Owner->frameGeometry() : (screen ? screen->availableGeometry() : QRect());
    if (area.isValid())
        Dialog->move(area.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
}

TQXPanel* MakeButtonPanel(QWidget* Parent) {
    auto* panel = new TQXPanel(Parent);
    panel->SetColor(PanelWhite);
    panel->SetBorderColor(BorderGrey);
    panel->SetBorders(PanelBorder(pbTop));
    panel->SetBorderWidth(1);
    return panel;
}

std::string HexID(uint16_t ID) {
    return "0x" + Hex4(ID);
}

std::string HexIDList(const std::vector<uint16_t>& IDs) {
    std::string list;
    // A separator goes only between entries, so an empty vector gives "".
    for (const uint16_t id : IDs)
        list += (list.empty() ? "" : ", ") + HexID(id);
    return list;
}
