// FFmpeg's format and codec libraries, loaded on their first use instead of at start.
//
// Debian's libavformat and libavcodec pull in about ninety further libraries (codecs, network and
// subtitle libraries, TLS, XML...). Loaded at start, their relocations and start-up code alone
// keep some 18 MB resident in a window that has not opened a file yet. So the program does not
// link them: the functions it calls are defined here, and the first call of one loads its library
// with dlopen and forwards to the real function from then on. libavutil, libswscale and
// libswresample, which the video view needs anyway and which bring little with them, stay linked.
//
// A function of these two libraries that the program starts to call must be added below (the
// build fails with an undefined reference until it is). The definitions include FFmpeg's own
// declarations, so a signature that does not match them does not compile.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {
#define NAVELTA_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)
const char *const kCodec = NAVELTA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
const char *const kFormat = NAVELTA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
#undef NAVELTA_SONAME

// The library's handle, opened once (dlopen counts its own references; a library libvlc's plug-ins
// loaded already is only found again).
void *library(const char *soname) {
  static void *const codec = dlopen(kCodec, RTLD_NOW | RTLD_LOCAL);
  static void *const format = dlopen(kFormat, RTLD_NOW | RTLD_LOCAL);
  return soname == kCodec ? codec : format;
}

// The real function. The libraries are dependencies of the installed program like any linked
// library, so a missing one ends the program as the dynamic linker would have at start.
void *resolve(const char *soname, const char *name) {
  void *handle = library(soname);
  void *function = handle ? dlsym(handle, name) : nullptr;
  if (!function) {
    std::fprintf(stderr, "navelta: cannot load %s from %s: %s\n", name, soname, dlerror());
    std::abort();
  }
  return function;
}
}  // namespace

// Defines `name` with FFmpeg's signature; the first call finds the real function (a function-local
// static: initialised once, also when the first calls come from several threads at once).
#define ON_DEMAND(soname, result, name, parameters, arguments)                          \
  result name parameters {                                                              \
    using Function = result(*) parameters;                                              \
    static const auto real = reinterpret_cast<Function>(resolve(soname, #name));        \
    return real arguments;                                                              \
  }

extern "C" {
ON_DEMAND(kCodec, AVPacket *, av_packet_alloc, (void), ())
ON_DEMAND(kCodec, int, av_new_packet, (AVPacket *pkt, int size), (pkt, size))
ON_DEMAND(kCodec, int, av_packet_copy_props, (AVPacket *dst, const AVPacket *src), (dst, src))
ON_DEMAND(kCodec, void, av_packet_move_ref, (AVPacket *dst, AVPacket *src), (dst, src))
ON_DEMAND(kCodec, const AVCodec *, avcodec_find_encoder_by_name, (const char *name), (name))
ON_DEMAND(kCodec, const char *, avcodec_get_name, (enum AVCodecID id), (id))
ON_DEMAND(kCodec, AVPacket *, av_packet_clone, (const AVPacket *src), (src))
ON_DEMAND(kCodec, void, av_packet_free, (AVPacket **pkt), (pkt))
ON_DEMAND(kCodec, void, av_packet_rescale_ts, (AVPacket *pkt, AVRational tb_src, AVRational tb_dst),
          (pkt, tb_src, tb_dst))
ON_DEMAND(kCodec, void, av_packet_unref, (AVPacket *pkt), (pkt))
ON_DEMAND(kCodec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec))
ON_DEMAND(kCodec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id))
ON_DEMAND(kCodec, const AVCodec *, avcodec_find_encoder, (enum AVCodecID id), (id))
ON_DEMAND(kCodec, void, avcodec_flush_buffers, (AVCodecContext *avctx), (avctx))
ON_DEMAND(kCodec, void, avcodec_free_context, (AVCodecContext **avctx), (avctx))
ON_DEMAND(kCodec, int, avcodec_open2, (AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options),
          (avctx, codec, options))
ON_DEMAND(kCodec, int, avcodec_parameters_copy, (AVCodecParameters *dst, const AVCodecParameters *src),
          (dst, src))
ON_DEMAND(kCodec, int, avcodec_parameters_from_context, (AVCodecParameters *par, const AVCodecContext *codec),
          (par, codec))
ON_DEMAND(kCodec, int, avcodec_parameters_to_context, (AVCodecContext *codec, const AVCodecParameters *par),
          (codec, par))
ON_DEMAND(kCodec, int, avcodec_receive_frame, (AVCodecContext *avctx, AVFrame *frame), (avctx, frame))
ON_DEMAND(kCodec, int, avcodec_receive_packet, (AVCodecContext *avctx, AVPacket *avpkt), (avctx, avpkt))
ON_DEMAND(kCodec, int, avcodec_send_frame, (AVCodecContext *avctx, const AVFrame *frame), (avctx, frame))
ON_DEMAND(kCodec, int, avcodec_send_packet, (AVCodecContext *avctx, const AVPacket *avpkt), (avctx, avpkt))
ON_DEMAND(kFormat, enum AVCodecID, av_codec_get_id, (const struct AVCodecTag * const *tags, unsigned int tag),
          (tags, tag))
ON_DEMAND(kFormat, int, av_codec_get_tag2,
          (const struct AVCodecTag * const *tags, enum AVCodecID id, unsigned int *tag),
          (tags, id, tag))
ON_DEMAND(kFormat, int, av_find_best_stream,
          (AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
           const AVCodec **decoder_ret, int flags),
          (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
ON_DEMAND(kFormat, const AVOutputFormat *, av_guess_format,
          (const char *short_name, const char *filename, const char *mime_type),
          (short_name, filename, mime_type))
ON_DEMAND(kFormat, AVRational, av_guess_sample_aspect_ratio,
          (AVFormatContext *format, AVStream *stream, AVFrame *frame),
          (format, stream, frame))
ON_DEMAND(kFormat, int, av_index_search_timestamp, (AVStream *st, int64_t timestamp, int flags),
          (st, timestamp, flags))
ON_DEMAND(kFormat, int, av_interleaved_write_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt))
ON_DEMAND(kFormat, int, av_read_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt))
ON_DEMAND(kFormat, int, av_seek_frame, (AVFormatContext *s, int stream_index, int64_t timestamp, int flags),
          (s, stream_index, timestamp, flags))
ON_DEMAND(kFormat, uint8_t *, av_stream_get_side_data,
          (const AVStream *stream, enum AVPacketSideDataType type, size_t *size),
          (stream, type, size))
ON_DEMAND(kFormat, uint8_t *, av_stream_new_side_data,
          (AVStream *stream, enum AVPacketSideDataType type, size_t size),
          (stream, type, size))
ON_DEMAND(kFormat, int, av_write_trailer, (AVFormatContext *s), (s))
ON_DEMAND(kFormat, AVFormatContext *, avformat_alloc_context, (void), ())
ON_DEMAND(kFormat, int, avformat_alloc_output_context2,
          (AVFormatContext **ctx, const AVOutputFormat *oformat, const char *format_name,
           const char *filename),
          (ctx, oformat, format_name, filename))
ON_DEMAND(kFormat, void, avformat_close_input, (AVFormatContext **s), (s))
ON_DEMAND(kFormat, int, avformat_find_stream_info, (AVFormatContext *ic, AVDictionary **options),
          (ic, options))
ON_DEMAND(kFormat, void, avformat_free_context, (AVFormatContext *s), (s))
ON_DEMAND(kFormat, const AVIndexEntry *, avformat_index_get_entry, (AVStream *st, int idx), (st, idx))
ON_DEMAND(kFormat, AVStream *, avformat_new_stream, (AVFormatContext *s, const AVCodec *c), (s, c))
ON_DEMAND(kFormat, int, avformat_open_input,
          (AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options),
          (ps, url, fmt, options))
ON_DEMAND(kFormat, int, avformat_query_codec,
          (const AVOutputFormat *ofmt, enum AVCodecID codec_id, int std_compliance),
          (ofmt, codec_id, std_compliance))
ON_DEMAND(kFormat, int, avformat_seek_file,
          (AVFormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
          (s, stream_index, min_ts, ts, max_ts, flags))
ON_DEMAND(kFormat, int, avformat_write_header, (AVFormatContext *s, AVDictionary **options), (s, options))
ON_DEMAND(kFormat, int, avio_closep, (AVIOContext **s), (s))
ON_DEMAND(kFormat, int, avio_open, (AVIOContext **s, const char *url, int flags), (s, url, flags))
}  // extern "C"
