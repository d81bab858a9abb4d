// The settings store: what the file held at start is read, changes read back at once and reach the
// file by sync(), and a file that cannot be written at the moment (its lock held elsewhere) does
// not hold up the caller, which is the main thread playing a video.
#include "platform/settings.h"
#include "playlist/file_memory.h"
#include "test_env.h"

#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QSemaphore>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

namespace {
std::unique_ptr<QSettings> disk() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
}
}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // Written before the store is first used: what a previous run left in the file.
    QSettings before(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
    before.setValue("position.earlier", QVariantList{QVariant(41000LL), QVariant(-1LL), QVariant(-1LL), QVariant(60000LL)});
    before.setValue("autoNext", false);
    before.sync();
    QCOMPARE(before.status(), QSettings::NoError);
  }

  void readsWhatTheFileHeld() {
    auto &s = platform::Settings::shared();
    const QVariantList record = s.listValue("position.earlier");
    QCOMPARE(record.size(), 4);
    QCOMPARE(platform::Settings::toInteger(record[0]), 41000LL);
    QCOMPARE(platform::Settings::toInteger(record[3]), 60000LL);
    QVERIFY(s.contains("autoNext"));
    QCOMPARE(s.boolValue("autoNext"), false);
    QVERIFY(s.allKeys().contains("position.earlier"));
  }

  void changesReachTheFile_data() {
    QTest::addColumn<QStringList>("steps");  // "set k v" or "remove k", in order
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");  // invalid: the key is gone
    QTest::newRow("set") << QStringList{"set a 1"} << "a" << QVariant(1LL);
    QTest::newRow("set twice") << QStringList{"set b 1", "set b 2"} << "b" << QVariant(2LL);
    QTest::newRow("set, then removed") << QStringList{"set c 1", "remove c"} << "c" << QVariant();
    QTest::newRow("removed, then set again") << QStringList{"set d 1", "remove d", "set d 3"} << "d" << QVariant(3LL);
    QTest::newRow("removed from the file") << QStringList{"remove position.earlier"} << "position.earlier" << QVariant();
  }
  void changesReachTheFile() {
    QFETCH(QStringList, steps);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    auto &s = platform::Settings::shared();
    for (const QString &step : steps) {
      const QStringList w = step.split(' ');
      if (w[0] == "set") s.setValue(w[1], w[2].toLongLong());
      else s.remove(w[1]);
    }
    // At once, before the file is written.
    QCOMPARE(s.contains(key), expected.isValid());
    if (expected.isValid()) QCOMPARE(s.integerValue(key), expected.toLongLong());
    s.sync();
    const auto file = disk();
    QCOMPARE(file->contains(key), expected.isValid());
    if (expected.isValid()) QCOMPARE(file->value(key).toLongLong(), expected.toLongLong());
  }

  // Turning the memory off forgets the records of every file, also those another player of the
  // same user (a second window started with --new-window) wrote to the file after this one read
  // it; what is stored after the switch, and the other settings, stay.
  void memoryOffForgetsWhatAnotherPlayerWrote_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("writer");  // "here", "other" (the file, after the start), "after" (here, after the switch)
    QTest::addColumn<bool>("kept");
    QTest::newRow("position written here") << "position.aa" << "here" << false;
    QTest::newRow("segments written here") << "segments.aa" << "here" << false;
    QTest::newRow("position written by the other player") << "position.bb" << "other" << false;
    QTest::newRow("segments written by the other player") << "segments.bb" << "other" << false;
    QTest::newRow("a setting of the other player") << "autoNext" << "other" << true;
    QTest::newRow("a key that only looks alike") << "positions" << "other" << true;
    QTest::newRow("a record stored after the switch") << "position.cc" << "after" << true;
  }
  void memoryOffForgetsWhatAnotherPlayerWrote() {
    QFETCH(QString, key);
    QFETCH(QString, writer);
    QFETCH(bool, kept);
    auto &s = platform::Settings::shared();
    const QVariant record = QVariantList{QVariant(5000LL), QVariant(-1LL), QVariant(-1LL), QVariant(9000LL)};
    FileMemory memory;
    memory.setRemember(true);
    s.sync();
    if (writer == "here") s.setValue(key, record);
    if (writer == "other") {
      const auto other = disk();
      other->setValue(key, record);
      other->sync();
      QCOMPARE(other->status(), QSettings::NoError);
    }
    memory.setRemember(false);
    if (writer == "after") s.setValue(key, record);
    if (writer != "other") QCOMPARE(s.contains(key), kept);
    s.sync();
    QCOMPARE(disk()->contains(key), kept);
    s.remove(key);
    s.sync();
  }

  void aBusyFileDoesNotHoldUpTheCaller() {
    auto &s = platform::Settings::shared();
    const QString path = disk()->fileName();
    // Another holder of the lock QSettings takes around its write: it lets go when told, or after
    // three seconds.
    QSemaphore locked, done;
    std::atomic<bool> released{false};
    std::thread holder([&] {
      QLockFile lock(path + ".lock");
      if (lock.tryLock(0)) locked.release();
      done.tryAcquire(1, 3000);
      lock.unlock();
      released = true;
    });
    const bool gotLock = locked.tryAcquire(1, 5000);
    for (int i = 0; i < 50; ++i) s.setValue("position.busy", QVariantList{QVariant(qint64(i) * 1000)});
    s.setValue("volume", 35LL);
    // The event loop runs on: a write on this thread would wait here for the lock.
    QTest::qWait(100);
    const bool notHeldUp = !released;
    const qint64 volume = s.integerValue("volume");
    const qint64 position = platform::Settings::toInteger(s.listValue("position.busy").value(0));
    QFile raw(path);
    const bool written = raw.open(QIODevice::ReadOnly) && raw.readAll().contains("position.busy");
    done.release();
    holder.join();
    QVERIFY(gotLock);
    QVERIFY(notHeldUp);
    QCOMPARE(volume, 35LL);
    QCOMPARE(position, 49000LL);
    QVERIFY(!written);
    s.sync();
    const auto file = disk();
    QCOMPARE(file->value("volume").toLongLong(), 35LL);
    QCOMPARE(file->value("position.busy").toList().value(0).toLongLong(), 49000LL);
  }
};

NAVELTA_TEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
