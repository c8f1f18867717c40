#pragma once
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/FW_LabelText.h"

class QLabel;
class QWidget;
class TQXLabel;
class TQXPanel;

// What the program's windows share of their look: the form colour, the
// platform's interface face at the designed size, and labels placed at
// designed positions in logical pixels.

constexpr TColor FormColor = 14538963; // red 211, green 216, blue 221
constexpr TColor PanelWhite = 0xFFFFFF;
// The lines of the bordered panels: the frames around the reader list and the
// about dialog's head, and the line above a status bar or buttons.
constexpr TColor BorderGrey = 0x808080;
constexpr TColor CautionRed = 0x0000FF;
// Links in the windows' texts, and every link under the mouse or the focus.
constexpr TColor LinkBlue = 0xFF0000;

// The platform's interface face at the designed size of 8 points.
QFont DesignFont(bool Bold = false, int PointSize = 8);

// Fills the widget's background with Color (the palette's where high
// contrast is asked for).
void SetBackground(QWidget* Widget, TColor Color);

// A plain label sized to its text at (X, Y).
QLabel* MakeLabel(QWidget* Parent, int X, int Y, bool Bold = false);
// Sets a plain label's text and sizes it to it.
void SetLabelText(QLabel* Label, const QString& Text);
// Sets a plain label's text and, when the text would run past MaxWidth,
// steps its font down until it fits (not below 6 points): faces wider than
// the designed one must not cut a line off.
void SetFittedLabelText(QLabel* Label, const QString& Text, const QFont& Designed, int MaxWidth);

// A markup label at (X, Y) in the interface face; Width 0 sizes its width to
// its text, else it wraps at Width. Links are drawn in LinkColor, and blue
// and underlined under the mouse or the focus.
TQXLabel* MakeMarkupLabel(QWidget* Parent, int X, int Y, int Width, TColor LinkColor);
// Gives a markup label its black text in Face and the links' two fonts.
void SetMarkupFonts(TQXLabel* Label, const QFont& Face, TColor LinkColor);

// For screen readers: every link of Label opens the web page of Address;
// Picture is a picture named Name.
void SetWebLinks(TQXLabel* Label, const std::string& Address);
void NamePicture(QWidget* Picture, const QString& Name);

// Places a dialog centred on Owner's window, or on its screen without one.
void CentreDialog(QWidget* Dialog, QWidget* Owner);

// The white strip at the bottom of a dialog that holds its button.
TQXPanel* MakeButtonPanel(QWidget* Parent);
constexpr int ButtonPanelHeight = 42;

// A USB ID as the windows show it: "0x" and four upper-case hex digits.
std::string HexID(uint16_t ID);
// IDs as HexID shows them, joined by ", ".
std::string HexIDList(const std::vector<uint16_t>& IDs);
