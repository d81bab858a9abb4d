#pragma once
// Owners of the FFmpeg handles used by the cut export: each handle has exactly one owner.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <QString>
#include <memory>

namespace ff {

struct InputClose {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

// An output context together with its file, closed (not finished) on destruction.
struct OutputClose {
  void operator()(AVFormatContext *c) const {
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputClose>;

struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct CodecFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;

struct ResamplerFree {
  void operator()(SwrContext *s) const { swr_free(&s); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;

struct FifoFree {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
using Fifo = std::unique_ptr<AVAudioFifo, FifoFree>;

inline Packet newPacket() { return Packet(av_packet_alloc()); }
inline Frame newFrame() { return Frame(av_frame_alloc()); }

// FFmpeg's own description of an error code.
inline QString errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// Sets up an output stream as a copy of a source stream: codec parameters (with the source's codec
// tag where the container knows it), time base, frame rate, disposition, metadata and the
// stream-wide side data such as the display matrix. Covers (attached pictures) carry no tag.
int copyStream(AVStream *out, const AVStream *in, const AVOutputFormat *format, bool cover);

// Writes a stream's attached picture (its cover art) once, at time 0.
int writeCover(AVFormatContext *out, AVStream *outStream, const AVStream *in);

}  // namespace ff
