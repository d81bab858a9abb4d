// The playlist's merge of scanned files and the paths it hands to probing workers.
#include "playlist/playlist.h"
#include "test_env.h"

#include <QtTest>

class TestPlaylist : public QObject {
  Q_OBJECT
  static QList<QUrl> urls(const QStringList &names) {
    QList<QUrl> list;
    for (const QString &n : names) list << QUrl::fromLocalFile("/m/" + n);
    return list;
  }

 private slots:
  void merge_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<qint64>("row");
    QTest::newRow("appends new files in order") << QStringList{"a", "b"} << QStringList{"c", "d"} << false << "c"
                                                << QStringList{"a", "b", "c", "d"} << qint64(2);
    QTest::newRow("listed files stay where they are") << QStringList{"a", "b"} << QStringList{"b", "c"} << false << "b"
                                                      << QStringList{"a", "b", "c"} << qint64(1);
    QTest::newRow("duplicates within the addition") << QStringList{} << QStringList{"a", "a", "b"} << false << "a"
                                                    << QStringList{"a", "b"} << qint64(0);
    QTest::newRow("replace starts a new list") << QStringList{"a", "b"} << QStringList{"x", "y"} << true << "y"
                                               << QStringList{"x", "y"} << qint64(1);
    QTest::newRow("nothing found") << QStringList{"a"} << QStringList{} << false << "" << QStringList{"a"} << qint64(-1);
  }
  void merge() {
    QFETCH(QStringList, listed);
    QFETCH(QStringList, found);
    QFETCH(bool, replace);
    QFETCH(QString, focus);
    QFETCH(QStringList, after);
    QFETCH(qint64, row);
    Playlist p;
    p.files = urls(listed);
    const qint64 got = p.merge(urls(found), replace, focus.isEmpty() ? QUrl() : QUrl::fromLocalFile("/m/" + focus));
    QCOMPARE(p.files, urls(after));
    QCOMPARE(got, row);
  }

  // Workers see exactly the listed paths; facts requested for files that left are forgotten.
  void wantedFollowsTheList() {
    Playlist p;
    p.files = urls({"a", "b"});
    p.requested = {"/m/a", "/m/gone"};
    p.listChanged();
    const std::shared_ptr<WantedPaths> wanted = p.wanted;
    QVERIFY(wanted->contains("/m/a"));
    QVERIFY(wanted->contains("/m/b"));
    QVERIFY(!wanted->contains("/m/gone"));
    QCOMPARE(p.requested, QSet<QString>{"/m/a"});
    p.files.removeFirst();
    p.listChanged();
    QVERIFY(!wanted->contains("/m/a"));
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
