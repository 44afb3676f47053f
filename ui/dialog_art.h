#pragma once

// The dialog's art, drawn as vectors so that it stays crisp at any device pixel ratio: the
// background with its panels, the slider tracks and thumb, the direction pad and its knob, the
// memory dots' looks and the dot preview's frame.

#include <QIcon>
#include <QPainter>

namespace lumenfold::ui::art {

// The whole background, 957 × 656.
void background(QPainter& p);
// The icon of a sun type (1 textured, 2 flat, 3 eclipse) for the style list, 16 × 16.
QIcon sun_type_icon(int type);
// The icon of a tool button by its control, 16 × 16; a null icon for a button without one.
QIcon tool_icon(int control);

// A slider's track (135 × 12) at (x, y): the warm track of the sun and spike rows, the cool one
// of the flare, halo and bow rows; the flat grey track when disabled.
void track(QPainter& p, int x, int y, int width, bool warm, bool enabled);
// The thumb (12 × 10) at (x, y).
void thumb(QPainter& p, int x, int y);
// The pad's disc (85 × 85) at (x, y).
void pad(QPainter& p, int x, int y);
// The knob around (x, y).
void knob(QPainter& p, int x, int y);
// A memory dot (8 × 8) at (x, y): state 0 empty, 1 stored, 2 current; marked; pressed.
void dot(QPainter& p, int x, int y, int state, bool marked, bool pressed);
// The dot preview's frame (96 × 96) at (x, y).
void dot_frame(QPainter& p, int x, int y);
// The picture button's little sun (32 × 32) at (x, y).
void badge(QPainter& p, int x, int y);
// A colour button in `r`: a grey face in a one-pixel bevel (raised, or sunk while pressed; a flat
// grey frame when disabled), the colour as a swatch inset by 2 pixels (3 with the focus) and,
// with the focus, a dotted focus rectangle inset by 4.
void colour_button(QPainter& p, const QRect& r, const QColor& colour, bool pressed, bool focused,
                   bool enabled);

} // namespace lumenfold::ui::art
