// The playlist's merge of scanned files, the paths it hands to probing workers, and the
// bookkeeping of asking for media facts (slots, rows that left the screen, rewritten files).
#include "playlist/playlist.h"
#include "test_env.h"

#include <QTemporaryDir>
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
    p.requests.shown("/m/a", FileStamp::of("/m/a"));
    p.requests.shown("/m/gone", FileStamp::of("/m/gone"));
    p.listChanged();
    const std::shared_ptr<WantedPaths> wanted = p.wanted;
    QVERIFY(wanted->contains("/m/a"));
    QVERIFY(wanted->contains("/m/b"));
    QVERIFY(!wanted->contains("/m/gone"));
    QVERIFY(p.requests.asked("/m/a"));
    QVERIFY(!p.requests.asked("/m/gone"));
    QCOMPARE(p.requests.count(), 1);
    p.files.removeFirst();
    p.listChanged();
    QVERIFY(!wanted->contains("/m/a"));
  }

  // Rows ask as they come on screen; three requests run at once. When a slot frees, waiting rows
  // that left the screen are dropped (to ask again when they come back), so the rows on screen
  // go first however many were painted on the way.
  void requestsServeTheRowsOnScreen_data() {
    QTest::addColumn<QStringList>("shown");    // in the order the rows were painted
    QTest::addColumn<QStringList>("onScreen"); // when the first answer comes
    QTest::addColumn<QStringList>("sentFirst");
    QTest::addColumn<QStringList>("sentNext");
    QTest::addColumn<QStringList>("dropped");
    QTest::newRow("all on screen: in order") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"a", "b", "c", "d", "e"}
                                             << QStringList{"a", "b", "c"} << QStringList{"d"} << QStringList{};
    QTest::newRow("scrolled to the end") << QStringList{"a", "b", "c", "d", "e", "y", "z"} << QStringList{"y", "z"}
                                         << QStringList{"a", "b", "c"} << QStringList{"y"} << QStringList{"d", "e"};
    QTest::newRow("nothing on screen") << QStringList{"a", "b", "c", "d"} << QStringList{} << QStringList{"a", "b", "c"}
                                       << QStringList{} << QStringList{"d"};
  }
  void requestsServeTheRowsOnScreen() {
    QFETCH(QStringList, shown);
    QFETCH(QStringList, onScreen);
    QFETCH(QStringList, sentFirst);
    QFETCH(QStringList, sentNext);
    QFETCH(QStringList, dropped);
    FactsRequests requests;
    for (const QString &path : shown) QVERIFY(!requests.shown(path, FileStamp{1, 1}));
    QVERIFY(!requests.shown(shown.first(), FileStamp{1, 1}));  // asked once per stamp
    const auto all = [](const QString &) { return true; };
    QList<FactsRequests::Ticket> running;
    QStringList sent;
    while (const auto t = requests.next(all)) {
      running << *t;
      sent << t->path;
    }
    QCOMPARE(sent, sentFirst);
    QCOMPARE(requests.running(), 3);

    QVERIFY(requests.answered(running.takeFirst()));
    QVERIFY(!requests.answered(FactsRequests::Ticket{sentFirst.first(), 0}));  // answered once
    const QSet<QString> screen(onScreen.cbegin(), onScreen.cend());
    QStringList gone;
    sent.clear();
    while (const auto t = requests.next([&](const QString &p) { return screen.contains(p); }, &gone)) sent << t->path;
    QCOMPARE(sent, sentNext);
    QCOMPARE(gone, dropped);
    for (const QString &path : dropped) {
      QVERIFY(!requests.asked(path));
      QVERIFY(!requests.shown(path, FileStamp{1, 1}));  // painted again: asked again
      QVERIFY(requests.asked(path));
    }
  }

  // A path asked for one version of its file is asked again for another; a path that left the
  // list gives up its slot, and late answers of either are ignored.
  void requestsFollowTheFiles() {
    FactsRequests requests;
    const FileStamp old{100, 5}, rewritten{200, 9};
    requests.shown("a", old);
    requests.shown("b", old);
    const FactsRequests::Ticket a = *requests.next({}), b = *requests.next({});
    QVERIFY(requests.answered(a));
    QVERIFY(requests.shown("a", rewritten));  // the facts of "a" are stale
    QVERIFY(!requests.answered(a));
    const QStringList changed = requests.keep({"a"}, [&](const QString &) { return rewritten; });
    QCOMPARE(changed, QStringList());
    QCOMPARE(requests.running(), 0);  // "b" left the list: its slot is free
    QVERIFY(!requests.answered(b));
    const FactsRequests::Ticket again = *requests.next({});
    QCOMPARE(again.path, QString("a"));
    QCOMPARE(requests.keep({"a"}, [&](const QString &) { return old; }), QStringList{"a"});
    QVERIFY(!requests.asked("a"));
    QVERIFY(!requests.answered(again));
  }

  // A file rewritten at a listed path (a second cut to the same name): the next change of the
  // list forgets its facts, so the row and the total are asked again.
  void rewrittenFileLosesItsFacts() {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.mp4"), other = dir.filePath("other.mp4");
    const auto write = [](const QString &p, const QByteArray &bytes) {
      QFile f(p);
      return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(path, "first") && write(other, "kept"));
    Playlist p;
    p.files = {QUrl::fromLocalFile(path), QUrl::fromLocalFile(other)};
    p.listChanged();
    for (const QString &f : {path, other}) {
      p.requests.shown(f, FileStamp::of(f));
      MediaInfo info;
      info.duration = 6000;
      p.infos.insert(f, info);
    }
    p.listChanged();
    QCOMPARE(p.infos.size(), 2);
    QVERIFY(write(path, "the second, longer cut"));
    p.listChanged();
    QVERIFY(!p.infos.contains(path));
    QVERIFY(!p.requests.asked(path));
    QVERIFY(p.infos.contains(other));
    QVERIFY(FileStamp::of(path) != FileStamp{});
    QCOMPARE(FileStamp::of(dir.filePath("missing")), FileStamp{});
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
