// The real program killed with SIGKILL while it writes: the settings file (positions and segment
// records), the media cache (a file's facts with its poster, the prebuilt preview frames) and the
// files of a cut. Whenever the kill lands, the settings file parses and holds every record that
// was on disk before, no JPEG of the cache is torn, no temporary file is taken for a frame or a
// poster, and no file under a cut's final name is incomplete. The next start sweeps away what
// the killed processes left half-written, and nothing that a live writer still holds.
#include "media/media_store.h"
#include "segments/cut_folders.h"
#include "segments/export_session.h"
#include "playlist/memory_keys.h"
#include "segments/segment_rules.h"
#include "test_env.h"
#include "test_media.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include "child_process.h"
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/file.h>
#include <xcb/xcb.h>

namespace {

// Ctrl+E for the program's window, through the X server the test runs under: the window of the
// process is found by its _NET_WM_PID, given the input focus and sent the key.
class XKeys {
 public:
  XKeys() {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      connection = nullptr;
      return;
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    pidAtom = atom("_NET_WM_PID");
  }
  ~XKeys() {
    if (connection) xcb_disconnect(connection);
  }
  bool ok() const { return connection != nullptr; }

  // The largest viewable top-level window of the process, 0 while there is none.
  xcb_window_t windowOf(qint64 pid) {
    xcb_window_t best = 0;
    int bestArea = 0;
    auto *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      const xcb_window_t w = children[i];
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
          xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, w), nullptr), free);
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect) continue;
      std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> property(
          xcb_get_property_reply(connection, xcb_get_property(connection, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                                 nullptr),
          free);
      if (!property || xcb_get_property_value_length(property.get()) != 4 ||
          *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) != uint32_t(pid))
        continue;
      std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), nullptr), free);
      if (geometry && geometry->width * geometry->height > bestArea) {
        best = w;
        bestArea = geometry->width * geometry->height;
      }
    }
    free(tree);
    return best;
  }

  void focus(xcb_window_t w) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    xcb_flush(connection);
  }

  // Press and release of the key for a lower-case letter with Control held.
  bool sendCtrl(xcb_window_t w, char letter) {
    const xcb_keycode_t code = keycodeOf(xcb_keysym_t(letter));
    if (!code) return false;
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
      xcb_key_press_event_t event = {};
      event.response_type = type;
      event.detail = code;
      event.time = XCB_CURRENT_TIME;
      event.root = root;
      event.event = w;
      event.child = XCB_NONE;
      event.same_screen = 1;
      event.state = XCB_MOD_MASK_CONTROL;
      xcb_send_event(connection, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                     reinterpret_cast<const char *>(&event));
    }
    xcb_flush(connection);
    return true;
  }

 private:
  xcb_atom_t atom(const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }
  xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> map(
        xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr),
        free);
    if (!map) return 0;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int k = 0; k < count; ++k)
      for (int j = 0; j < map->keysyms_per_keycode; ++j)
        if (syms[k * map->keysyms_per_keycode + j] == sym) return xcb_keycode_t(setup->min_keycode + k);
    return 0;
  }

  xcb_connection_t *connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t pidAtom = XCB_ATOM_NONE;
};

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Empty when the file is a complete JPEG: it decodes through to its last row and ends with the
// end-of-image marker. Otherwise what is wrong with it.
QString jpegFault(const QString &path) {
  const QByteArray bytes = readAll(path);
  if (bytes.isEmpty()) return path + ": empty";
  if (!bytes.endsWith("\xFF\xD9")) return path + ": no end-of-image marker";
  QImageReader reader(path, "jpg");
  const QImage image = reader.read();
  if (image.isNull()) return path + ": " + reader.errorString();
  return {};
}

// A value as text, whether it came back typed (from this process's own settings cache) or as
// the strings of the file.
QString canonical(const QVariant &v) {
  if (v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = v.toMap();
    QStringList parts;
    for (auto it = map.begin(); it != map.end(); ++it) parts << it.key() + ':' + canonical(it.value());
    return '{' + parts.join(',') + '}';
  }
  if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
    QStringList parts;
    for (const QVariant &item : v.toList()) parts << canonical(item);
    return '[' + parts.join(',') + ']';
  }
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? "true" : "false";
  return v.toString();
}

QStringList filesBelow(const QString &root, const QStringList &patterns) {
  QStringList out;
  QDirIterator it(root, patterns, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();
  return out;
}

}  // namespace

class TestKillMidWrite : public QObject {
  Q_OBJECT
  QTemporaryDir media;
  QString cacheRoot;
  QString confPath;
  QVariantMap others;  // records of other files: on disk before every run, never touched
  // A clip to play and cut, alone in its folder.
  struct Subject {
    QString folder;
    QString clip;
    QString entry;                   // its folder in the media cache
    seg::SegmentList marked;         // its segments, stored before every run
    qsizetype outputs = 0;           // files its cut gives
    QMap<QString, qint64> cleanCut;  // final name → duration of an uninterrupted cut, ms
  };
  // "mkv": cut by the engine, one Matroska file per segment; "mp4": cut by FFmpeg's stream copy
  // into one joined file.
  QMap<QString, Subject> subjects;
  Subject *s = nullptr;  // the one the current test runs
  int killsInsideWrites = 0;        // kills that left a temporary file: they landed mid-write

  // Settings writes every 3 s: a segment marked ("]"), a jump of 10 s (the position record).
  const QString script = "[,],+,[,],+,[,],+,[,],+,[,],+";

  QString clipKey() const { return mediaKey(s->clip); }

  // The settings file as a reader sees it.
  struct Stored {
    QSettings::Status status = QSettings::AccessError;
    QVariantMap values;
  };
  Stored readSettings() const {
    QSettings settings(confPath, QSettings::IniFormat);
    Stored out;
    for (const QString &k : settings.allKeys()) out.values.insert(k, settings.value(k));
    out.status = settings.status();
    return out;
  }

  // What every run starts from: the fixed segments of the clip and no position of it (the run
  // writes one), the other files' records; no facts, poster or frames of the clip in the cache
  // (temporary files left by earlier kills stay, for the sweep), no finished cut beside it.
  void prepare() {
    {
      QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
      settings.setValue(segmentsKeyFor(clipKey()), seg::storedRecord(s->marked, true));
      settings.remove(clipKey());
      settings.sync();
      QCOMPARE(settings.status(), QSettings::NoError);
    }
    QFile::remove(s->entry + "/info.json");
    QFile::remove(s->entry + "/poster.jpg");
    for (const QString &f : QDir(s->entry + "/p").entryList({"*.jpg"}, QDir::Files)) QFile::remove(s->entry + "/p/" + f);
    for (const QString &f : QDir(s->folder).entryList(QDir::Files))
      if (f != QFileInfo(s->clip).fileName() && !f.endsWith(".part")) QFile::remove(QDir(s->folder).filePath(f));
  }

  enum class Anchor { Start, Cut, MarkedEnd };

  struct Run {
    ChildProcess app;
    QElapsedTimer clock;
    qint64 cutAt = -1;      // when Ctrl+E went out
    qint64 markedAt = -1;   // when the script's first "]" ran
    QByteArray trace;
    QSet<QString> confirmed;  // the clip's keys seen in the settings file while the program ran
    QStringList present;      // files beside the clip before the run
  };

  void start(Run &run) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NAVELTA_SEEK_TEST", script);
    run.app.setProcessEnvironment(env);
    run.present = QDir(s->folder).entryList(QDir::Files);
    run.app.start(qEnvironmentVariable("NAVELTA_BINARY"), {s->clip});
    run.clock.start();
  }

  // Follows the program until until() holds or ms pass: reads its trace, sends Ctrl+E once its
  // window is up (again while no cut has begun), notes what the settings file holds.
  void follow(Run &run, XKeys &keys, qint64 ms, const std::function<bool()> &until) {
    qint64 windowAt = -1, lastPoll = -1000;
    int sends = 0;
    while (run.clock.elapsed() < ms && !until()) {
      run.app.waitForReadyRead(5);
      run.trace += run.app.readAllStandardError();
      const qint64 now = run.clock.elapsed();
      if (run.markedAt < 0 && run.trace.contains("step ]")) run.markedAt = now;
      if (windowAt < 0) {
        if (const xcb_window_t w = keys.windowOf(run.app.processId())) {
          windowAt = now;
          keys.focus(w);
        }
      } else if (sends < 3 && now - windowAt >= 1000 + 3000 * sends && !cutBegun(run)) {
        if (const xcb_window_t w = keys.windowOf(run.app.processId())) {
          keys.focus(w);
          QTest::qSleep(50);
          keys.sendCtrl(w, 'e');
          if (run.cutAt < 0) run.cutAt = run.clock.elapsed();
          ++sends;
        }
      }
      // The records this run writes, once they are on disk (a plain look at the file is quick
      // enough not to upset the timing of the kill).
      if (now - lastPoll >= 100) {
        lastPoll = now;
        const QByteArray file = readAll(confPath);
        for (const QString &k : {clipKey(), segmentsKeyFor(clipKey())})
          if (file.contains("\n" + k.toUtf8() + "=")) run.confirmed.insert(k);
      }
    }
  }

  // Whether a file of this run's cut (temporary or final) is beside the clip.
  bool cutBegun(const Run &run) const {
    for (const QString &f : QDir(s->folder).entryList(QDir::Files))
      if (!run.present.contains(f)) return true;
    return false;
  }
  QStringList finalOutputs() const {
    QStringList out;
    for (const QString &f : QDir(s->folder).entryList(QDir::Files))
      if (f != QFileInfo(s->clip).fileName() && !f.endsWith(".part")) out << f;
    return out;
  }

  // The invariants that hold whenever the program stopped.
  void checkInvariants(const Stored &before, const QSet<QString> &confirmed) {
    // Settings: the file parses and keeps every record known to be on disk.
    const Stored after = readSettings();
    QCOMPARE(after.status, QSettings::NoError);
    for (auto it = others.begin(); it != others.end(); ++it)
      QVERIFY2(canonical(after.values.value(it.key())) == canonical(it.value()),
               qPrintable(QString("lost or changed: %1: %2 / %3")
                              .arg(it.key(), canonical(it.value()), canonical(after.values.value(it.key())))));
    for (auto it = before.values.begin(); it != before.values.end(); ++it)
      QVERIFY2(after.values.contains(it.key()), qPrintable("lost: " + it.key()));
    for (const QString &k : confirmed) QVERIFY2(after.values.contains(k), qPrintable("lost: " + k));
    if (after.values.contains(clipKey())) QCOMPARE(after.values.value(clipKey()).toStringList().size(), 4);
    QVERIFY(seg::loadSegments(after.values.value(segmentsKeyFor(clipKey())), {}).segments.size() >= 1);

    // Cache: every JPEG is whole; the lookups take no temporary file.
    for (const QString &jpeg : filesBelow(cacheRoot, {"*.jpg"})) {
      const QString fault = jpegFault(jpeg);
      QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    const MediaStore store(cacheRoot);
    const QString key = QFileInfo(s->entry).fileName();
    for (const qint64 bucket : store.previewBucketsForKey(key)) {
      QVERIFY2(QFile::exists(s->entry + "/p/" + QString::number(bucket) + ".jpg"), qPrintable(QString::number(bucket)));
      QVERIFY(!store.previewForKey(key, bucket).isNull());
    }
    QCOMPARE(!store.posterForKey(key).isNull(), QFile::exists(s->entry + "/poster.jpg"));
    if (QFile::exists(s->entry + "/info.json")) QVERIFY(store.infoForKey(key).has_value());

    // Cut: a file under a final name is a finished one.
    for (const QString &name : finalOutputs()) {
      QVERIFY2(s->cleanCut.contains(name), qPrintable("unexpected file " + name));
      const qint64 duration = testmedia::durationMs(QDir(s->folder).filePath(name));
      QVERIFY2(std::abs(duration - s->cleanCut.value(name)) <= 100,
               qPrintable(QString("%1: %2 ms, uncut run %3 ms").arg(name).arg(duration).arg(s->cleanCut.value(name))));
    }
  }

 private slots:
  void initTestCase() {
    QVERIFY2(XKeys().ok(), "no X server to run the program under");
    QVERIFY(!qEnvironmentVariable("NAVELTA_BINARY").isEmpty());
    confPath = testenv::home() + "/.config/NAVELTA/NAVELTA.conf";
    cacheRoot = testenv::home() + "/.local/share/NAVELTA/Media";
    for (const QString kind : {"mkv", "mp4"}) {
      Subject &subject = subjects[kind];
      subject.folder = media.path() + "/" + kind;
      QVERIFY(QDir().mkpath(subject.folder));
      // The stream copy is quick: its clip is longer, so that the copy takes long enough to be hit.
      const bool engine = kind == QLatin1String("mkv");
      subject.clip = testmedia::videoClip(subject.folder + "/clip." + kind, engine ? 60 : 300, engine ? "640x360" : "320x180");
      QVERIFY(!subject.clip.isEmpty());
      subject.entry = cacheRoot + "/" + MediaStore::keyForURL(QUrl::fromLocalFile(subject.clip));
      subject.marked = engine ? seg::SegmentList{{2000, 14000}, {20000, 32000}, {40000, 56000}}
                              : seg::SegmentList{{2000, 100000}, {120000, 290000}};
      subject.outputs = engine ? subject.marked.size() : 1;
    }
    // Records of many other files (a long-used player), so that each write of the settings
    // file takes long enough to be hit.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
    for (int i = 0; i < 20000; ++i) {
      const QString key = mediaKey(QString("/media/archive/episode %1.mkv").arg(i));
      settings.setValue(key, positionRecord(1000 * i, 3600000));
      if (i % 4 == 0) settings.setValue(segmentsKeyFor(key), seg::storedRecord({{i, i + 1000}}, i % 8 == 0));
    }
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(QFileInfo(settings.fileName()).absoluteFilePath(), QFileInfo(confPath).absoluteFilePath());
    others = readSettings().values;
  }

  // An uninterrupted run: the cut's files, the poster and the frames are all written, and the
  // program quits normally. The cut's durations are what a finished file looks like.
  void uninterruptedRun_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("mkv") << "mkv";
    QTest::newRow("mp4") << "mp4";
  }
  void uninterruptedRun() {
    QFETCH(QString, kind);
    s = &subjects[kind];
    prepare();
    XKeys keys;
    Run run;
    start(run);
    QVERIFY(run.app.waitForStarted());
    const MediaStore store(cacheRoot);
    const QString key = QFileInfo(s->entry).fileName();
    qint64 cutDone = -1, framesDone = -1, posterDone = -1;
    follow(run, keys, 120000, [&] {
      const qint64 now = run.clock.elapsed();
      if (cutDone < 0 && finalOutputs().size() == s->outputs) cutDone = now;
      if (framesDone < 0 && store.previewBucketsForKey(key).size() >= 60) framesDone = now;
      if (posterDone < 0 && QFile::exists(s->entry + "/poster.jpg")) posterDone = now;
      return cutDone >= 0 && framesDone >= 0 && posterDone >= 0 && run.confirmed.contains(clipKey());
    });
    qInfo("poster at %lld ms, frames done at %lld ms, cut from %lld to %lld ms, segment marked at %lld ms",
          posterDone, framesDone, run.cutAt, cutDone, run.markedAt);
    QVERIFY2(run.cutAt >= 0, run.trace.constData());
    QCOMPARE(finalOutputs().size(), s->outputs);
    QVERIFY(store.previewBucketsForKey(key).size() >= 60);
    QVERIFY2(run.confirmed.contains(clipKey()), run.trace.constData());
    ::kill(pid_t(run.app.processId()), SIGTERM);
    QVERIFY(run.app.waitForFinished(20000));
    QCOMPARE(run.app.exitStatus(), QProcess::NormalExit);
    // Each file holds its segment (from the keyframe before its start), or all of them joined.
    QList<QPair<QString, qint64>> wanted;
    if (kind == "mkv") {
      for (int i = 0; i < s->marked.size(); ++i)
        wanted.append({QString("clip 구간 %1.mkv").arg(i + 1), s->marked[i].end - s->marked[i].start});
    } else {
      wanted.append({"clip 구간.mp4", seg::segmentsTotal(s->marked)});
    }
    for (const auto &[name, length] : wanted) {
      const qint64 duration = testmedia::durationMs(QDir(s->folder).filePath(name));
      const qint64 slack = 1100 * (kind == "mkv" ? 1 : s->marked.size());
      QVERIFY2(duration >= length - 100 && duration <= length + slack,
               qPrintable(QString("%1: %2 ms for %3 ms").arg(name).arg(duration).arg(length)));
      s->cleanCut.insert(name, duration);
    }
    checkInvariants(readSettings(), {});
  }

  void killMidWrite_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("delayMs");
    // The facts and poster come about a second after the start, the preview frames from 1.5 s
    // after the load on; the cut runs from Ctrl+E on; a marked segment is written at once.
    for (int ms : {600, 1000, 1500, 2000, 2500, 3000, 3500, 4000})
      QTest::addRow("mkv, start +%d ms", ms) << "mkv" << int(Anchor::Start) << ms;
    for (int ms : {0, 100, 200, 300, 400, 500, 700})
      QTest::addRow("mkv, cut +%d ms", ms) << "mkv" << int(Anchor::Cut) << ms;
    for (int ms : {0, 50, 100, 150, 200, 300})
      QTest::addRow("mp4, cut +%d ms", ms) << "mp4" << int(Anchor::Cut) << ms;
    for (int ms : {0, 3, 8, 15, 30, 60})
      QTest::addRow("mkv, segment written +%d ms", ms) << "mkv" << int(Anchor::MarkedEnd) << ms;
  }
  void killMidWrite() {
    QFETCH(QString, kind);
    QFETCH(int, anchor);
    s = &subjects[kind];
    QFETCH(int, delayMs);
    QVERIFY2(!s->cleanCut.isEmpty(), "the uninterrupted run failed");
    prepare();
    const Stored before = readSettings();
    QCOMPARE(before.status, QSettings::NoError);
    const QStringList partsBefore = filesBelow(cacheRoot, {"*.part"}) + filesBelow(s->folder, {"*.part"});

    XKeys keys;
    Run run;
    start(run);
    QVERIFY(run.app.waitForStarted());
    const auto due = [&] {
      const qint64 now = run.clock.elapsed();
      switch (Anchor(anchor)) {
        case Anchor::Start: return now >= delayMs;
        case Anchor::Cut: return run.cutAt >= 0 && now >= run.cutAt + delayMs;
        case Anchor::MarkedEnd: return run.markedAt >= 0 && now >= run.markedAt + delayMs;
      }
      return true;
    };
    follow(run, keys, 60000, due);
    QVERIFY2(due(), run.trace.constData());
    ::kill(pid_t(run.app.processId()), SIGKILL);
    QVERIFY(run.app.waitForFinished(10000));
    QCOMPARE(run.app.exitStatus(), QProcess::CrashExit);

    const QStringList partsAfter = filesBelow(cacheRoot, {"*.part"}) + filesBelow(s->folder, {"*.part"});
    for (const QString &part : partsAfter)
      if (!partsBefore.contains(part)) {
        ++killsInsideWrites;
        break;
      }
    checkInvariants(before, run.confirmed);
  }

  // The temporary files behind the cut's outputs: published under the wanted name, or under the
  // next free one when a file took the name meanwhile (that file untouched); removed when not
  // published; and a sweep takes only those that no live writer holds.
  void pendingOutputs() {
    QTemporaryDir dir;
    const QString wanted = dir.filePath("clip 구간.mp4");
    {
      PendingOutput first(wanted);
      QVERIFY(first.isOpen());
      QCOMPARE(QFileInfo(first.path()).absolutePath(), dir.path());
      QVERIFY(QFileInfo(first.path()).fileName().startsWith("navelta-cut-") && first.path().endsWith(".part"));
      QVERIFY(!QFile::exists(wanted));
      QCOMPARE(first.publish("clip 구간"), wanted);
      QVERIFY(!QFile::exists(first.path()));
    }
    QVERIFY(QFile::exists(wanted));
    {
      PendingOutput second(dir.filePath("clip 구간 (2).mp4"));
      QFile late(dir.filePath("clip 구간 (2).mp4"));  // takes the name while the cut runs
      QVERIFY(late.open(QIODevice::WriteOnly));
      late.write("mine");
      late.close();
      QCOMPARE(second.publish("clip 구간"), dir.filePath("clip 구간 (3).mp4"));
      QCOMPARE(readAll(dir.filePath("clip 구간 (2).mp4")), QByteArray("mine"));
    }
    QString abandoned;
    {
      PendingOutput dropped(dir.filePath("clip 구간 (4).mp4"));
      abandoned = dropped.path();
      QVERIFY(QFile::exists(abandoned));
    }
    QVERIFY(!QFile::exists(abandoned));

    // What killed cuts left: temporary outputs nobody holds go, whatever they were meant for;
    // a held one and names of the user's stay.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QStringList left;
    for (int i = 0; i < 3; ++i) left << QFileInfo(PendingOutput::temporaryPathIn(dir.path())).fileName();
    const QStringList kept{"clip 구간.mp4.part", "navelta-cut-" + uuid.toLower() + ".part",
                           "navelta-cut-" + uuid + ".part.mp4", "x navelta-cut-" + uuid + ".part"};
    for (const QString &name : left + kept) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    PendingOutput live(dir.filePath("clip 구간 (5).mp4"));
    QCOMPARE(PendingOutput::removeAbandoned(dir.path()), int(left.size()));
    for (const QString &name : left) QVERIFY2(!QFile::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : kept) QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    QVERIFY(QFile::exists(live.path()));
  }

  // The cache's sweep: abandoned temporary files of frames and posters go, a held one stays, and
  // so do the frames themselves.
  void cacheSweep() {
    QTemporaryDir dir;
    const MediaStore store(dir.path());
    const QString key = QString(40, 'a');
    const QString folder = store.folder(key, true);
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    store.savePreview(frame, key, 5000);
    QVERIFY(MediaStore::writeJPEG(frame, folder + "/poster.jpg"));
    const QStringList abandoned{MediaStore::partPathFor(folder + "/p/7000.jpg"),
                                MediaStore::partPathFor(folder + "/poster.jpg")};
    for (const QString &path : abandoned) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("\xFF\xD8half a frame");
    }
    const QString held = MediaStore::partPathFor(folder + "/p/8000.jpg");
    QFile writer(held);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(writer.handle(), LOCK_EX), 0);
    QCOMPARE(store.previewBucketsForKey(key), QSet<qint64>{5000});
    QCOMPARE(store.removeStaleParts(), int(abandoned.size()));
    QCOMPARE(filesBelow(dir.path(), {"*.part"}), QStringList{held});
    QCOMPARE(filesBelow(dir.path(), {"*.jpg"}), (QStringList{folder + "/p/5000.jpg", folder + "/poster.jpg"}));
  }

  // The next start removes the temporary files that the killed processes abandoned in the cache
  // and, with the next cut of the same file, beside it; a temporary file that a live writer
  // holds stays.
  void nextStartSweepsAbandonedFiles() {
    qInfo("%d kills left a temporary file behind", killsInsideWrites);
    s = &subjects["mkv"];
    QVERIFY2(!s->cleanCut.isEmpty(), "the uninterrupted run failed");
    prepare();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVERIFY(QDir().mkpath(s->entry + "/p"));
    const QString abandonedFrame = s->entry + "/p/9000.jpg." + uuid + ".part";
    const QString abandonedCut = PendingOutput::temporaryPathIn(s->folder);
    const QString liveFrame = s->entry + "/p/10000.jpg." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".part";
    for (const QString &path : {abandonedFrame, abandonedCut}) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(readAll(s->clip).left(4096));
    }
    QFile live(liveFrame);
    QVERIFY(live.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(live.handle(), LOCK_EX), 0);
    QVERIFY(!filesBelow(cacheRoot, {"*.part"}).isEmpty());

    XKeys keys;
    Run run;
    start(run);
    QVERIFY(run.app.waitForStarted());
    // Until the cut and the preview frames are all done, so that no write is under way at the quit.
    const MediaStore store(cacheRoot);
    follow(run, keys, 120000, [&] {
      return finalOutputs().size() == s->outputs && filesBelow(s->folder, {"*.part"}).isEmpty() &&
             filesBelow(cacheRoot, {"*.part"}) == QStringList{liveFrame} &&
             store.previewBucketsForKey(QFileInfo(s->entry).fileName()).size() >= 60;
    });
    ::kill(pid_t(run.app.processId()), SIGTERM);
    QVERIFY(run.app.waitForFinished(20000));
    QCOMPARE(filesBelow(cacheRoot, {"*.part"}), QStringList{liveFrame});
    QCOMPARE(filesBelow(s->folder, {"*.part"}), QStringList());
    QCOMPARE(finalOutputs().size(), s->outputs);
    checkInvariants(readSettings(), {});
  }

  // A start without any cut sweeps the folders of recent cuts: the temporary outputs that killed
  // cuts abandoned there go; a live cut's, files of other names and other folders stay.
  void startSweepsRecentCutFolders() {
    QTemporaryDir root;
    const QString a = root.filePath("a, b"), b = root.filePath("영상 폴더"), other = root.filePath("other");
    for (const QString &f : {a, b, other}) QVERIFY(QDir().mkpath(f));
    const QStringList abandoned{PendingOutput::temporaryPathIn(a), PendingOutput::temporaryPathIn(b),
                                PendingOutput::temporaryPathIn(b)};
    const QStringList kept{PendingOutput::temporaryPathIn(other), a + "/clip 구간.mkv.part", b + "/navelta-cut-x.part",
                           b + "/clip.mkv"};
    for (const QString &path : abandoned + kept) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("half a cut");
    }
    const PendingOutput live(a + "/clip 구간 (2).mkv");
    QVERIFY(live.isOpen());
    {
      QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "NAVELTA", "NAVELTA");
      settings.setValue(cutfolders::kSettingsKey, QVariantList{b, a, root.filePath("gone")});
      settings.sync();
      QCOMPARE(settings.status(), QSettings::NoError);
    }
    ChildProcess app;
    app.start(qEnvironmentVariable("NAVELTA_BINARY"), {});
    QVERIFY(app.waitForStarted());
    const auto anyLeft = [&] {
      for (const QString &path : abandoned)
        if (QFile::exists(path)) return true;
      return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (anyLeft() && clock.elapsed() < 30000 * testenv::slowdown()) QTest::qWait(100);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    for (const QString &path : abandoned) QVERIFY2(!QFile::exists(path), qPrintable(path));
    for (const QString &path : kept) QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(QFile::exists(live.path()));
  }
};

NAVELTA_TEST_GUILESS_MAIN(TestKillMidWrite)
#include "tst_kill_mid_write.moc"
