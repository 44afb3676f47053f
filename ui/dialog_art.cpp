/*
 * Paints the dialog's fixed artwork with QPainter on a 957 × 656 canvas in absolute pixel
 * coordinates. background draws the paper gradient, the headed panels, the Master label, the ring
 * behind the memory dots and the rule above the buttons. drawn_icon turns a drawing lambda into a
 * double-density icon, and sun_type_icon and tool_icon each pick a lambda by number. The widget
 * pieces (track, thumb, pad, knob, dot, dot_frame, badge, colour_button) each save and restore the
 * painter, so a caller's pen, brush and hints survive every call.
 */
#include "ui/dialog_art.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace lumenfold::ui::art {

namespace {

// Shared palette: paper for the background, panel fill, panel edge, and the ink for the Master
// label.
const QColor kPaper(246, 243, 238);
const QColor kPanel(255, 253, 249);
const QColor kEdge(214, 205, 192);
const QColor kInk(96, 84, 70);

// A panel: a soft card with its heading written up the left margin.
void panel(QPainter& p, const QRectF& r, const QString& heading, const QColor& accent) {
    p.setPen(QPen(kEdge, 1));
    p.setBrush(kPanel);
    p.drawRoundedRect(r, 7, 7);
    // The accent strip along the left edge carries the heading.
    QPainterPath strip;
    // The strip is rounded on all four corners and 18 px wide. The rectangle filled from left + 11
    // to left + 18 squares off its right side, so only the left corners stay round. It is inset
    // half a pixel top and bottom to stay inside the panel's 1 px edge.
    strip.addRoundedRect(QRectF(r.left(), r.top(), 18, r.height()), 7, 7);
    p.fillPath(strip, accent);
    p.fillRect(QRectF(r.left() + 11, r.top() + 0.5, 7, r.height() - 1), accent);
    // The translate, rotate and font change are undone by the restore below.
    p.save();
    // Moving to the lower-left and turning by −90° makes the text run bottom to top, with x
    // pointing up the panel.
    p.translate(r.left() + 13, r.bottom() - 8);
    p.rotate(-90);
    QFont font("Liberation Sans");
    font.setPixelSize(10);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text band is 16 px shorter than the panel, so for the 168-high SUN panel it is 152 long;
    // y from −10 to 2 centres it on the strip near x = 13.
    p.drawText(QRectF(0, -10, r.height() - 16, 12), Qt::AlignLeft | Qt::AlignVCenter, heading);
    p.restore();
}

} // namespace

void background(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The vertical gradient spans the full 656-pixel height that the fill below covers.
    QLinearGradient paper(0, 0, 0, 656);
    paper.setColorAt(0, kPaper);
    paper.setColorAt(1, QColor(236, 231, 223));
    p.fillRect(QRect(0, 0, 957, 656), paper);

    // Half-pixel origins put each 1 px edge on pixel centres, so the antialiased outlines stay
    // sharp.
    panel(p, QRectF(6.5, 6.5, 382, 168), "SUN", QColor(226, 150, 52));
    panel(p, QRectF(6.5, 190.5, 382, 120), "FLARES", QColor(212, 118, 64));
    panel(p, QRectF(6.5, 322.5, 382, 164), "SPIKES", QColor(184, 130, 70));
    panel(p, QRectF(6.5, 498.5, 382, 52), "HALO", QColor(196, 104, 52));
    // Panels with an empty heading draw only the card and the strip; drawing an empty string
    // leaves no mark.
    panel(p, QRectF(6.5, 558.5, 382, 36), "", QColor(130, 120, 108));
    panel(p, QRectF(652.5, 446.5, 292, 120), "BOW", QColor(120, 110, 170));
    panel(p, QRectF(652.5, 562.5, 292, 30), "", QColor(150, 120, 80));

    // The master brightness has no label of its own: its panel says what it is.
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kInk);
    // Right-aligned so the word ends at x = 736, inside the panel that starts at 652.5.
    p.drawText(QRect(672, 569, 64, 16), Qt::AlignRight | Qt::AlignVCenter, "Master");

    // The memory dots sit on a ring around the dot preview.
    p.setPen(QPen(QColor(222, 212, 198), 10));
    p.setBrush(Qt::NoBrush);
    // A 10-pixel-wide pen draws the ring at radius 66 around the centre (467.5, 515.5).
    p.drawEllipse(QPointF(467.5, 515.5), 66, 66);

    // A thin rule above the buttons.
    p.setPen(QPen(kEdge, 1));
    // At y 602.5, below the lowest panels, which end at 594.5 and 592.5.
    p.drawLine(QPointF(8, 602.5), QPointF(949, 602.5));
    p.restore();
}

namespace {

// An icon drawn at 16 × 16 units into a pixmap of twice that, crisp on dense screens.
template <typename Draw> QIcon drawn_icon(Draw draw) {
    // Transparent fill keeps the icon's corners see-through.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling by 2 lets every lambda draw in 16-unit coordinates on the 32-pixel pixmap.
        p.scale(2, 2);
        draw(p);
    }
    // A ratio of 2 makes the 32-pixel pixmap show at 16 logical pixels.
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

} // namespace

// Type 3 draws a glow with a dark centre, type 1 a shaded disc with two arcs, and every other type
// a flat yellow disc.
QIcon sun_type_icon(int type) {
    return drawn_icon([type](QPainter& p) {
        if (type == 3) {
            // Opaque out to 0.6 of the radius, then fading to fully transparent at the rim.
            QRadialGradient glow(QPointF(8, 8), 8);
            glow.setColorAt(0.6, QColor(255, 220, 120));
            glow.setColorAt(1, QColor(255, 160, 40, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(QRectF(0, 0, 16, 16));
            p.setBrush(QColor(20, 18, 24));
            p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
            return;
        }
        QRadialGradient disc(QPointF(6, 6), 9);
        disc.setColorAt(0, QColor(255, 250, 210));
        disc.setColorAt(1, type == 1 ? QColor(220, 110, 30) : QColor(255, 210, 80));
        p.setPen(QPen(QColor(150, 80, 20), 0.8));
        p.setBrush(type == 1 ? QBrush(disc) : QBrush(QColor(255, 214, 90)));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        if (type == 1) {
            p.setPen(QPen(QColor(180, 90, 30, 160), 0.8));
            // Qt angles are in sixteenths of a degree, so 180 × 16 is half a circle: the first arc
            // is an upper half, the second a lower half.
            p.drawArc(QRectF(4, 5, 6, 5), 0, 180 * 16);
            p.drawArc(QRectF(6, 7, 5, 4), 180 * 16, 180 * 16);
        }
    });
}

// Maps a control number to its icon; a number with no case returns a null QIcon.
QIcon tool_icon(int control) {
    const QColor ink(90, 70, 50);
    switch (control) {
    case 72: // Dice
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
            p.setBrush(ink);
            // Three pips on the diagonal.
            for (const QPointF c : {QPointF(5.5, 5.5), QPointF(8, 8), QPointF(10.5, 10.5)}) {
                p.drawEllipse(c, 1.1, 1.1);
            }
        });
    case 29: // Undo
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // The arc starts at −90° and sweeps 220°, ending at 130°; the two lines meet at (3.5,
            // 6.5) to form the arrowhead.
            p.drawArc(QRectF(4, 4, 9, 8), -90 * 16, 220 * 16);
            p.drawLine(QPointF(3.5, 6.5), QPointF(6, 4));
            p.drawLine(QPointF(3.5, 6.5), QPointF(6.5, 8));
        });
    case 17: // Reset
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
            // A 300° sweep from 60° leaves a gap at the top right, where the two lines draw the
            // arrowhead.
            p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 300 * 16);
            p.drawLine(QPointF(11, 2.5), QPointF(11.5, 5.5));
            p.drawLine(QPointF(11.5, 5.5), QPointF(8.5, 5.5));
        });
    case 75: // Ecce: a new seed, a sparkle
        return drawn_icon([](QPainter& p) {
            QPainterPath star;
            // Four quadratic curves join the midpoints of the 16-unit square's edges, with control
            // points near the centre, giving a star with concave sides.
            star.moveTo(8, 1);
            star.quadTo(9, 7, 15, 8);
            star.quadTo(9, 9, 8, 15);
            star.quadTo(7, 9, 1, 8);
            star.quadTo(7, 7, 8, 1);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(235, 150, 40));
            p.drawPath(star);
        });
    case 35: // Load
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1));
            p.setBrush(QColor(245, 205, 120));
            p.drawRect(QRectF(2.5, 5.5, 11, 7));
            p.drawRect(QRectF(2.5, 3.5, 5, 2));
        });
    case 26: // Save
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1));
            p.setBrush(QColor(120, 140, 200));
            p.drawRect(QRectF(2.5, 2.5, 11, 11));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 2.5, 7, 4));
        });
    case 117: // PSD: layers
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 1));
            // Drawn from i = 2 down to 0, so each higher layer covers the one below; hues step 70,
            // 50, 30, and each layer sits 3 units lower.
            for (int i = 2; i >= 0; --i) {
                p.setBrush(QColor::fromHsv(30 + 20 * i, 120, 250));
                QPolygonF layer;
                layer << QPointF(8, 2.5 + 3 * i) << QPointF(14, 5.5 + 3 * i)
                      << QPointF(8, 8.5 + 3 * i) << QPointF(2, 5.5 + 3 * i);
                p.drawPolygon(layer);
            }
        });
    case 116: // info
        return drawn_icon([](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(90, 120, 180));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(8, 4.8), 1.2, 1.2);
            // The rounded stem sits below the dot.
            p.drawRoundedRect(QRectF(7, 6.8, 2, 6), 1, 1);
        });
    case 150: // presets page: a grid of pictures
        return drawn_icon([ink](QPainter& p) {
            p.setPen(QPen(ink, 0.8));
            p.setBrush(QColor(250, 200, 120));
            // Four 5-unit squares on a 6-unit pitch, leaving a 1-unit gap between them.
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                    p.drawRect(QRectF(2.5 + 6 * x, 2.5 + 6 * y, 5, 5));
                }
            }
        });
    default:
        return {};
    }
}

// A disabled track is a flat grey box width − 3 wide and 11 tall. An enabled one is a 5-high
// rounded groove starting 3.5 px down, shaded warm or cool.
void track(QPainter& p, int x, int y, int width, bool warm, bool enabled) {
    p.save();
    if (!enabled) {
        p.setPen(QColor(0x8C, 0x8C, 0x8C));
        p.setBrush(QColor(0xDE, 0xDE, 0xDE));
        p.drawRect(x, y, width - 3, 11);
        p.restore();
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs over the full width while the groove stops 3 px short, so the last colour
    // stop lies just past its end.
    QLinearGradient g(x, 0, x + width, 0);
    if (warm) {
        g.setColorAt(0, QColor(70, 40, 20));
        g.setColorAt(0.6, QColor(230, 140, 40));
        g.setColorAt(1, QColor(255, 236, 170));
    } else {
        g.setColorAt(0, QColor(40, 44, 70));
        g.setColorAt(0.6, QColor(120, 120, 190));
        g.setColorAt(1, QColor(225, 220, 250));
    }
    p.setPen(QPen(QColor(120, 100, 80, 140), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(x + 0.5, y + 3.5, width - 3, 5), 2.5, 2.5);
    p.restore();
}

void thumb(QPainter& p, int x, int y) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pentagon 11 wide whose point, at (x + 6, y + 9.5), faces down.
    shape.moveTo(x + 0.5, y + 0.5);
    shape.lineTo(x + 11.5, y + 0.5);
    shape.lineTo(x + 11.5, y + 6);
    shape.lineTo(x + 6, y + 9.5);
    shape.lineTo(x + 0.5, y + 6);
    shape.closeSubpath();
    QLinearGradient g(0, y, 0, y + 10);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(205, 198, 188));
    p.setPen(QPen(QColor(80, 68, 56), 1));
    p.setBrush(g);
    p.drawPath(shape);
    p.restore();
}

void pad(QPainter& p, int x, int y) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre is offset up and left of the disc's centre at (x + 42.5, y + 41.5), so
    // the lightest part sits off-centre.
    QRadialGradient g(QPointF(x + 36, y + 34), 44);
    g.setColorAt(0, QColor(96, 92, 120));
    g.setColorAt(1, QColor(24, 22, 36));
    p.setPen(QPen(QColor(150, 140, 128), 1));
    p.setBrush(g);
    p.drawEllipse(QPointF(x + 42.5, y + 41.5), 37, 37);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.drawEllipse(QPointF(x + 42.5, y + 41.5), 33, 33);
    // The cross spans ±31.5 around the centre, inside the inner ring of radius 33.
    p.drawLine(QPointF(x + 42.5, y + 10), QPointF(x + 42.5, y + 73));
    p.drawLine(QPointF(x + 11, y + 41.5), QPointF(x + 74, y + 41.5));
    p.restore();
}

void knob(QPainter& p, int x, int y) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 40, 0), 1));
    p.setBrush(QColor(255, 220, 60));
    // The caller's point is the centre of a 3.5-radius disc, not its corner.
    p.drawEllipse(QPointF(x + 0.5, y + 0.5), 3.5, 3.5);
    p.restore();
}

void dot(QPainter& p, int x, int y, int state, bool marked, bool pressed) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // State 0 is pale, state 2 red-orange and any other state orange.
    QColor fill = state == 0 ? QColor(250, 248, 244) : QColor(226, 150, 52);
    if (state == 2) {
        fill = QColor(250, 96, 40);
    }
    if (pressed) {
        // darker(130) divides the lightness by 1.3.
        fill = fill.darker(130);
    }
    p.setPen(QPen(QColor(120, 104, 88), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(x + 0.5, y + 0.5, 7, 7));
    // The inner highlight only appears on a filled dot.
    if (state != 0 && marked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 250, 220));
        p.drawEllipse(QRectF(x + 2.5, y + 2.5, 3, 3));
    }
    p.restore();
}

void dot_frame(QPainter& p, int x, int y) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 136, 120), 1));
    p.setBrush(QColor(40, 36, 44));
    // A dark 96 × 96 rounded square.
    p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, 95, 95), 6, 6);
    p.restore();
}

void badge(QPainter& p, int x, int y) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(x + 16, y + 16), 16);
    g.setColorAt(0, QColor(255, 250, 220));
    g.setColorAt(0.35, QColor(255, 190, 70));
    g.setColorAt(1, QColor(255, 120, 30, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // A 32-pixel glow whose outer stop is fully transparent, so it has no hard edge.
    p.drawEllipse(QRectF(x, y, 32, 32));
    p.restore();
}

void colour_button(QPainter& p, const QRect& r, const QColor& colour, bool pressed, bool focused,
                   bool enabled) {
    p.save();
    // Antialiasing is off so each 1 px bevel line covers whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, QColor(0xDE, 0xDE, 0xDE));
    const QColor light = Qt::white, dark(0x80, 0x80, 0x80), off(0x8C, 0x8C, 0x8C);
    // Pressing swaps the light and dark edges to sink the button; when disabled, both edges are
    // the same grey.
    const QColor top_left = !enabled ? off : pressed ? dark : light;
    const QColor bottom_right = !enabled ? off : pressed ? light : dark;
    // QRect's right() and bottom() are left + width − 1 and top + height − 1, so the bottom and
    // right lines land inside r.
    const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    p.fillRect(QRect(l, t, r.width(), 1), top_left);
    p.fillRect(QRect(l, t, 1, r.height()), top_left);
    // Drawn after the top and left lines, so the bottom-left and top-right corner pixels take the
    // bottom-right colour.
    p.fillRect(QRect(l, b, r.width(), 1), bottom_right);
    p.fillRect(QRect(rr, t, 1, r.height()), bottom_right);
    // The swatch shrinks by one more pixel when focused, leaving room for the dotted frame.
    const int inset = focused ? 3 : 2;
    p.fillRect(r.adjusted(inset, inset, -inset, -inset), colour);
    if (focused) {
        // Dark dots on light colours, light dots on dark ones, so the focus always shows.
        const QColor ink = colour.lightness() > 128 ? QColor(0x20, 0x20, 0x20) : Qt::white;
        QPen pen(ink, 1, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A 1 px pen outline covers one pixel beyond width and height, so −5 on the far sides
        // keeps the frame 4 px from every edge.
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
    p.restore();
}

} // namespace lumenfold::ui::art
