#pragma once
#include "child_process.h"

#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <memory>

// The real sound path for tests: a PulseAudio daemon of the test's own, with a 48 kHz mono null
// sink as its default, reached through a socket in a private runtime folder, so it never meets the
// desktop's daemon or another test's. start() points this process's sound clients (libvlc's
// PulseAudio output among them) at it through PULSE_SERVER; call it before the engine exists.
class SoundServer {
 public:
  static constexpr int kRate = 48000;

  SoundServer() = default;
  ~SoundServer();  // the daemon is stopped and reaped
  SoundServer(const SoundServer &) = delete;
  SoundServer &operator=(const SoundServer &) = delete;

  // False with error() telling why when the daemon did not come up within a few seconds.
  bool start();
  QString error() const { return failure; }
  QString server() const { return address; }  // "unix:<socket>"
  QString monitor() const;                    // the source that hears everything the sink plays

 private:
  std::unique_ptr<QTemporaryDir> dir;
  ChildProcess daemon;
  QString address, failure;
};

// The sink's monitor recorded by parecord as 16-bit mono samples at the sink's rate.
class SoundRecorder {
 public:
  explicit SoundRecorder(const SoundServer &server) : source(server) {}
  ~SoundRecorder();
  bool start();
  // Ends the recording and answers it, as floats in [-1, 1).
  QVector<float> stop();

 private:
  const SoundServer &source;
  QTemporaryDir dir;
  ChildProcess recorder;
  bool running = false;
};
