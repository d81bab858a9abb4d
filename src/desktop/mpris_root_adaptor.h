/*
 * Describes the application to remote controls and takes their raise and quit requests. The
 * identity values are fixed here, while the commands reach the player through the service, which
 * is both the parent and the way to the host.
 */
#pragma once
#include <QDBusAbstractAdaptor>
#include <QStringList>

class MprisService;

// org.mpris.MediaPlayer2: identity of the application, raise and quit.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
  explicit MprisRootAdaptor(MprisService *service);

  bool canQuit() const { return true; }
  bool canRaise() const { return true; }
  // False tells clients not to look for the MPRIS TrackList interface.
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("NAVELTA"); }
  QString desktopEntry() const { return QStringLiteral("navelta"); }
  // Matches OpenUri in the player adaptor, which drops URLs that are not local files.
  QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList supportedMimeTypes() const;

public slots:
  void Raise();
  void Quit();

private:
  MprisService *service;
};
