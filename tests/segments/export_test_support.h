#pragma once
// Helpers of the segment exporter tests: running an exporter to its completion and reading
// facts of the written files back with ffprobe.
#include "segments/segment_exporter.h"
#include "test_media.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include "child_process.h"
#include <QSet>
#include "small_disk.h"
#include <QThread>
#include <QtTest>

namespace exporttest {

// What the completion reported, and how it was called.
struct Run {
  QStringList outputs;
  QString error;
  int calls = 0;
  bool onMain = true;
  bool insideStart = false;
  bool done = false;
  bool startReturned = false;
};

// Starts the exporter with a completion that records into run.
inline void start(SegmentExporter &exporter, Run &run) {
  exporter.startWithCompletion([&run](const QStringList &outputs, const QString &error) {
    ++run.calls;
    run.outputs = outputs;
    run.error = error;
    run.onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    run.insideStart = !run.startReturned;
    run.done = true;
  });
  run.startReturned = true;
}

// Waits for the completion and checks the contract every completion keeps.
inline void finish(Run &run) {
  QTRY_VERIFY_WITH_TIMEOUT(run.done, 180000);
  QCoreApplication::processEvents();
  QCOMPARE(run.calls, 1);
  QVERIFY(run.onMain);
  QVERIFY(!run.insideStart);
  QVERIFY(run.outputs.isEmpty() || run.error.isEmpty());
}

inline void cut(const QString &source, const seg::SegmentList &segments, libvlc_instance_t *engine, Run &run) {
  SegmentExporter exporter(source, segments, engine);
  start(exporter, run);
  finish(run);
}

inline QStringList filesIn(const QString &folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
  names.sort();
  return names;
}

inline QJsonObject stream(const QString &path, const QString &type, int n = 0) {
  for (const QJsonValue &v : testmedia::probe(path).value("streams").toArray())
    if (v.toObject().value("codec_type").toString() == type && n-- == 0) return v.toObject();
  return {};
}

// "type:codec" of every stream, in stream order unless sorted.
inline QStringList codecs(const QString &path, bool sorted = false) {
  QStringList list;
  for (const QJsonValue &v : testmedia::probe(path).value("streams").toArray())
    list << v.toObject().value("codec_type").toString() + ":" + v.toObject().value("codec_name").toString();
  if (sorted) list.sort();
  return list;
}

// The packets of one stream type in file order: data hash, pts, dts and key flag.
struct PacketInfo {
  QString hash;
  double pts = 0;
  double dts = 0;
  bool key = false;
};
inline QList<PacketInfo> packets(const QString &path, const QString &selector) {
  ChildProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", selector, "-show_packets", "-show_data_hash", "MD5", "-of",
                      "json", path});
  p.waitForFinished(120000);
  QList<PacketInfo> list;
  for (const QJsonValue &v : QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("packets").toArray()) {
    const QJsonObject o = v.toObject();
    list.append({o.value("data_hash").toString(), o.value("pts_time").toString().toDouble(),
                 o.value("dts_time").toString().toDouble(), o.value("flags").toString().startsWith('K')});
  }
  return list;
}

// Decodes the whole file; returns what ffmpeg printed as errors (empty: clean from start to end).
inline QString decodeErrors(const QString &path) {
  ChildProcess p;
  p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
  p.waitForFinished(180000);
  const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
  if (p.exitCode() != 0 && errors.isEmpty()) return "ffmpeg exited with " + QString::number(p.exitCode());
  return errors;
}

// Runs a command; true when it exited with 0.
inline bool command(const QString &program, const QStringList &args) {
  ChildProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes a folder immutable (so that not even root can create files in it) for its lifetime.
struct ImmutableFolder {
  QString path;
  bool ok = false;
  explicit ImmutableFolder(QString p) : path(std::move(p)) { ok = command("chattr", {"+i", path}); }
  ~ImmutableFolder() {
    if (ok) command("chattr", {"-i", path});
  }
};

}  // namespace exporttest
