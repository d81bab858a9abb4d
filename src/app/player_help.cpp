// The shortcut summary shown by "/" and the menu item "단축키".
#include "app/player.h"

#include <QStringList>

void Player::help() {
  // Menu shortcuts use Ctrl, the window presets Alt. Line 9 starts with the minus sign U+2212,
  // lines 3 and 12 use the en dash U+2013.
  const QStringList lines{
      QStringLiteral("Ctrl+O   파일 또는 폴더 열기"),
      QStringLiteral("Space   재생 / 일시정지"),
      QStringLiteral("0\u20139   전체 길이의 0\u201390%로 이동"),
      QStringLiteral("← / →   5초 이동  ·  Shift 또는 Control과 함께 30초"),
      QStringLiteral("[ / ]   구간 시작 / 끝 (여러 개 지정 가능)  ·  \\   구간 지우기"),
      QStringLiteral("Ctrl+E   지정한 구간만 남기고 잘라 저장"),
      QStringLiteral("Ctrl+Shift+E   구간만 정확히 잘라 저장 (표시한 장면부터)"),
      QStringLiteral("Ctrl+Shift+C / Ctrl+Shift+V   구간 목록 복사 / 붙여넣기"),
      QStringLiteral("\u2212 / =   속도 조절  ·  .   다음 프레임"),
      QStringLiteral("Page Up / Page Down   이전 / 다음 항목 (노트북은 fn + ↑ / ↓)"),
      QStringLiteral("↑ / ↓   음량  ·  M   음소거"),
      QStringLiteral("F   전체 화면  ·  Alt 1\u20135   창 크기"),
      QStringLiteral("Ctrl+L   재생목록  ·  Ctrl+U   자막  ·  Ctrl+S   화면 저장  ·  Ctrl+I   파일 정보"),
      QString(),
      QStringLiteral("타임라인에 마우스를 올리면 해당 위치의 장면을 미리 볼 수 있습니다."),
  };
  alert(QStringLiteral("재생 단축키"), lines.join('\n'));
}
