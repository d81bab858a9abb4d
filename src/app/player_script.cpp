// The test-script runner (NAVELTA_SEEK_TEST): one command every 3 seconds, traced on standard error.
#include "app/player.h"
#include "core/seek_log.h"
#include "platform/clock.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpression>
#include <cstdio>

void Player::startScript(const QString &value) {
  script = value.split(',', Qt::KeepEmptyParts);
  scriptTimer.setInterval(3000);
  connect(&scriptTimer, &QTimer::timeout, this, &Player::scriptStep);
  scriptTimer.start();
}

// The decimal number at the start of the text (leading spaces skipped), 0 when there is none.
// Read in the C locale whatever the user's locale says about decimal points.
static double leadingNumber(const QString &text) {
  static const QRegularExpression number(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?))");
  const QRegularExpressionMatch m = number.match(text);
  return m.hasMatch() ? QLocale::c().toDouble(m.captured(1)) : 0;
}

void Player::scriptStep() {
  if (!session.player || length() <= 0 || script.isEmpty()) return;
  const QString command = script.takeFirst();
  seekLogStart = platform::uptime();
  std::fprintf(stderr, "step %s (%s input, at %lld)\n", command.toUtf8().constData(),
               session.player->fastInput() ? "fast" : "exact", (long long)position());
  if (command == "+") fwd10();
  else if (command == "-") back10();
  else if (command == "p") toggle();
  else if (command == "[") markA();
  else if (command == "]") markB();
  else if (command == ".") {
  } else if (command.startsWith("pg")) {
    const bool up = command == "pgup";
    QKeyEvent key(QEvent::KeyPress, up ? Qt::Key_PageUp : Qt::Key_PageDown, Qt::NoModifier);
    const bool handled = handle(&key);
    if (playlist.index >= 0)
      std::fprintf(stderr, "  key %s handled %d -> item %ld %s\n", command.toUtf8().constData(), handled ? 1 : 0,
                   long(playlist.index), QFileInfo(playlist.current().toLocalFile()).fileName().toUtf8().constData());
  } else {
    jump(qint64(leadingNumber(command) * double(length())));
  }
  std::fflush(stderr);
}
