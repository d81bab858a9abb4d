#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

// The player's icons. Every icon is requested by a symbol name ("play.fill", "scissors", …) and
// drawn here with painter paths on a 24 × 24 design grid, in one colour. A name that is not known
// draws a visible placeholder (a dashed square with a cross), so a button is never blank.
namespace symbols {

// The names this module draws.
QStringList names();
bool has(const QString &name);

// Side in logical pixels of the square a symbol of this point size occupies.
int side(double pointSize);

// The symbol as an image of side(pointSize) × side(pointSize) logical pixels at the given device
// pixel ratio, drawn in `color` (its alpha included). Weight thins or thickens the strokes.
QImage image(const QString &name, const QColor &color, double pointSize, qreal dpr = 1.0,
             QFont::Weight weight = QFont::DemiBold);
QPixmap pixmap(const QString &name, const QColor &color, double pointSize, qreal dpr = 1.0,
               QFont::Weight weight = QFont::DemiBold);

// Draws the symbol centred in `box`, sized for `pointSize`, at the painter's device pixel ratio.
void paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color,
           double pointSize, QFont::Weight weight = QFont::DemiBold);

}  // namespace symbols

// The symbol as an icon with 1× and 2× pixmaps.
QIcon symbolIcon(const QString &name, QColor color, int pointSize);
