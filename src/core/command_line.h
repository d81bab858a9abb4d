#pragma once
#include <QString>
#include <QStringList>

// The program's command line: options, then files, folders or file:// URIs.
//
//   navelta [--new-window] [--] [FILE|FOLDER|URI]...
//   navelta --help | -h        usage, the options and the environment variables; exit status 0
//   navelta --version          the version; exit status 0
//
// An unknown option (or a missing value) is an error with one line of text; the program then ends
// with exit status 2. Qt's own options (-platform, -display, -style, …) are accepted and left to
// QApplication. Parsing needs no display, so help and version work in a plain terminal.
struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  bool newWindow = false;  // a separate player even when one is running
  QStringList files;       // as given; checked by checkOpenArguments
  QString error;           // one line, for Action::Error
};

// `arguments` includes the program name first, as argv has it.
CommandLine parseCommandLine(const QStringList &arguments);
QString usageText();
QString versionText();  // "NAVELTA <version>"

// Exit status of a command line with an unknown option.
constexpr int usageErrorStatus = 2;
