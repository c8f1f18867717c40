#pragma once
class QColor;
class QPainter;

// The dotted frame that marks where the keyboard is: every other pixel, as
// a focused push button shows it. One logical pixel wide, it grows with the
// screen's scale (two device pixels at 200 %) instead of thinning to a hair.
// The frame's outer edge is the rectangle (Left, Top) to (Right, Bottom),
// both ends excluded.
void DrawFocusFrame(QPainter& Painter, int Left, int Top, int Right, int Bottom,
                    const QColor& Color);
