#pragma once
// The app's animated character and the sound-pack rows' backgrounds, drawn by code and
// registered with the asset store by name:
//   "foxWalk_0" … "foxWalk_14"  walking, one stride per cycle
//   "foxRun_0"  … "foxRun_7"    running, leaning forward
//   "foxWin_0"  … "foxWin_11"   cheering: a jump with both arms up
//   "foxStop_0" … "foxStop_11"  stopping: the stride slows into a standing pose
//   "PeaceCharacter"            standing, one paw showing a peace sign
//   "pcmOn", "pcmOff"           a selected and an unselected sound-pack row

#include <QImage>

#include <string>
#include <vector>

class QPainter;
class QSize;

namespace character {

inline constexpr int kWalkFrames = 15;
inline constexpr int kRunFrames = 8;
inline constexpr int kWinFrames = 12;
inline constexpr int kStopFrames = 12;

inline constexpr const char* kWalkPrefix = "foxWalk_";
inline constexpr const char* kRunPrefix = "foxRun_";
inline constexpr const char* kWinPrefix = "foxWin_";
inline constexpr const char* kStopPrefix = "foxStop_";
inline constexpr const char* kStanding = "PeaceCharacter";
inline constexpr const char* kPackRowOn = "pcmOn";
inline constexpr const char* kPackRowOff = "pcmOff";

/// Registers every picture above once per process (again after AssetStore::reset()).
void registerPictures();

/// The frames "<prefix>0" … "<prefix>count−1" at `devicePixelRatio`.
std::vector<QImage> frames(const std::string& prefix, int count, double devicePixelRatio = 1.0);

/// Draws frame `frame` of a sequence into `size` (for the asset store and the gallery).
void drawWalk(QPainter& painter, const QSize& size, int frame);
void drawRun(QPainter& painter, const QSize& size, int frame);
void drawWin(QPainter& painter, const QSize& size, int frame);
void drawStop(QPainter& painter, const QSize& size, int frame);
void drawStanding(QPainter& painter, const QSize& size);
void drawPackRow(QPainter& painter, const QSize& size, bool selected);

} // namespace character
