// artwork.cpp: the pictures, drawn with QPainter. Every shape and colour here is our own.
#include "gui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace lumetra {
namespace {

// One band of the panel's waves: a filled curve from the left edge to the right.
void draw_wave(QPainter& painter, const QSizeF& size, qreal top, qreal swing, qreal phase,
               const QColor& from, const QColor& to) {
  QPainterPath wave;
  wave.moveTo(0, top);
  const qreal step = size.width() / 2;
  for (int i = 0; i < 2; ++i) {
    const qreal x = i * step;
    const qreal sign = (i % 2 == 0) ? 1 : -1;
    wave.cubicTo(x + step / 3, top - sign * swing * (1 + phase), x + 2 * step / 3,
                 top + sign * swing * (1 - phase), x + step, top);
  }
  wave.lineTo(size.width(), size.height());
  wave.lineTo(0, size.height());
  wave.closeSubpath();
  QLinearGradient fill(0, top - swing, 0, size.height());
  fill.setColorAt(0, from);
  fill.setColorAt(1, to);
  painter.fillPath(wave, fill);
}

// The hourglass's upper bulb; the lower one is its mirror image.
QPainterPath upper_bulb() {
  QPainterPath bulb;
  bulb.moveTo(9, 8);
  bulb.lineTo(36, 8);
  bulb.cubicTo(36, 20, 24.5, 23, 24, 28.5);
  bulb.lineTo(21, 28.5);
  bulb.cubicTo(20.5, 23, 9, 20, 9, 8);
  bulb.closeSubpath();
  return bulb;
}

// The hourglass with a share (0 to 1) of its sand run down.
void draw_hourglass(QPainter& painter, qreal share) {
  const QPainterPath top = upper_bulb();
  const QPainterPath bottom = QTransform(1, 0, 0, -1, 0, kWaitFrameHeight).map(top);
  const QColor glass(205, 230, 250, 110);
  const QColor outline(46, 74, 104);
  const QColor sand(226, 164, 52);

  painter.fillPath(top, glass);
  painter.fillPath(bottom, glass);

  // The sand left above falls from its surface down to the neck.
  painter.save();
  painter.setClipPath(top);
  const qreal surface = 11 + share * 17.5;
  painter.fillRect(QRectF(0, surface, kWaitFrameWidth, 28.5 - surface), sand);
  painter.restore();

  // Below, a mound that grows with the sand run down.
  painter.save();
  painter.setClipPath(bottom);
  const qreal height = share * 15;
  QPainterPath mound;
  mound.moveTo(5, 49);
  mound.cubicTo(12, 49 - height * 0.35, 18, 49 - height, 22.5, 49 - height);
  mound.cubicTo(27, 49 - height, 33, 49 - height * 0.35, 40, 49);
  mound.lineTo(40, 52);
  mound.lineTo(5, 52);
  mound.closeSubpath();
  painter.fillPath(mound, sand);
  if (share < 1) {
    painter.setPen(QPen(sand.darker(110), 1.6));
    painter.drawLine(QPointF(22.5, 28.5), QPointF(22.5, 49 - height));
  }
  painter.restore();

  painter.setPen(QPen(outline, 1.4));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(top);
  painter.drawPath(bottom);

  // The frame: two wooden boards joined by thin posts.
  QLinearGradient wood(0, 0, 0, 6);
  wood.setColorAt(0, QColor(150, 104, 62));
  wood.setColorAt(1, QColor(96, 62, 34));
  painter.setPen(QPen(QColor(70, 44, 22), 1));
  painter.setBrush(wood);
  painter.drawRoundedRect(QRectF(4.5, 2.5, 36, 5.5), 2, 2);
  painter.drawRoundedRect(QRectF(4.5, 49, 36, 5.5), 2, 2);
  painter.setPen(QPen(QColor(96, 62, 34), 2));
  painter.drawLine(QPointF(6.5, 8), QPointF(6.5, 49));
  painter.drawLine(QPointF(38.5, 8), QPointF(38.5, 49));
}

}  // namespace

QPixmap panel_picture(QSize size) {
  QPixmap picture(size);
  const QSizeF area(size);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, area.height());
  sky.setColorAt(0, QColor(9, 27, 54));
  sky.setColorAt(0.55, QColor(16, 52, 92));
  sky.setColorAt(1, QColor(12, 86, 104));
  painter.fillRect(QRectF(QPointF(0, 0), area), sky);

  // Faint stars at fixed places, from a small linear congruential sequence.
  quint32 seed = 20240611;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % 10000 / 10000.0;
  };
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 40; ++i) {
    const QPointF at(next() * area.width(), next() * area.height() * 0.6);
    painter.setBrush(QColor(255, 255, 255, 40 + static_cast<int>(next() * 120)));
    painter.drawEllipse(at, 0.9, 0.9);
  }

  // A rising light with its glow and rays: the light that the name speaks of.
  const QPointF sun(area.width() / 2, 62);
  QRadialGradient glow(sun, 74);
  glow.setColorAt(0, QColor(255, 214, 128, 170));
  glow.setColorAt(0.35, QColor(255, 170, 80, 60));
  glow.setColorAt(1, QColor(255, 170, 80, 0));
  painter.setBrush(glow);
  painter.drawEllipse(sun, 74, 74);
  // Soft beams: each a narrow wedge whose warmth fades with the distance from the light.
  QRadialGradient beam(sun, 66);
  beam.setColorAt(0, QColor(255, 222, 150, 90));
  beam.setColorAt(1, QColor(255, 200, 120, 0));
  for (int i = 0; i < 12; ++i) {
    const qreal angle = qDegreesToRadians(i * 30.0 + 15);
    const qreal spread = qDegreesToRadians(5.0);
    QPainterPath ray;
    ray.moveTo(sun);
    ray.lineTo(sun + QPointF(qCos(angle - spread), qSin(angle - spread)) * 66);
    ray.lineTo(sun + QPointF(qCos(angle + spread), qSin(angle + spread)) * 66);
    ray.closeSubpath();
    painter.fillPath(ray, beam);
  }
  QRadialGradient disc(sun - QPointF(5, 5), 22);
  disc.setColorAt(0, QColor(255, 250, 226));
  disc.setColorAt(1, QColor(255, 184, 76));
  painter.setBrush(disc);
  painter.drawEllipse(sun, 17, 17);

  QFont wordmark(QStringLiteral("DejaVu Sans"));
  wordmark.setPixelSize(27);
  wordmark.setBold(true);
  wordmark.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  painter.setFont(wordmark);
  painter.setPen(QColor(255, 255, 255, 235));
  painter.drawText(QRectF(0, 96, area.width(), 32), Qt::AlignCenter, QStringLiteral("Lumetra"));
  painter.setPen(QColor(255, 196, 110, 200));
  painter.drawLine(QPointF(48, 131.5), QPointF(area.width() - 48, 131.5));

  draw_wave(painter, area, 212, 10, 0.2, QColor(32, 120, 150, 150), QColor(20, 90, 120, 200));
  draw_wave(painter, area, 236, 12, -0.3, QColor(30, 150, 160, 170), QColor(18, 100, 120, 220));
  draw_wave(painter, area, 262, 9, 0.4, QColor(60, 180, 170, 190), QColor(20, 110, 120, 240));
  return picture;
}

QIcon new_profile_glyph() {
  QPixmap glyph(20, 20);
  glyph.fill(Qt::transparent);
  QPainter painter(&glyph);
  painter.setRenderHint(QPainter::Antialiasing);

  // A database: a cylinder of three stacked discs.
  QLinearGradient metal(2, 0, 15, 0);
  metal.setColorAt(0, QColor(86, 128, 170));
  metal.setColorAt(0.45, QColor(158, 196, 228));
  metal.setColorAt(1, QColor(60, 98, 140));
  painter.setPen(QPen(QColor(36, 64, 96), 1));
  painter.setBrush(metal);
  QPainterPath body;
  body.moveTo(2.5, 4);
  body.lineTo(2.5, 15);
  body.arcTo(QRectF(2.5, 13, 12, 4), 180, 180);
  body.lineTo(14.5, 4);
  body.closeSubpath();
  painter.drawPath(body);
  painter.setBrush(QColor(190, 218, 240));
  painter.drawEllipse(QRectF(2.5, 2, 12, 4));
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(2.5, 6.5, 12, 4), 180 * 16, 180 * 16);
  painter.drawArc(QRectF(2.5, 10, 12, 4), 180 * 16, 180 * 16);

  // A green badge with a plus: a new one.
  painter.setPen(QPen(QColor(22, 100, 40), 1));
  painter.setBrush(QColor(52, 168, 83));
  painter.drawEllipse(QPointF(14.5, 14.5), 5, 5);
  painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(QPointF(14.5, 11.5), QPointF(14.5, 17.5));
  painter.drawLine(QPointF(11.5, 14.5), QPointF(17.5, 14.5));
  painter.end();
  return QIcon(glyph);
}

QPixmap wait_frame(int frame) {
  constexpr int kTurnFrames = 4;
  constexpr int kFlowFrames = kWaitFrameCount - kTurnFrames;
  QPixmap picture(kWaitFrameWidth, kWaitFrameHeight);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  frame = ((frame % kWaitFrameCount) + kWaitFrameCount) % kWaitFrameCount;
  if (frame < kFlowFrames) {
    draw_hourglass(painter, static_cast<qreal>(frame) / (kFlowFrames - 1));
  } else {
    // Once run down, the glass turns over: half a turn across the last frames.
    // Turning, it is drawn smaller so that its corners stay inside the picture.
    const qreal turned = 180.0 * (frame - kFlowFrames + 1) / (kTurnFrames + 1);
    const qreal cosine = qAbs(qCos(qDegreesToRadians(turned)));
    const qreal sine = qAbs(qSin(qDegreesToRadians(turned)));
    constexpr qreal kGlassWidth = 37;
    constexpr qreal kGlassHeight = 53;
    const qreal scale =
        qMin(1.0, qMin(kWaitFrameWidth / (kGlassWidth * cosine + kGlassHeight * sine),
                       kWaitFrameHeight / (kGlassWidth * sine + kGlassHeight * cosine)));
    painter.translate(kWaitFrameWidth / 2.0, kWaitFrameHeight / 2.0);
    painter.rotate(turned);
    painter.scale(scale, scale);
    painter.translate(-kWaitFrameWidth / 2.0, -kWaitFrameHeight / 2.0);
    draw_hourglass(painter, 1);
  }
  return picture;
}

}  // namespace lumetra
