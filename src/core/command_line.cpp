/*
 * Turns the program's arguments into a CommandLine value and supplies the version and usage texts.
 * Parsing prints nothing and does not exit: a failure comes back as an Error action with a
 * one-line message, and the caller acts on it. Qt's own options are declared beside the program's
 * three so that both kinds pass through the same parser.
 */
#include "core/command_line.h"

#include <QCommandLineParser>

#ifndef NAVELTA_VERSION
#error "NAVELTA_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {
// The options QApplication takes out of the command line itself. They are declared (hidden) so
// they are not refused as unknown; the ones that take a value consume it here too.
const char *const qtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                          "display",  "style",              "stylesheet",    "geometry",
                                          "qwindowgeometry", "title", "qwindowtitle", "qwindowicon",
                                          "name", "session", "qmljsdebugger"};
// These take no value. Listed above instead, "-reverse clip.mp4" would swallow the file name as
// the option's value.
const char *const qtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
}  // namespace

// The first argument must be the program name, which the parser skips. On an error the files and
// newWindow are left unfilled.
CommandLine parseCommandLine(const QStringList &arguments) {
  QCommandLineParser parser;
  // "-platform xcb" is how Qt's own options are written; one dash and a word is one option here.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption newWindow(QStringLiteral("new-window"));
  parser.addOptions({help, version, newWindow});
  for (const char *name : qtOptionsWithValue) {
    // A non-empty value name is what makes the option take a value: in "-platform xcb" the word
    // xcb is consumed and does not end up among the files.
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char *name : qtFlags) {
    QCommandLineOption option{QString::fromLatin1(name)};
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  CommandLine line;
  // parse() reports failure through its result, whereas process() would print a message and end
  // the program itself.
  if (!parser.parse(arguments)) {
    line.action = CommandLine::Action::Error;
    const QStringList unknown = parser.unknownOptionNames();
    QString what = parser.errorText().trimmed();
    if (what.endsWith('.')) what.chop(1);
    // Other failures, such as an option without its value, keep the parser's own text.
    if (!unknown.isEmpty()) {
      // Named as it was written ("-x", "--bogus", "-bogus=1"), not as the parser stores it.
      QString written = unknown.first();
      for (const QString &argument : arguments.mid(1)) {
        QString name = argument;
        while (name.startsWith('-')) name.remove(0, 1);
        // For "--bogus=1" the dashes go first, then the part before '=' is "bogus", which matches,
        // so the message shows "--bogus". Without a match the bare name stays.
        if (name.section('=', 0, 0) == unknown.first()) {
          written = argument.section('=', 0, 0);
          break;
        }
      }
      what = QStringLiteral("unknown option '%1'").arg(written);
    }
    line.error = what.section('\n', 0, 0) + QStringLiteral(" (navelta --help lists the options)");
    return line;
  }
  // Help wins when both are given. The files and newWindow below are filled in either way.
  if (parser.isSet(help)) line.action = CommandLine::Action::Help;
  else if (parser.isSet(version)) line.action = CommandLine::Action::Version;
  line.newWindow = parser.isSet(newWindow);
  line.files = parser.positionalArguments();
  return line;
}

// The macro must expand to a string literal, because it is joined to the text at compile time.
QString versionText() { return QStringLiteral("NAVELTA " NAVELTA_VERSION); }

// Written by hand and not built from the parser, whose options carry no descriptions, so a new
// option has to be added here as well.
QString usageText() {
  return QStringLiteral(
      "Usage: navelta [--new-window] [--] [FILE | FOLDER | file:// URI]...\n"
      "\n"
      "NAVELTA plays video and audio files. The files and folders given are added to the playlist\n"
      "and the first of them plays; a single file brings its whole folder into the playlist.\n"
      "When NAVELTA is already running, the files go to the running player, which comes to the\n"
      "front, and this command ends at once.\n"
      "\n"
      "Options:\n"
      "  --new-window   start a separate player even when NAVELTA is already running\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "  --             the arguments that follow are files, even when they begin with '-'\n"
      "\n"
      "Environment variables:\n"
      "  NAVELTA_SEEK_TEST    a comma-separated test script; the engine's seek messages go to\n"
      "                       standard error\n"
      "  NAVELTA_FLOAT        the window starts above other windows\n"
      "  NAVELTA_FRAME_LOG    the engine renders into a small buffer; gaps between pictures go to\n"
      "                       standard error\n"
      "  NAVELTA_PREVIEW_AT   a fraction: two seconds after the picture size is known, pause and\n"
      "                       show the timeline preview there\n"
      "  VLC_PLUGIN_PATH, VLC_DATA_PATH\n"
      "                       set by the program only when 'plugins' and 'share' folders lie\n"
      "                       beside the executable\n"
      "\n"
      "Paths that do not exist, and things that are not files or folders, are reported on standard\n"
      "error; the others still open. An unknown option ends the program with exit status 2.\n");
}
