// artwork.h: the windows' pictures, drawn at run time so that no image file has to ship with
// the program: the main window's panel picture, the new-profile glyph and the frames of the
// wait animation (an hourglass).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace lumetra {

// Dark around the height of the version labels, so white text over it stays readable.
QPixmap panel_picture(QSize size);
QIcon new_profile_glyph();

inline constexpr int kWaitFrameWidth = 45;
inline constexpr int kWaitFrameHeight = 57;
inline constexpr int kWaitFrameCount = 24;
inline constexpr int kWaitFrameMilliseconds = 70;
// Frame 0 to kWaitFrameCount - 1; transparent around the hourglass.
QPixmap wait_frame(int frame);

}  // namespace lumetra
